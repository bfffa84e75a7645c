// One paycheck of 1,000 employees with 30 wage types each (incomes with
// concept sums, the fifteen-day ISR after them, IMSS), calculated by
// TProcessPayroll.Calc_Payroll_Employee on the local server — lines, totals,
// IMSS columns and the INI text of every employee, one transaction each —
// against its floor: the least work that writes the same rows in the same
// units. The floor reads the paycheck, the company's wage types and issuer,
// the employees and their lines once, into plain structs; evaluates each
// formula by filling the holes of a template made once a batch and handing
// the text to the same arithmetic evaluator; and sends an employee's BEGIN,
// lines, row and COMMIT in one round trip. It covers the wage types this
// bench seeds and stops when it meets another. Both run from the same seeded
// rows, alternately, at least five times; the digests of the written rows
// must agree. Needs the local server (eval "$(scripts/db-env.sh)"); without
// one it says so and exits 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "base/ini_values.h"
#include "base/numbers.h"
#include "db/server_controller.h"
#include "db/sql_dialect.h"
#include "db/user_session.h"
#include "floor_bench.h"
#include "payroll/payroll_expression.h"
#include "payroll/payroll_tables.h"
#include "payroll/process_payroll.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

constexpr int kEmployees = 1000;
// FormulaOf and Seed single out numbers 28, 29 and 30, so another count needs changes there too.
constexpr int kWageTypes = 30;
constexpr auto C = TSchemaDatabase::Company;
constexpr auto G = TSchemaDatabase::Global;

// Wage type k (1-based): 27 incomes, 28 the ISR, 29 IMSS, 30 a deduction by concept sum.
std::string FormulaOf(int k) {
  // Reads the sum of the taxable incomes, so it is right only once all of them are calculated.
  // Seed gives the deductions step 1 for that reason.
  if (k == 28) return "ISR-Q(TOTINGGR)";
  if (k == 29) return "IMSS(DP)";
  if (k == 30) return "CONIMP(P01)*0.01";
  // Every third income also reads line P01, which makes the order of the lines within a step
  // matter.
  if (k % 3 == 0) return "SP*DP*0.01+CONIMP(P01)*0.001";
  // The divisor changes with k, so that the incomes differ: k = 1 gives ROUND(SP*DP/11) and k = 2
  // gives ROUND(SP*DP/12).
  return "ROUND(SP*DP/" + std::to_string(k + 10) + ")";
}

// Pads to two digits, 1 to 'P01' and 30 to 'P30'. The concept sums name 'P01' literally, so the
// padding must stay.
std::string Code(int k) { return (k < 10 ? "P0" : "P") + std::to_string(k); }

// Builds one paycheck, 'pk1', for the given number of employees, each with all the wage types.
// Path and floor both start from these rows, and the floor reads 'pk1' and 'co1' by their literal
// ids.
void Seed(test::ScratchDatabases& db, int employees) {
  // The statutory tables come from the SQL file in the source tree and go into the global
  // database, so the bench works on the same figures the repository ships.
  std::ifstream seed(std::filesystem::path(BRULON_SOURCE_DIR) / "db/statutory/payroll_tables.sql");
  std::stringstream seed_text;
  seed_text << seed.rdbuf();
  db.Exec(G, seed_text.str());
  db.Exec(C, "INSERT INTO certificates (Id, Number, ValidFrom, ValidTo) VALUES "
             "('k1', '30001000000400002434', '2023-01-01', '2027-01-01')");
  db.Exec(C, "INSERT INTO legal_entities (Id, Name, Tax_Id, Zip_Code, Curp, Payroll_Employer_Record, "
             "Payroll_Employer_Working_Risk, SAT_RegimenFiscal_Id, Certificate_Id) VALUES "
             "('co1', 'Bench SA', 'BEN-010101 AAA', '83000', '', 'Y1234567890', 1, '601', 'k1')");
  db.Exec(C, "INSERT INTO payroll_tax_regimes (Id, Regime, SAT_TipoRegimen_Id, Company) VALUES ('tr2', '2', '02', 'co1')");
  db.Exec(C, "INSERT INTO payroll_periods (Id, Description, SAT_PeriodicidadPago_Id, Company) "
             "VALUES ('pq', 'Q', '04', 'co1')");
  db.Exec(C, "INSERT INTO payroll_contract_types (Id, Description, SAT_TipoContrato_Id, Company) "
             "VALUES ('ct1', 'Base', '01', 'co1')");
  std::string types = "INSERT INTO payroll_wage_types (Id, Company, IDT, Type, Code, Description, Step_Calculator, "
                      "Amount_Formula, Wage_Special_Code) VALUES ";
  for (int k = 1; k <= kWageTypes; ++k) {
    // Deductions get step 1 and incomes step 0, so a deduction sees the finished incomes.
    const bool deduction = k >= 28;
    // Type '002' goes to the ISR alone. It is the type Write counts as withheld tax.
    types += std::string(k > 1 ? ", " : "") + "('w" + std::to_string(k) + "', 'co1', '" + (deduction ? "DE" : "IG") +
             "', '" + (k == 28 ? "002" : "001") + "', '" + Code(k) + "', 'Concepto " + std::to_string(k) + "', " +
             (deduction ? "1" : "0") + ", '" + FormulaOf(k) + "', '" + (k == 28 ? "ISR" : "") + "')";
  }
  db.Exec(C, types);
  db.Exec(C, "INSERT INTO payroll_paychecks_master (Id, Number, Company, DateTime, Date_From, Date_To, Date_Payment, "
             "Days, Status) VALUES ('pk1', 1, 'co1', '2024-06-15', '2024-06-01', '2024-06-15', '2024-06-15', 15, 0)");
  const std::string n = std::to_string(employees);
  // Wages run from 200 upwards in steps of 1, so the employees differ in their taxes. The start
  // dates end in February 2024, before the period opens on 1 June, because the floor refuses
  // anyone who starts within it.
  db.Exec(C, "INSERT INTO contacts_legal_entities (Id, Company, Role_Employee, First_Names, Last_Name, "
             "Maternal_Last_Name, Tax_Id, Curp, Zip_Code, email, Payroll_Employee, Payroll_Date_Start, Payroll_Wage, "
             "Payroll_Base_Wage, Payroll_Integrated_Daily_Wage, Payroll_Tax_Regime, Payroll_Period, "
             "Payroll_Contract_Type, Payroll_Social_Security, Treasury_Beneficiary_Bank_Account, "
             "SAT_RegimenFiscal_Id) SELECT CONCAT('e', seq), 'co1', 1, 'Empleado', 'Ruiz', 'Paz', 'RUPA800101AAA', "
             "'RUPA800101MSRZZN09', '83100', CONCAT('e', seq, '@example.com'), seq, "
             "DATE_ADD('2020-01-01', INTERVAL seq % 1500 DAY), 200 + seq % 3000, 210 + seq % 3000, "
             "210 + seq % 3000, 'tr2', 'pq', 'ct1', '12345678901', '0123456789', '605' FROM seq_1_to_" + n);
  db.Exec(C, "INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Paycheck_Number, Employee_Id, Company, Status) "
             "SELECT CONCAT('r', seq), 'pk1', seq, CONCAT('e', seq), 'co1', 0 FROM seq_1_to_" + n);
  // One row for each employee and wage type, 30,000 for 1,000 employees. The figures are left out
  // here, as the calculation fills them.
  db.Exec(C, "INSERT INTO payroll_paychecks_detail (Id, Paycheck_Id, Employee_Id, Wage_Type_Id, Company) "
             "SELECT CONCAT('d', e.seq, '_', w.seq), 'pk1', CONCAT('e', e.seq), CONCAT('w', w.seq), 'co1' "
             "FROM seq_1_to_" + n + " e JOIN seq_1_to_" + std::to_string(kWageTypes) + " w");
}

// ---- The floor -------------------------------------------------------------

[[noreturn]] void FloorCannot(const std::string& what) {
  // Ends the run instead of going on with a case the floor doesn't calculate, since its time would
  // then stand for less work than the path's.
  std::fprintf(stderr, "payroll floor: %s (it covers the wage types this bench seeds)\n", what.c_str());
  std::exit(1);
}

// A formula as a template made once a batch: text with holes for the
// variables and payroll functions it names.
enum class THole { None, SP, DP, TOTINGGR, CONIMP, ISRQ, IMSS };
struct TPiece {
  // None marks plain text that Fill copies unchanged.
  THole hole = THole::None;
  std::string text;               // the text, or the code of a concept sum
  // A vector of the type being declared is allowed as a member since C++17, which lets calls hold
  // templates of their own.
  std::vector<TPiece> argument;   // of a function other than a concept sum
};

// Cuts a formula into pieces from left to right, trying functions first, then variables, then
// single characters. It expects upper case without spaces, which Read takes care of.
// "SP*DP*0.01+CONIMP(P01)*0.001" becomes SP, "*", DP, "*0.01+", the sum of P01 and "*0.001".
std::vector<TPiece> Template(std::string_view formula) {
  struct Name {
    std::string_view text;
    THole hole;
  };
  // The opening parenthesis is part of the name, so a match is certain to be a call and the
  // argument starts right after it.
  static constexpr Name kFunctions[] = {{"CONIMP(", THole::CONIMP}, {"ISR-Q(", THole::ISRQ}, {"IMSS(", THole::IMSS}};
  static constexpr Name kVariables[] = {{"TOTINGGR", THole::TOTINGGR}, {"SP", THole::SP}, {"DP", THole::DP}};
  std::vector<TPiece> pieces;
  // Gives the text piece to append to: the last one if it is text, or a new one after a hole.
  // Neighbouring characters so end up in one piece.
  auto text = [&]() -> std::string& {
    if (pieces.empty() || pieces.back().hole != THole::None) pieces.emplace_back();
    return pieces.back().text;
  };
  for (size_t i = 0; i < formula.size();) {
    const std::string_view rest = formula.substr(i);
    bool matched = false;
    for (const Name& f : kFunctions)
      if (rest.starts_with(f.text)) {
        // The first closing parenthesis ends the call, so an argument can't contain parentheses
        // itself.
        const size_t close = rest.find(')');
        if (close == std::string_view::npos) FloorCannot("a call without its closing parenthesis");
        const std::string_view argument = rest.substr(f.text.size(), close - f.text.size());
        // A concept sum keeps its argument as a code to compare with. Other functions have theirs
        // parsed as a formula, so "ISR-Q(TOTINGGR)" becomes one ISRQ piece holding one TOTINGGR
        // piece.
        TPiece piece{f.hole, f.hole == THole::CONIMP ? std::string(argument) : std::string(), {}};
        if (f.hole != THole::CONIMP) piece.argument = Template(argument);
        pieces.push_back(std::move(piece));
        // `close` counts from the start of `rest`, so this steps over the whole call: for
        // "IMSS(DP)" it is 7 and the index moves by 8.
        i += close + 1;
        matched = true;
        break;
      }
    if (matched) continue;
    for (const Name& v : kVariables)
      if (rest.starts_with(v.text)) {
        pieces.push_back({v.hole, "", {}});
        i += v.text.size();
        matched = true;
        break;
      }
    if (matched) continue;
    // The index moves on here, but `rest` still begins at this character, and the tests below rely
    // on that.
    const char c = formula[i++];
    // A capital that begins neither a known name nor ROUND belongs to something the floor can't
    // fill in, so it stops. Digits, operators and parentheses pass as text.
    if (c >= 'A' && c <= 'Z' && !rest.starts_with("ROUND(")) FloorCannot("formula " + std::string(formula));
    if (rest.starts_with("ROUND(")) {
      text() += "ROUND(";
      // "ROUND(" has six characters and one has been counted already. It stays in the text because
      // the evaluator handles the rounding itself.
      i += 5;
    } else {
      text() += c;
    }
  }
  return pieces;
}

// The values that go into the INI text are prepared here once a batch, so that 1,000 employees
// don't repeat the conversion.
struct TFloorWageType {
  std::string id, code, idt, type, code_line, concept_line, type_line;  // *_line: one INI line's value
  // The pass of Write in which lines of this type are calculated.
  int step = 0;
  std::vector<TPiece> amount;
};

struct TFloorLine {
  std::string id;
  // Points into wage_types_, which Read fills completely before it reads any line. Adding to that
  // vector later could move its elements and leave this pointer dangling.
  const TFloorWageType* wage = nullptr;
  // First the stored figures, then overwritten by Write as it goes, so concept sums read the
  // results of lines calculated earlier.
  TCurrency quantity, income, exempt, deduction;
};

struct TFloorEmployee {
  std::string id, row_id, ini_head;  // the INI up to its first line section, totals still open
  // Number and e-mail are kept as prepared INI values, while the full name stays raw because Write
  // first joins it into a longer text.
  std::string number_line, email_line, full_name;
  int paycheck_number = 0;
  TCurrency wage, base_wage, integrated_wage;
  std::vector<TFloorLine> lines;
};

std::string Text(const TDataset& d, std::string_view field) { return NoNullString(d.FieldByName(field)); }
TCurrency Amount(const TDataset& d, std::string_view field) { return NoNullNumber(d.FieldByName(field)).AsCurrency(); }
// A NULL date becomes 0, so the comparisons below need no test for NULL.
TDateTime Day(const TDataset& d, std::string_view field) {
  const Value& v = d.FieldByName(field);
  return v.IsNull() ? 0 : v.AsDateTime();
}
// The INI text wants dashes: 2024/06/15 becomes 2024-06-15.
std::string IniDay(TDateTime day) {
  std::string text = DateToYMDSlash(day);
  for (char& c : text)
    if (c == '/') c = '-';
  return text;
}
// Appends one "key=value" line ending in CR LF. The value goes through IniValueOneLine, the key is
// taken as it is.
void Put(std::string& ini, std::string_view key, std::string_view value) {
  ini.append(key).append("=").append(IniValueOneLine(value)).append("\r\n");
}

// Calculates and writes one paycheck with the least work: Read loads everything into structs, and
// Write then needs nothing from the server but one round trip for each employee. An object is
// meant for one Run, and it keeps references to the databases and the session, which must outlive
// it.
class TPaycheckFloor {
 public:
  // The statements of Write go through db_.Exec rather than the session, so they carry the quoted
  // database name instead of the *database* mark.
  TPaycheckFloor(test::ScratchDatabases& db, TZRKUserSession& session)
      : db_(db), session_(session), database_("`" + db.Name(C) + "`") {}

  void Run() {
    Read();
    for (TFloorEmployee& employee : employees_) Write(employee);
  }

 private:
  // Everything the batch needs, once.
  void Read() {
    tables_ = TPayrollStatutoryTables::Load(session_);
    TQuery q("floor");
    // All reads share `q`, and each one replaces the rows of the last. Whatever is needed later
    // has to be copied out before the next call.
    auto open = [&](const std::string& sql) {
      const std::string answer = session_.OpenDataset(q, sql, "", "", "floor");
      if (!answer.starts_with("OK")) FloorCannot(answer);
    };
    open("SELECT Number, DateTime, Date_From, Date_To, Date_Payment, Days, Payroll_Tax_Adjusted, Company "
         "FROM *database*.payroll_paychecks_master WHERE Id = 'pk1'");
    // Such a paycheck would be calculated in another way, which Write doesn't know.
    if (NoNullNumber(q.FieldByName("Payroll_Tax_Adjusted")).AsInteger() == 1) FloorCannot("an adjusting paycheck");
    number_ = std::to_string(NoNullNumber(q.FieldByName("Number")).AsInteger());
    from_ = Day(q, "Date_From");
    to_ = Day(q, "Date_To");
    days_ = NoNullNumber(q.FieldByName("Days")).AsInteger();
    const TDateTime issued = Day(q, "DateTime"), paid = Day(q, "Date_Payment");
    // Needs to_, so it has to come after the paycheck's dates are read.
    uma_ = tables_.UmaOfYear(to_);

    open("SELECT e.*, c.Number AS Certificate_Number, c.ValidFrom, c.ValidTo FROM *database*.legal_entities e "
         "LEFT JOIN *database*.certificates c ON c.Id = e.Certificate_Id WHERE e.Id = 'co1'");
    double premium = NoNullNumber(q.FieldByName("Payroll_Employer_Working_Risk_Percent")).AsFloat();
    const int64_t risk = NoNullNumber(q.FieldByName("Payroll_Employer_Working_Risk")).AsInteger();
    // A percentage entered for the company wins. At 0 the average premium of its risk class is
    // used, which is the case for the seeded company with class 1.
    risk_premium_ = premium != 0 ? premium : AverageRiskPremium(static_cast<int>(risk));
    issuer_name_ = Text(q, "Name");
    std::string certificate = Text(q, "Certificate_Number");
    // A missing or expired certificate doesn't stop the calculation: the remark goes into the INI
    // text in place of the number or behind it. The seeded one covers the issue date of 15 June
    // 2024, so its number stands alone.
    if (certificate.empty()) certificate = "**¡ERROR!** Sin certificado";
    else if (issued < Day(q, "ValidFrom") || issued > Day(q, "ValidTo")) certificate += " **¡ERROR!** Fuera de vigencia";
    // Pairs of INI key and column name. The list serves issuer and employee alike, so both queries
    // have to return all of these columns.
    static constexpr const char* kAddress[][2] = {
        {"Calle", "Street"}, {"NoExterior", "External_Number"}, {"NoInterior", "Internal_Number"},
        {"Colonia", "District"}, {"Localidad", "Place"}, {"Referencia", "Reference"}, {"Municipio", "Town"},
        {"Estado", "State"}, {"Pais", "Country"}, {"CodigoPostal", "Zip_Code"}};
    std::string issuer_part = "noCertificado=" + IniValueOneLine(certificate) + "\r\n";
    issuer_part += "ComprobanteSubTotal=\r\n";  // placeholders, filled per employee below
    std::string tax_id;
    // Dashes and blanks are dropped: 'BEN-010101 AAA' becomes 'BEN010101AAA'.
    for (char c : Text(q, "Tax_Id"))
      if (c != '-' && c != ' ') tax_id += c;
    // The issuer's section is the same for everybody, so it is built once and appended to each
    // employee's text.
    std::string emisor = "[Emisor]\r\n";
    Put(emisor, "RFC", tax_id);
    Put(emisor, "Nombre", issuer_name_);
    for (const auto& field : kAddress) Put(emisor, field[0], Text(q, field[1]));
    Put(emisor, "RegimenFiscal", Text(q, "SAT_RegimenFiscal_Id"));
    emisor += "\r\n";
    // Copied now because the next read replaces the issuer's row.
    const std::string zip = Text(q, "Zip_Code");
    const std::string issuer_curp = Text(q, "Curp"), employer_record = Text(q, "Payroll_Employer_Record");

    open("SELECT Id, Code, IDT, Type, Description, Step_Calculator, Quantity_Formula, Amount_Formula, "
         "Amount_Exempt_Formula, Amount_Limit_Formula, Wage_Special_Code FROM *database*.payroll_wage_types "
         "WHERE Company = 'co1'");
    wage_types_.clear();
    wage_types_.reserve(q.RecordCount());
    for (q.First(); !q.Eof(); q.Next()) {
      // Write calculates an amount and nothing else, so a formula for quantity, exempt part or
      // limit is refused. A special code is accepted on deductions only, where the seeded ISR has
      // one.
      if (!Text(q, "Quantity_Formula").empty() || !Text(q, "Amount_Exempt_Formula").empty() ||
          !Text(q, "Amount_Limit_Formula").empty() || (!Text(q, "Wage_Special_Code").empty() && Text(q, "IDT")[0] != 'D'))
        FloorCannot("wage type " + Text(q, "Id"));
      TFloorWageType w;
      w.id = Text(q, "Id");
      w.code = Text(q, "Code");
      w.idt = Text(q, "IDT");
      w.type = Text(q, "Type");
      if (w.idt != "IG" && w.idt != "DE") FloorCannot("IDT " + w.idt);
      w.code_line = IniValueOneLine(w.code);
      w.concept_line = IniValueOneLine(Text(q, "Description"));
      w.type_line = IniValueOneLine(w.type);
      w.step = static_cast<int>(NoNullNumber(q.FieldByName("Step_Calculator")).AsInteger());
      std::string formula;
      // Template knows only names in capitals and has no rule for blanks, so the formula is
      // brought to that form first.
      for (char c : Text(q, "Amount_Formula"))
        if (c != ' ') formula += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      // Parsed once for the batch. Each employee's line then only fills the holes.
      w.amount = Template(formula);
      wage_types_.push_back(std::move(w));
    }

    // The order by employee id is needed by the walk over the detail lines below. The LEFT JOINs
    // keep an employee who has no department, job title or bank.
    open("SELECT c.Id, c.Name_Invoice, c.First_Names, c.Last_Name, c.Maternal_Last_Name, c.Tax_Id, c.Zip_Code, "
         "c.Street, c.External_Number, c.Internal_Number, c.District, c.Place, c.Reference, c.Town, c.State, "
         "c.Country, c.SAT_RegimenFiscal_Id, c.Curp, c.Payroll_Social_Security, c.Payroll_Date_Start, "
         "c.Payroll_Unionized, c.Payroll_Employee, c.Treasury_Beneficiary_Bank_Account, c.Payroll_Wage, "
         "c.Payroll_Base_Wage, c.Payroll_Integrated_Daily_Wage, c.Payroll_Workplace_State_Id, c.email, "
         "d.Description AS Department_Description, j.Description AS Job_Title, ct.SAT_TipoContrato_Id, "
         "p.SAT_PeriodicidadPago_Id, b.Bank AS Bank_Code, r.SAT_TipoRegimen_Id, w.SAT_TipoJornada_Id, "
         "x.Id AS Row_Id, x.Paycheck_Number "
         "FROM *database*.payroll_paychecks_employee x JOIN *database*.contacts_legal_entities c ON c.Id = x.Employee_Id "
         "LEFT JOIN *database*.departments d ON d.Id = c.Payroll_Department "
         "LEFT JOIN *database*.payroll_working_time w ON w.Id = c.Payroll_Working_Time "
         "LEFT JOIN *database*.payroll_job_titles j ON j.Id = c.Payroll_Job_Title "
         "LEFT JOIN *database*.payroll_contract_types ct ON ct.Id = c.Payroll_Contract_Type "
         "LEFT JOIN *database*.payroll_periods p ON p.Id = c.Payroll_Period "
         "LEFT JOIN *database*.banks b ON b.Id = c.Treasury_Beneficiary_Bank_Id "
         "LEFT JOIN *database*.payroll_tax_regimes r ON r.Id = c.Payroll_Tax_Regime "
         "WHERE x.Paycheck_Id = 'pk1' AND x.Status <= 10 ORDER BY c.Id");
    employees_.clear();
    employees_.reserve(q.RecordCount());
    for (q.First(); !q.Eof(); q.Next()) {
      TFloorEmployee e;
      e.id = Text(q, "Id");
      e.row_id = Text(q, "Row_Id");
      e.paycheck_number = static_cast<int>(NoNullNumber(q.FieldByName("Paycheck_Number")).AsInteger());
      e.wage = Amount(q, "Payroll_Wage");
      e.base_wage = Amount(q, "Payroll_Base_Wage");
      e.integrated_wage = Amount(q, "Payroll_Integrated_Daily_Wage");
      e.full_name = Text(q, "First_Names") + " " + Text(q, "Last_Name") + " " + Text(q, "Maternal_Last_Name");
      const TDateTime start = Day(q, "Payroll_Date_Start");
      // Write pays the full days of the period and has no rule for a part of it. Rounding down
      // takes the time of day out of the comparison.
      if (std::floor(start) > std::floor(from_)) FloorCannot("an employee who starts within the period");
      const std::string regime = Text(q, "SAT_TipoRegimen_Id");
      // Refers to the text inside `e`, so it must not be used once `e` is moved into the vector.
      std::string& ini = e.ini_head;
      // The mark **fecha** isn't filled by Write and stays in the stored text.
      ini = "[Comprobante]\r\nVersion=3.3\r\nSerie=NM\r\nFolio=" + number_ + "." + std::to_string(e.paycheck_number) +
            "\r\nFecha=**fecha**\r\nFormaPago=99\r\n" + issuer_part;
      // The totals aren't known yet, so their keys get a prefix that makes each one unique.
      // ComprobanteDescuento and Concepto1Descuento both end up as "Descuento", and Write can
      // still tell them apart.
      ini += "ComprobanteDescuento=\r\nMotivoDescuento=\r\nMoneda=MXN\r\nComprobanteTotal=\r\nTipoDeComprobante=N\r\n"
             "Exportacion=01\r\nMetodoPago=PUE\r\n";
      // Takes blanks and control characters off both ends of the issuer's postcode.
      std::string trimmed = zip;
      while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ') trimmed.pop_back();
      while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ') trimmed.erase(0, 1);
      Put(ini, "LugarExpedicion", trimmed);
      ini += "\r\n" + emisor + "[Receptor]\r\n";
      Put(ini, "RFC", Text(q, "Tax_Id"));
      const std::string invoice_name = Text(q, "Name_Invoice");
      Put(ini, "Nombre", invoice_name.empty() ? e.full_name : invoice_name);
      Put(ini, "DomicilioFiscalReceptor", Text(q, "Zip_Code"));
      for (const auto& field : kAddress) Put(ini, field[0], Text(q, field[1]));
      Put(ini, "RegimenFiscalReceptor", Text(q, "SAT_RegimenFiscal_Id"));
      ini += "UsoCFDI=P01\r\n\r\n[Concepto1]\r\nClaveProdServ=84111505\r\nCantidad=1\r\nClaveUnidad=ACT\r\n"
             "NoIdentificacion=\r\nDescripcion=Pago de nómina\r\nConcepto1ValorUnitario=\r\nConcepto1Importe=\r\n"
             "Concepto1Descuento=\r\nObjetoImp=01\r\n\r\n[Nomina]\r\nTipoDeComprobante=nomina\r\nVersion=1.2\r\n"
             "TipoNomina=O\r\nFechaPago=" + IniDay(paid) + "\r\nFechaInicialPago=" + IniDay(from_) +
             "\r\nFechaFinalPago=" + IniDay(to_) + "\r\nNumDiasPagados=" + std::to_string(days_) +
             "\r\nNominaTotalPercepciones=\r\nNominaTotalDeducciones=\r\nNominaTotalOtrosPagos=\r\n\r\n[NominaEmisor]\r\n";
      Put(ini, "Curp", issuer_curp);
      // These two regimes leave the employer's record out. The seeded regime '02' includes it.
      if (regime != "06" && regime != "09") Put(ini, "RegistroPatronal", employer_record);
      ini += "RFCPatronOrigen=\r\n\r\n[NominaEmisorEntidadSNCF]\r\nEntidadSNCFOrigenRecurso=\r\n"
             "EntidadSNCFMontoRecursoPropio=\r\n\r\n[NominaReceptor]\r\n";
      Put(ini, "CURP", Text(q, "Curp"));
      Put(ini, "NumSeguridadSocial", Text(q, "Payroll_Social_Security"));
      ini += "FechaInicioRelLaboral=" + IniDay(start) + "\r\n";
      const long days = static_cast<long>(std::floor(to_) - std::floor(start));
      // Whole weeks up to the end of the period, with both end days counted. Someone who started
      // on 2 January 2020 has 1,626 days to 15 June 2024; adding one and dividing by 7 gives
      // 232.4, so P232W.
      ini += "Antiguedad= P" + std::to_string(static_cast<long>(std::trunc((days + 1) / 7.0))) + "W\r\n";
      Put(ini, "TipoContrato", Text(q, "SAT_TipoContrato_Id"));
      if (NoNullNumber(q.FieldByName("Payroll_Unionized")).AsInteger() == 1) ini += "Sindicalizado=Si\r\n";
      Put(ini, "TipoJornada", Text(q, "SAT_TipoJornada_Id"));
      Put(ini, "TipoRegimen", regime);
      Put(ini, "NumEmpleado", Text(q, "Payroll_Employee"));
      Put(ini, "Departamento", Text(q, "Department_Description"));
      Put(ini, "Puesto", Text(q, "Job_Title"));
      ini += "RiesgoPuesto=" + std::to_string(risk) + "\r\n";
      Put(ini, "PeriodicidadPago", Text(q, "SAT_PeriodicidadPago_Id"));
      const std::string account = Text(q, "Treasury_Beneficiary_Bank_Account");
      // An account of 18 digits is a CLABE, which already contains the bank. The seeded accounts
      // have ten, so the bank's line is written.
      if (account.size() < 18) Put(ini, "Banco", Text(q, "Bank_Code"));
      Put(ini, "CuentaBancaria", account);
      ini += "SalarioBaseCotApor=" + FormatGeneral(e.base_wage.ToDouble()) + "\r\nSalarioDiarioIntegrado=" +
             FormatGeneral(e.integrated_wage.ToDouble()) + "\r\n";
      Put(ini, "ClaveEntFed", Text(q, "Payroll_Workplace_State_Id"));
      ini += "Ext_SalarioPeriodo=" + FormatGeneral(e.wage.ToDouble()) + "\r\n\r\n";
      // Taken here because Write no longer has the row at hand.
      e.number_line = IniValueOneLine(Text(q, "Payroll_Employee"));
      e.email_line = IniValueOneLine(Text(q, "email"));
      employees_.push_back(std::move(e));
    }

    // Sorted by employee first, in step with employees_, so that one forward walk can hand out the
    // lines. The order by id within an employee puts P01 ahead of the formulas that read it.
    open("SELECT Id, Employee_Id, Wage_Type_Id, Quantity, Income, Income_Exempt, Deduction, Other_Payments, "
         "Other_Internal_Calc1, Type, Quantity_Overwrite, Income_Overwrite, Deduction_Overwrite, Other_Overwrite "
         "FROM *database*.payroll_paychecks_detail WHERE Paycheck_Id = 'pk1' ORDER BY Employee_Id, Id");
    // Only moves forward. The comparison is by bytes, so the server has to sort the ids the same
    // way, as it does for the seeded 'e' and digits.
    size_t at = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      const std::string employee = Text(q, "Employee_Id");
      while (at < employees_.size() && employees_[at].id < employee) ++at;
      // Lines of someone who isn't in the batch, for example with a status above 10, are passed
      // over.
      if (at == employees_.size() || employees_[at].id != employee) continue;
      // The floor writes fixed values to some of these columns and applies no overwrite, so a line
      // that already has a value in one of them is refused.
      for (const char* zero : {"Other_Payments", "Other_Internal_Calc1", "Type", "Quantity_Overwrite",
                               "Income_Overwrite", "Deduction_Overwrite", "Other_Overwrite"})
        if (!q.FieldByName(zero).IsNull()) FloorCannot(std::string("a line with ") + zero);
      TFloorLine line;
      line.id = Text(q, "Id");
      const std::string type = Text(q, "Wage_Type_Id");
      // A plain search through the 30 types, done once a line while reading, so Write just follows
      // the pointer.
      for (const TFloorWageType& w : wage_types_)
        if (w.id == type) line.wage = &w;
      if (!line.wage) FloorCannot("a line without its wage type");
      line.quantity = Amount(q, "Quantity");
      line.income = Amount(q, "Income");
      line.exempt = Amount(q, "Income_Exempt");
      line.deduction = Amount(q, "Deduction");
      employees_[at].lines.push_back(std::move(line));
    }
  }

  // The state one employee's formulas read.
  struct TState {
    const TFloorEmployee* employee;
    // The taxable incomes so far. TOTINGGR reads it, so a formula gets the full sum only in a
    // later pass.
    TCurrency taxable;
    // Wage and days as text, formatted once and pasted into each formula.
    std::string sp, dp;
    // Filled by Fill when it meets an IMSS call and read by Write for the columns. It keeps its
    // initial values if no formula has one.
    TImssQuotas imss;
  };

  // Turns a template into plain arithmetic for CalculateExpression. With a wage of 201 and 15
  // days, the first income becomes "ROUND(201*15/11)". Arguments of functions are filled and
  // evaluated first, by a call to itself.
  std::string Fill(const std::vector<TPiece>& pieces, TState& s) {
    std::string text;
    for (const TPiece& p : pieces) {
      switch (p.hole) {
        case THole::None: text += p.text; break;
        case THole::SP: text += s.sp; break;
        case THole::DP: text += s.dp; break;
        case THole::TOTINGGR: text += FormatGeneral(s.taxable.ToDouble()); break;
        // Adds up the employee's lines with this code. Lines already calculated count with their
        // new figures, the others with what was read. If P01 stands at 270, "CONIMP(P01)*0.01"
        // becomes "270*0.01".
        case THole::CONIMP: {
          TCurrency sum;
          for (const TFloorLine& line : s.employee->lines)
            if (line.wage->code == p.text) sum += line.income + line.exempt + line.deduction;
          text += FormatGeneral(sum.ToDouble());
          break;
        }
        case THole::ISRQ: {
          // The argument is a formula of its own, so it is filled and evaluated before the tariff
          // is looked up for the fifteen-day period.
          const TCurrency base = TCurrency::FromDouble(CalculateExpression(Fill(p.argument, s)));
          const TCurrency net = tables_.IsrTariffLookup(to_, kPeriodFifteenDays, base, false, false);
          // A negative result counts as 0, so the line never turns into a payment to the employee.
          text += FormatGeneral(net < TCurrency() ? 0 : net.ToDouble());
          break;
        }
        case THole::IMSS: {
          const double sbc = s.employee->base_wage.ToDouble();
          // The argument gives the days. All the quotas are kept for the columns, while the
          // formula receives only the worker's total.
          s.imss = ImssQuotas(sbc, uma_, CalculateExpression(Fill(p.argument, s)), risk_premium_,
                              tables_.CeavEmployerRate(to_, sbc));
          text += FormatGeneral(s.imss.total_worker);
          break;
        }
      }
    }
    return text;
  }

  // Calculates the employee's lines, completes the INI text and sends both with the totals as one
  // transaction. It changes the lines in `e`, so the concept sums of later lines see them.
  void Write(TFloorEmployee& e) {
    // The values follow the order of the fields in TState: employee, taxable, sp, dp, imss.
    TState s{&e, {}, FormatGeneral(e.wage.ToDouble()), std::to_string(days_), {}};
    TCurrency salaries, deductions, withheld;
    std::string sections;
    int incomes = 0, others = 0;
    // Goes through the lines once for each step, so all incomes of step 0 are finished before the
    // ISR of step 1 reads their sum. Within a pass the lines keep the order they were read in.
    for (int pass = 0; pass <= 3; ++pass)
      for (TFloorLine& line : e.lines) {
        const TFloorWageType& w = *line.wage;
        if (w.step != pass) continue;
        const TCurrency value = TCurrency::FromDouble(RoundToCents(CalculateExpression(Fill(w.amount, s))));
        const TCurrency cents = TCurrency::FromDouble(RoundToCents(value.ToDouble()));
        const std::string quantity = line.quantity.ToText();
        // The kind decides which column gets the amount, and the others are set to zero so that no
        // stored figure survives.
        if (w.idt[0] == 'I') {
          line.exempt = TCurrency();
          line.income = cents;
          line.deduction = TCurrency();
          // A zero amount adds no section to the INI text. The row itself is still written below,
          // where the loop takes every line.
          if (line.income == TCurrency()) continue;
          salaries += line.income;
          s.taxable += line.income;
          std::string trimmed_code = w.code_line;
          while (!trimmed_code.empty() && static_cast<unsigned char>(trimmed_code.back()) <= ' ') trimmed_code.pop_back();
          // The number rises only for lines that get this far, so the sections count 1, 2, 3
          // without gaps even when some amounts are zero.
          sections += "[NominaPercepcion" + std::to_string(++incomes) + "]\r\nTipoPercepcion=" + w.type_line +
                      "\r\nClave=" + trimmed_code + "\r\nConcepto=" + w.concept_line + "\r\nImporteGravado=" +
                      line.income.ToText() + "\r\nImporteExento=0\r\nExt_Cantidad=" + quantity + "\r\n\r\n";
        } else {
          line.deduction = cents;
          line.income = line.exempt = TCurrency();
          if (line.deduction == TCurrency()) continue;
          deductions += line.deduction;
          // Withheld tax is part of the deductions and is also summed apart, because the INI text
          // reports the two separately.
          if (w.type == "002") withheld += line.deduction;
          sections += "[NominaDeduccion" + std::to_string(++others) + "]\r\nTipoDeduccion=" + w.type_line +
                      "\r\nClave=" + w.code_line + "\r\nConcepto=" + w.concept_line + "\r\nImporte=" +
                      line.deduction.ToText() + "\r\nExt_Cantidad=" + quantity + "\r\n\r\n";
        }
      }
    const TCurrency taxable = s.taxable;  // already in cents, as the exempt total (0)
    // The totals have two decimals in the INI text, so 1500 is written as 1500.00.
    auto fixed2 = [](TCurrency v) { return FormatFixed(v.ToDouble(), 2); };
    // Works on a copy, which leaves the prepared head as it was read.
    std::string ini = e.ini_head;
    // Swaps a prefixed key for the real one with its value. The placeholder must be present: if it
    // weren't found, the position would lie past the end and replace() would throw. Keep these
    // names in step with the ones Read writes.
    auto fill = [&ini](std::string_view placeholder, std::string_view key, const std::string& value) {
      const size_t at = ini.find(placeholder);
      ini.replace(at, placeholder.size(), std::string(key) + value);
    };
    fill("NominaTotalPercepciones=", "TotalPercepciones=", fixed2(taxable));
    fill("NominaTotalDeducciones=", "TotalDeducciones=", fixed2(deductions));
    fill("NominaTotalOtrosPagos=", "TotalOtrosPagos=", fixed2(TCurrency()));
    fill("Concepto1ValorUnitario=", "ValorUnitario=", fixed2(taxable));
    fill("Concepto1Importe=", "Importe=", fixed2(taxable));
    fill("Concepto1Descuento=", "Descuento=", fixed2(deductions));
    fill("ComprobanteSubTotal=", "SubTotal=", fixed2(taxable));
    fill("ComprobanteDescuento=", "Descuento=", fixed2(deductions));
    // What the employee receives: with incomes of 5000 and deductions of 800, the total is 4200.
    fill("ComprobanteTotal=", "Total=", fixed2(taxable - deductions));
    ini += sections;
    ini += "[NominaPercepciones]\r\nTotalGravado=" + taxable.ToText() + "\r\nTotalExento=0\r\nTotalSueldos=" +
           salaries.ToText() + "\r\n\r\n[NominaDeducciones]\r\n";
    // Each of the two lines appears only if its amount isn't zero. Deductions of 800 with 600
    // withheld give 200 and 600.
    if (deductions != withheld) ini += "TotalOtrasDeducciones=" + (deductions - withheld).ToText() + "\r\n";
    if (withheld != TCurrency()) ini += "TotalImpuestosRetenidos=" + withheld.ToText() + "\r\n";
    // Made of paycheck number, employee number and row id, so the first seeded employee gets
    // PY1-1-r1.
    ini += "\r\n[Extras]\r\nidUnico=PY" + number_ + "-" + e.number_line + "-" + e.row_id + "\r\nCorreo=" +
           e.email_line + "\r\n\r\n[eMail]\r\nSendTo=" + e.email_line + "\r\nSendSubject=CFDI Nómina: NM-" + number_ +
           "\r\nSendBody=" +
           IniValueOneLine("Anexamos CFDI Nómina *CR**CR*Emisor: " + issuer_name_ + "*CR*Receptor: " + e.full_name +
                           "*CR*Comprobante: NM" + number_ + "*CR*Periodo: " + DateToDMYSlash(from_) + " al " +
                           DateToDMYSlash(to_)) +
           "\r\n";

    // Everything from BEGIN to COMMIT is one text, which saves a round trip for each statement.
    // The row ids already exist, so the INSERT serves as one update of all the employee's lines.
    std::string sql = "BEGIN;INSERT INTO " + database_ + ".payroll_paychecks_detail (Id,Quantity,Income,Income_Exempt,Deduction,"
                      "Other_Payments,Other_Internal_Calc1,Type) VALUES ";
    for (size_t i = 0; i < e.lines.size(); ++i) {
      const TFloorLine& line = e.lines[i];
      sql += (i ? ",('" : "('") + line.id + "'," + line.quantity.ToText() + "," + line.income.ToText() + "," +
             line.exempt.ToText() + "," + line.deduction.ToText() + ",0,0,'')";
    }
    // VALUES(column) is the value the row would have been inserted with. Columns that aren't
    // listed, such as employee and wage type, keep what they have.
    sql += " ON DUPLICATE KEY UPDATE Quantity=VALUES(Quantity),Income=VALUES(Income),Income_Exempt=VALUES("
           "Income_Exempt),Deduction=VALUES(Deduction),Other_Payments=VALUES(Other_Payments),Other_Internal_Calc1="
           "VALUES(Other_Internal_Calc1),Type=VALUES(Type);UPDATE " +
           database_ + ".payroll_paychecks_employee SET ";
    auto money = [](double v) { return TCurrency::FromDouble(v).ToText(); };
    const TImssQuotas& q = s.imss;
    sql += "IMSS_Dias=" + money(static_cast<double>(days_)) + ",IMSS_SBC=" + money(q.capped_sbc);
    // The column list and the two arrays of quotas share one index, so their order has to agree.
    // An empty worker name means that the quota has no worker's column.
    for (size_t i = 0; i < kImssColumns.size(); ++i) {
      sql += std::string(",") + kImssColumns[i].employer + "=" + money(q.employer[i]);
      if (*kImssColumns[i].worker) sql += std::string(",") + kImssColumns[i].worker + "=" + money(q.worker[i]);
    }
    sql += ",IMSS_Total_Patron=" + money(q.total_employer) + ",IMSS_Total_Trabajador=" + money(q.total_worker) +
           ",Notes_Calc='',Source_Text='";
    // The text holds names and addresses that may contain quotes or backslashes, so it is escaped
    // between the quote opened above and the one closed below.
    AppendMySqlEscaped(sql, ini);
    // Status 10 is still within what Read selects, so a further run would calculate the same
    // employees again.
    sql += "',Total_Incomes_Tax=" + taxable.ToText() + ",Total_Incomes_Exempt=0,Total_Salaries=" + salaries.ToText() +
           ",Total_Deductions=" + deductions.ToText() + ",Total_Others=0,Payroll_Wage=" + e.wage.ToText() +
           ",Payroll_Integrated_Daily_Wage=" + e.integrated_wage.ToText() + ",Payroll_Base_Wage=" +
           e.base_wage.ToText() + ",Status=10 WHERE Id='" + e.row_id + "';COMMIT";
    db_.Exec(C, sql);  // with its USE, in the same round trip
  }

  test::ScratchDatabases& db_;
  TZRKUserSession& session_;
  const std::string database_;
  // Loaded by Read at the start of each Run, so the floor's time includes it.
  TPayrollStatutoryTables tables_;
  std::vector<TFloorWageType> wage_types_;
  std::vector<TFloorEmployee> employees_;
  std::string number_, issuer_name_;
  TDateTime from_ = 0, to_ = 0;
  int64_t days_ = 0;
  double uma_ = 0, risk_premium_ = 0;
};

// Counts the statements of the whole server, other clients included, so a figure needs two
// readings and their difference.
long long Questions(test::ScratchDatabases& db) {
  return std::atoll(db.Scalar(G, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                 "WHERE VARIABLE_NAME = 'QUESTIONS'")
                        .value_or("0")
                        .c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_payroll_paychecks: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  // Each size gets databases of its own, so no rows are left over from the one before.
  for (const int employees : bench::BenchSizes(argc, argv, kEmployees)) {
    std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
    Seed(*db, employees);
    TZRKServerController controller;
    TZRKUserSession session;
    db->Connect(session);
    session.SetZRKServerController(&controller);
    session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
    // Taken right after seeding and before anything is calculated, so Restore brings back the rows
    // as seeded. It covers the two tables a calculation writes.
    bench::TTableSnapshot snapshot(*db, C, {"payroll_paychecks_employee", "payroll_paychecks_detail"});

    // Makes a new process object for every run, so whatever one keeps in itself can't speed up the
    // next.
    auto path = [&] {
      TProcessPayroll payroll;
      payroll.SetZRKUserSession(&session);
      const std::string answer = payroll.Calc_Payroll_Employee("pk1");
      if (answer != "OK") {
        std::fprintf(stderr, "Calc_Payroll_Employee: %s\n", answer.substr(0, 300).c_str());
        std::exit(1);
      }
    };
    // A new object each time, so the reading is timed along with the writing.
    auto floor = [&] { TPaycheckFloor(*db, session).Run(); };
    // Statements a unit, counted once outside the timed runs.
    auto statements = [&](const std::function<void()>& run) {
      // Both sides have to be counted from the seeded rows, just as they are timed.
      snapshot.Restore();
      const long long before = Questions(*db);
      // Two readings in a row differ by what one reading costs. The final difference contains that
      // cost twice, for this reading and for the last. If it is 1 and the difference is 3,002, the
      // run sent 3,000.
      const long long reading = Questions(*db) - before;  // of the count itself
      run();
      return static_cast<double>(Questions(*db) - before - 2 * reading) / employees;
    };
    // Counted before the timed runs, because the counting queries would otherwise add to the
    // times.
    const double path_statements = statements(path), floor_statements = statements(floor);

    const std::string what = std::to_string(employees) + " paychecks of " + std::to_string(kWageTypes) + " lines";
    // The digest covers both tables, so a floor that wrote other figures or another INI text than
    // the path would show up. `what` has to live until the call returns, as only its character
    // pointer is passed.
    bench::RunAgainstFloor({what.c_str(), 5, [&] { snapshot.Restore(); }, path, floor, [&] {
                              return bench::DigestRows(*db, C, {{"payroll_paychecks_employee", {}},
                                                                {"payroll_paychecks_detail", {}}});
                            }});
    std::printf("  statements a paycheck: path %.2f, floor %.2f (the floor's in one round trip); aim: within 1.5x\n",
                path_statements, floor_statements);
  }
  return 0;
}
