// Paycheck calculation and the formula language of the wage types.
#include "payroll/process_payroll.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "base/character_cuts.h"
#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "base/keyed_rows.h"
#include "base/text_case.h"
#include "payroll/payroll_values.h"
#include "base/value.h"
#include "cfdi/ini/cfdi_ini_lines.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "payroll/payroll_expression.h"
#include "payroll/payroll_tables.h"

namespace brulon {

using namespace payroll;

namespace {

// Calculates the paycheck of one employee or of a whole run, and writes the INI text that
// describes it. The data is read into members, each detail line is calculated with the formulas of
// its wage type in up to four passes, and each calculated line is reported at once, which raises
// the totals that later formulas read. Lines, quotas, totals and INI text are then stored in the
// employee's own transaction. Much state lives in members shared by these steps, so it is reset
// for each employee and the order of the calls matters.
constexpr std::string_view kTag = "processPayroll";

constexpr std::string_view kSelectPaycheck = "SELECT * FROM *database*.payroll_paychecks_master WHERE Id='*currentid*'";
// A finished calculation leaves Status 10, so such employees are selected again by a later run,
// while those with a higher status are left out.
constexpr std::string_view kSelectEmployeesToCalculate =
    "SELECT Employee_Id FROM *database*.payroll_paychecks_employee WHERE Paycheck_Id='*currentid*' AND Status <= 10 "
    "ORDER BY Id";
// The columns of the employee, the employee's row and the lines that the
// calculation and the INI text read, and no more: a field not listed reads
// as empty.
constexpr std::string_view kSelectEmployee =
    "SELECT c.Id, c.First_Names, c.Last_Name, c.Maternal_Last_Name, c.Name_Invoice, c.Tax_Id, c.Curp, c.Zip_Code, "
    "c.Street, c.External_Number, c.Internal_Number, c.District, c.Place, c.Reference, c.Town, c.State, c.Country, "
    "c.SAT_RegimenFiscal_Id, c.email, c.Payroll_Employee, c.Payroll_Social_Security, c.Payroll_Date_Start, "
    "c.Payroll_Unionized, c.Payroll_Wage, c.Payroll_Base_Wage, c.Payroll_Integrated_Daily_Wage, "
    "c.Payroll_Infonavit_Descuento_Mes, c.Payroll_Workplace_State_Id, c.Treasury_Beneficiary_Bank_Account, "
    "d.Description AS Department_Description, j.Description AS Job_Title, "
    "ct.Description AS Contract_Type, ct.SAT_TipoContrato_Id, p.Description AS Period, p.SAT_PeriodicidadPago_Id, "
    "b.Bank AS Bank_Code, r.Regime AS Regime_Code, r.SAT_TipoRegimen_Id, w.SAT_TipoJornada_Id AS Sat_TipoJornada_Id "
    "FROM *database*.contacts_legal_entities c "
    "LEFT JOIN *database*.departments d ON d.Id = c.Payroll_Department "
    "LEFT JOIN *database*.payroll_working_time w ON w.Id = c.Payroll_Working_Time "
    "LEFT JOIN *database*.payroll_job_titles j ON j.Id = c.Payroll_Job_Title "
    "LEFT JOIN *database*.payroll_contract_types ct ON ct.Id = c.Payroll_Contract_Type "
    "LEFT JOIN *database*.payroll_periods p ON p.Id = c.Payroll_Period "
    "LEFT JOIN *database*.banks b ON b.Id = c.Treasury_Beneficiary_Bank_Id "
    "LEFT JOIN *database*.payroll_tax_regimes r ON r.Id = c.Payroll_Tax_Regime "
    "WHERE c.Id='*currentid*'";
// The text from WHERE on must stay identical to kLinesWhere, which RunStatement looks for in order
// to widen the statement to the whole paycheck.
constexpr std::string_view kSelectLines =
    "SELECT Id, Employee_Id, Wage_Type_Id, Type, Quantity, Quantity_Overwrite, Income, Income_Exempt, "
    "Income_Overwrite, Deduction, Deduction_Overwrite, Other_Payments, Other_Overwrite, Other_Internal_Calc1, "
    "Overtime_Days FROM *database*.payroll_paychecks_detail WHERE Paycheck_Id='*currentid*' "
    "AND Employee_Id='*employee*'";
constexpr std::string_view kSelectWageTypes = "SELECT * FROM *database*.payroll_wage_types WHERE Company='*currentid*'";
// The left join keeps an issuer without a certificate readable.
constexpr std::string_view kSelectEmisor =
    "SELECT e.*, c.Number AS Certificate_Number, c.ValidFrom, c.ValidTo FROM *database*.legal_entities e "
    "LEFT JOIN *database*.certificates c ON c.Id = e.Certificate_Id WHERE e.Id='*currentid*'";
// Its condition must likewise match kRowWhere character for character.
constexpr std::string_view kSelectEmployeeRow =
    "SELECT Id, Employee_Id, Paycheck_Number, Replace_SAT_TipoRelacion_Id, Replace_Electronic_Invoice_Id "
    "FROM *database*.payroll_paychecks_employee WHERE Paycheck_Id='*currentid*' AND Employee_Id='*employee*'";
// The tax withheld by the employee's other paychecks whose end date falls in the month. The
// current paycheck is left out so that calculating it again does not count its own earlier result.
constexpr std::string_view kSelectMonthIsr =
    "SELECT SUM(d.Deduction) AS Amount FROM *database*.payroll_paychecks_detail d "
    "JOIN *database*.payroll_wage_types w ON w.Id = d.Wage_Type_Id "
    "JOIN *database*.payroll_paychecks_master m ON m.Id = d.Paycheck_Id "
    "WHERE d.Employee_Id='*currentid*' AND d.Paycheck_Id<>'*paycheck*' AND MONTH(m.Date_To)=*month* "
    "AND YEAR(m.Date_To)=*year* AND w.Wage_Special_Code='ISR'";
// The subsidy paid in the month counts both income columns, since the adjusted subsidy line is
// stored as exempt income.
constexpr std::string_view kSelectMonthSubsidy =
    "SELECT SUM(d.Income + d.Income_Exempt) AS Amount FROM *database*.payroll_paychecks_detail d "
    "JOIN *database*.payroll_wage_types w ON w.Id = d.Wage_Type_Id "
    "JOIN *database*.payroll_paychecks_master m ON m.Id = d.Paycheck_Id "
    "WHERE d.Employee_Id='*currentid*' AND d.Paycheck_Id<>'*paycheck*' AND MONTH(m.Date_To)=*month* "
    "AND YEAR(m.Date_To)=*year* AND w.Wage_Special_Code='SUBSI'";
// Builds on Total_Incomes_Tax, the total that Execute_Employee stores for each employee it
// calculates.
constexpr std::string_view kSelectMonthTaxable =
    "SELECT SUM(e.Total_Incomes_Tax) AS Amount FROM *database*.payroll_paychecks_employee e "
    "JOIN *database*.payroll_paychecks_master m ON m.Id = e.Paycheck_Id "
    "WHERE e.Employee_Id='*currentid*' AND e.Paycheck_Id<>'*paycheck*' AND MONTH(m.Date_To)=*month* "
    "AND YEAR(m.Date_To)=*year*";

// Stands in as the limit of a wage type whose limit formula is blank.
constexpr std::string_view kNoLimit = "9999999999";
constexpr size_t kNotesSize = 200;

// Formula variables in the order they are replaced: every longer name before
// a shorter one it contains.
enum class TVar { UMAVALOR, DBIM, DPT, DP, DCT, DC, SPM, SP, SBC, SDI, CANT, INFONAVITMES, TOTINGGRACUM, TOTINGGR,
                  TOTINGEX, TOTING, TOTDEDGR, TOTDEDEX, TOTDED, TOTISRACUM, TOTSUBSACUM };
struct TVarName {
  const char* name;
  TVar var;
};
// SPM has to go before SP, for example: otherwise SP would be replaced inside SPM and leave a
// number followed by "M". A new variable needs its value in TVar, its place here and its case in
// SubstitutePayrollVariables.
constexpr TVarName kVariables[] = {
    {"UMAVALOR", TVar::UMAVALOR}, {"DBIM", TVar::DBIM},       {"DPT", TVar::DPT},
    {"DP", TVar::DP},             {"DCT", TVar::DCT},         {"DC", TVar::DC},
    {"SPM", TVar::SPM},           {"SP", TVar::SP},           {"SBC", TVar::SBC},
    {"SDI", TVar::SDI},           {"CANT", TVar::CANT},       {"INFONAVITMES", TVar::INFONAVITMES},
    {"TOTINGGRACUM", TVar::TOTINGGRACUM}, {"TOTINGGR", TVar::TOTINGGR}, {"TOTINGEX", TVar::TOTINGEX},
    {"TOTING", TVar::TOTING},     {"TOTDEDGR", TVar::TOTDEDGR}, {"TOTDEDEX", TVar::TOTDEDEX},
    {"TOTDED", TVar::TOTDED},     {"TOTISRACUM", TVar::TOTISRACUM}, {"TOTSUBSACUM", TVar::TOTSUBSACUM},
};

// The calls are resolved name by name in this order, so a later function may take an earlier one
// in its argument: ISR-M(CONIMPGR(P01)+100) is ISR-M(900+100) by the time ISR-M is read, if P01
// has 900 of taxable income.
constexpr const char* kFunctions[] = {"CONCAN", "CONIMP", "CONIMPGR", "CONIMPEX", "UMAMAX5", "IMSS", "ISR-M",
                                      "ISR-Q", "ISR-C", "ISR174-M", "SUBSIDIO-M", "SUBSIDIO-Q", "SUBSIDIO-C"};





// Throws when the answer does not start with "OK"; inside Execute_Employee this ends the
// calculation of that employee alone.
void OpenOrThrow(TZRKUserSession& session, TDataset& dataset, std::string_view sql, std::string_view current_id,
                 const TSqlParams& extra = {}) {
  const std::string answer = session.OpenDataset(dataset, sql, "", current_id, kTag, extra);
  if (!answer.starts_with("OK")) throw std::runtime_error("(DBs)" + answer);
}

// A run over a paycheck reads the same of all its employees at once: the
// statements of one employee with the condition of the run.
std::string RunStatement(std::string_view one, std::string_view where, std::string_view run_where) {
  std::string statement(one);
  // The condition must occur in the statement word for word. If it does not, find gives npos and
  // replace throws std::out_of_range.
  statement.replace(statement.find(where), where.size(), run_where);
  return statement;
}
constexpr std::string_view kEmployeeWhere = "WHERE c.Id='*currentid*'";
// In the run's conditions *currentid* is the paycheck, whereas in the statement for one employee
// it is the employee. The caller passes the matching Id. The status limit is the one used to list
// the employees.
constexpr std::string_view kRunEmployeesWhere =
    "WHERE c.Id IN (SELECT Employee_Id FROM *database*.payroll_paychecks_employee WHERE Paycheck_Id='*currentid*' "
    "AND Status <= 10)";
constexpr std::string_view kRowWhere = "WHERE Paycheck_Id='*currentid*' AND Employee_Id='*employee*'";
constexpr std::string_view kRunRowsWhere = "WHERE Paycheck_Id='*currentid*'";
// The lines of one employee come by the paycheck-and-employee index, so in
// the order of their Id: the lines of all in that order within each employee.
constexpr std::string_view kLinesWhere = "WHERE Paycheck_Id='*currentid*' AND Employee_Id='*employee*'";
constexpr std::string_view kRunLinesWhere = "WHERE Paycheck_Id='*currentid*' ORDER BY Employee_Id, Id";

// These types add to the separation sums instead of the salaries, and their INI section carries no
// quantity.
bool IsSeparation(const std::string& type) { return type == "022" || type == "023" || type == "025"; }
bool IsRetirement(const std::string& type) { return type == "039" || type == "044"; }

}  // namespace

// What a run over one paycheck reads once instead of once an employee: the
// company's wage types and issuer, and the rows of the employees to
// calculate. Each is read when the first employee needs it, so a failed read
// fails that employee as it always did and the next one reads again.
struct TProcessPayroll::TRunData {
  // ReadEmployeeData uses the run's data only for this paycheck, so a call for another one reads
  // on its own.
  std::string paycheck;
  // company_read is set after both company reads have worked. employees_read is set even when the
  // bulk read failed, so that it is not tried again for each employee.
  bool company_read = false, employees_read = false;
  TKeyedRows employees{"GdatasetEmployee"}, employee_rows{"GdatasetPaychecks_Employee"},
      lines{"GdatasetPaychecks_Detail"};
};

// A wage type as the calculation reads it: the texts of its row, trimmed
// and made single-line where the calculation and the INI use them so.
struct TProcessPayroll::TWageType {
  std::string id, idt, type, type_trimmed, special, quantity_formula, amount_formula, exempt_formula, limit_formula,
      code, code_line, concept_line, type_line;
  // The pass, 0 to 3, in which lines of this wage type are calculated. With another number they
  // are neither calculated nor reported.
  int64_t step = 0;
};

// One detail line as the calculation works it.
struct TProcessPayroll::TLine {
  std::string id, wage_type_id, type;
  size_t type_row = 0;  // 1-based row of the wage type, 0 when it is missing
  // An overwrite amount other than 0 tells CalculateLine to keep the stored value instead of using
  // the formula.
  TCurrency quantity, quantity_overwrite, income, income_exempt, income_overwrite, deduction, deduction_overwrite,
      other_payments, other_overwrite, other_internal, overtime_days;
};

TProcessPayroll::TProcessPayroll() = default;
TProcessPayroll::~TProcessPayroll() = default;

// ---- Formula language ------------------------------------------------------

std::string TProcessPayroll::SubstitutePayrollVariables(const std::string& Text) const {
  // Spaces go first, so a name typed with a space inside is still found.
  std::string text;
  for (char c : Text)
    if (c != ' ') text += c;
  // Values are put in as text and the expression reader sees plain numbers: with 15 days and a
  // daily wage of 300, "DP*SP" becomes "15*300".
  for (const TVarName& entry : kVariables) {
    // Only a name the text holds is worth its value's text.
    if (text.find(entry.name) == std::string::npos) continue;
    std::string value;
    switch (entry.var) {
      case TVar::UMAVALOR: value = FormatGeneral(GUMA); break;
      case TVar::DBIM: value = std::to_string(GVar_DBim); break;
      case TVar::DPT: value = GVar_DPT; break;
      case TVar::DP: value = GVar_DP; break;
      case TVar::DCT: value = GVar_DCT; break;
      case TVar::DC: value = GVar_DC; break;
      case TVar::SPM: value = FormatGeneral(GVar_SPM.ToDouble()); break;
      case TVar::SP: value = FormatGeneral(GVar_SP.ToDouble()); break;
      case TVar::SBC: value = GVar_SBC; break;
      case TVar::SDI: value = GVar_SDI; break;
      case TVar::CANT: value = GVar_Qty; break;
      case TVar::INFONAVITMES: value = FormatGeneral(GVar_InfonavitMes.ToDouble()); break;
      case TVar::TOTINGGRACUM: value = FormatGeneral(vMonthTotIngGravadoAcum.ToDouble()); break;
      case TVar::TOTINGGR: value = FormatGeneral(GTotIngGra.ToDouble()); break;
      case TVar::TOTINGEX: value = FormatGeneral(GTotIngExe.ToDouble()); break;
      case TVar::TOTING: value = FormatGeneral(GTotIng.ToDouble()); break;
      case TVar::TOTDEDGR: value = FormatGeneral(GTotDedGra.ToDouble()); break;
      case TVar::TOTDEDEX: value = FormatGeneral(GTotDedExe.ToDouble()); break;
      case TVar::TOTDED: value = FormatGeneral(GTotDed.ToDouble()); break;
      case TVar::TOTISRACUM: value = FormatGeneral(vMonthISR.ToDouble()); break;
      case TVar::TOTSUBSACUM: value = FormatGeneral(vMonthSubs.ToDouble()); break;
    }
    text = ReplaceAll(std::move(text), entry.name, value);
  }
  return text;
}

// Rewrites the formula step by step: variables become numbers, then each function call is cut out
// and its result put in its place, and what remains is plain arithmetic. The rewritten text stays
// in AExpressionResult and the result in CalcValue.
double TProcessPayroll::EvaluatePayrollFormula(const std::string& Formula) {
  // Reset first, so that a formula that throws does not leave the result of the one before.
  CalcValue = 0;
  // Most wage types leave a formula or two blank: nothing to rewrite or read.
  if (Formula.find_first_not_of(' ') == std::string::npos) {
    AExpressionResult.clear();
    return CalcValue;
  }
  // Upper case makes the names match however the formula was typed. Variables are replaced before
  // the calls are read, so arguments can use them.
  AExpressionResult = SubstitutePayrollVariables(Upper(Formula));
  std::string& text = AExpressionResult;
  for (const char* name_text : kFunctions) {
    const std::string name = name_text;
    // The argument of UMAMAX5 runs to the last closing parenthesis and may hold parentheses
    // itself, as in UMAMAX5((2+3)*10). For the other functions it ends at the first one.
    const bool to_last = name == "UMAMAX5";
    // This counts bare names, so CONIMP is also counted inside CONIMPGR. The surplus rounds find
    // no "CONIMP(" and do nothing.
    const size_t count = CountOccurrences(name, text);
    for (size_t n = 0; n < count; ++n) {
      const size_t at = text.find(name + "(");
      if (at == std::string::npos) continue;
      const size_t open = at + name.size() + 1;
      // An argument is looked for within 999 characters of its opening parenthesis.
      const std::string window = text.substr(open, 999);
      const size_t close = to_last ? window.rfind(')') : window.find(')');
      const std::string argument = close == std::string::npos ? std::string() : window.substr(0, close);
      // Without a closing parenthesis the character after "(" goes with the call.
      text.erase(at, name.size() + 1 + argument.size() + 1);
      double value = 0;
      // The CON functions take the argument as the code of a wage type, in text; the other
      // functions evaluate it first.
      if (name.starts_with("CON")) {
        value = PayrollConceptSum(name, argument);
      } else if (name == "UMAMAX5") {
        value = CapAtFiveUma(CalculateExpression(argument));
      } else if (name == "IMSS") {
        value = CalcImssQuotas(CalculateExpression(argument));
      } else if (name == "ISR174-M") {
        value = PayrollIsrArt174(CalculateExpression(argument));
      } else {
        value = PayrollIsrFunction(CalculateExpression(argument), name);
      }
      // Inserted where the call began, so the operators around it keep their operands:
      // "100+CONCAN(P01)*2" with a quantity of 3 becomes "100+3*2". The min keeps the position
      // inside the text when the call stood at its end.
      text.insert(std::min(at, text.size()), FormatGeneral(value));
    }
  }
  // The result of the whole formula is rounded to cents; results of calls inside it go in as
  // FormatGeneral writes them.
  CalcValue = RoundToCents(CalculateExpression(text));
  return CalcValue;
}

// Adds up the employee's lines whose wage type has the given code and returns the figure that the
// function name asks for. No matching line gives 0.
double TProcessPayroll::PayrollConceptSum(const std::string& Name, const std::string& Code) {
  // The employee's lines of this paycheck are all in memory, calculated or
  // as stored, so the sums need no query; the code is only ever compared.
  TCurrency quantity, income, exempt, deduction;
  for (const TLine& line : lines_) {
    // Lines without a wage type are passed over, which also guards the index. The code arrives in
    // upper case and without spaces, as the formula was rewritten, and is compared exactly.
    if (!line.type_row || wage_types_[line.type_row - 1].code != Code) continue;
    quantity += line.quantity;
    income += line.income;
    exempt += line.income_exempt;
    deduction += line.deduction;
  }
  if (Name == "CONCAN") return quantity.ToDouble();
  if (Name == "CONIMPGR") return income.ToDouble();
  if (Name == "CONIMPEX") return exempt.ToDouble();
  // What is left is CONIMP: taxable, exempt and deducted amounts together.
  return (income + exempt + deduction).ToDouble();
}

namespace {

// Tells whether the folded-key map may stand in for SameText, whose treatment of other characters
// the map does not reproduce.
bool PlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// As SameText compares plain ASCII.
std::string AsciiFolded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace

// The result is 1-based so that 0 can mean missing; callers subtract 1 before they index
// wage_types_.
size_t TProcessPayroll::WageTypeRow(const std::string& id) const {
  // The first wage type whose Id is the same text without regard to case.
  if (wage_types_by_key_ && PlainAscii(id)) {
    const auto found = wage_type_rows_.find(AsciiFolded(id));
    return found == wage_type_rows_.end() ? 0 : found->second + 1;
  }
  for (size_t i = 0; i < wage_types_.size(); ++i)
    if (SameText(wage_types_[i].id, id)) return i + 1;
  return 0;
}

// Copies the wage types of the open dataset into wage_types_ and builds the map from folded Id to
// position. Both are emptied first, since the members outlive a paycheck and may hold another
// company's rows.
void TProcessPayroll::ReadWageTypes() {
  const TDataset& w = GdatasetWageTypes;
  wage_types_.clear();
  wage_type_rows_.clear();
  wage_types_by_key_ = true;
  for (size_t i = 0; i < w.RecordCount(); ++i) {
    auto text = [&](std::string_view field) -> std::string {
      // A column that the table does not have reads as empty text, like a NULL.
      return w.HasField(field) ? NoNullString(w.ValueAt(i, field)) : std::string();
    };
    TWageType t;
    t.id = text("Id");
    t.idt = text("IDT");
    t.type = text("Type");
    t.type_trimmed = Trim(t.type);
    t.special = Trim(text("Wage_Special_Code"));
    t.quantity_formula = text("Quantity_Formula");
    t.amount_formula = text("Amount_Formula");
    t.exempt_formula = text("Amount_Exempt_Formula");
    // Trimmed so that a limit of mere blanks counts as no limit in CalculateLine, which tests for
    // an empty text.
    t.limit_formula = Trim(text("Amount_Limit_Formula"));
    t.code = text("Code");
    // The wage type's texts come from stored CFDIs too: a line break in them
    // would add keys to the CFDI sent for stamping.
    t.code_line = IniValueOneLine(t.code);
    t.concept_line = IniValueOneLine(text("Description"));
    t.type_line = IniValueOneLine(t.type);
    // A wage type without a step belongs to pass 0.
    t.step = w.HasField("Step_Calculator") ? NoNullNumber(w.ValueAt(i, "Step_Calculator")).AsInteger() : 0;
    // A single Id outside ASCII switches the map off for the whole list.
    if (!PlainAscii(t.id)) wage_types_by_key_ = false;
    wage_type_rows_.emplace(AsciiFolded(t.id), i);  // the first of equal Ids stays
    wage_types_.push_back(std::move(t));
  }
}

// Fills lines_ from the dataset: from the given row numbers when the rows of a run are shared by
// many employees, or from every row when rows is null.
void TProcessPayroll::ReadLines(const TDataset& d, const std::vector<size_t>* rows) {
  static const Value kNull;
  auto field = [&](std::string_view name) { return d.FieldIndex(name); };
  // The column positions are looked up once rather than for each line; a negative one marks a
  // missing column, which then reads as NULL.
  const int id = field("Id"), wage_type = field("Wage_Type_Id"), type = field("Type"), quantity = field("Quantity"),
            quantity_overwrite = field("Quantity_Overwrite"), income = field("Income"),
            exempt = field("Income_Exempt"), income_overwrite = field("Income_Overwrite"),
            deduction = field("Deduction"), deduction_overwrite = field("Deduction_Overwrite"),
            other = field("Other_Payments"), other_overwrite = field("Other_Overwrite"),
            internal = field("Other_Internal_Calc1"), overtime = field("Overtime_Days");
  const size_t count = rows ? rows->size() : d.RecordCount();
  lines_.clear();
  lines_.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    const TDataset::Row& row = d.RowAt(rows ? (*rows)[n] : n);
    // Returns a reference, which is why the NULL value is a static and not a temporary.
    auto value = [&](int f) -> const Value& { return f < 0 ? kNull : row[static_cast<size_t>(f)]; };
    auto amount = [&](int f) { return NoNullNumber(value(f)).AsCurrency(); };
    TLine line;
    line.id = NoNullString(value(id));
    line.wage_type_id = NoNullString(value(wage_type));
    line.type = NoNullString(value(type));
    line.quantity = amount(quantity);
    line.quantity_overwrite = amount(quantity_overwrite);
    line.income = amount(income);
    line.income_exempt = amount(exempt);
    line.income_overwrite = amount(income_overwrite);
    line.deduction = amount(deduction);
    line.deduction_overwrite = amount(deduction_overwrite);
    line.other_payments = amount(other);
    line.other_overwrite = amount(other_overwrite);
    line.other_internal = amount(internal);
    line.overtime_days = amount(overtime);
    lines_.push_back(std::move(line));
  }
}

// With a UMA of 110 the cap is 550: a value of 600 gives 550, and one of 400 stays.
double TProcessPayroll::CapAtFiveUma(double Value) const { return Value > 5 * GUMA ? 5 * GUMA : Value; }

// Works out the net withholding, tax minus subsidy, for an amount.
double TProcessPayroll::PayrollIsrFunction(double Value, const std::string& Name) {
  // In ISR-M, ISR-Q and ISR-C the letter at index 4 names the pay period and so the tariff.
  const char mark = Name.size() > 4 ? Name[4] : ' ';
  const int period = mark == 'Q' ? kPeriodFifteenDays : mark == 'C' ? kPeriodFourteenDays : kPeriodMonthly;
  // With the monthly adjustment the argument is not used: the tax is worked on the taxable income
  // of the whole month, less what was withheld already. If the month's net tax is 900 and 400 was
  // withheld, the result is 500; it can be negative.
  if (mark == 'M' && vAdjustISR)
    return (IsrTariffLookup(GFechaNominaISR, kPeriodMonthly, GTotIngGra + vMonthTotIngGravadoAcum, false, false) -
            vMonthISR)
        .ToDouble();
  const TCurrency net = IsrTariffLookup(GFechaNominaISR, period, TCurrency::FromDouble(Value), false, false);
  // When the subsidy exceeds the tax nothing is withheld, so the result stops at 0.
  return net < TCurrency() ? 0 : net.ToDouble();
}

// Spreads a yearly payment over a month, finds the share of tax that it adds to the monthly wage
// and applies that share to the whole payment.
double TProcessPayroll::PayrollIsrArt174(double Value) {
  if (Value == 0) return 0;
  // A payment of 3650 gives 3650 / 365 * 30.4 = 304 a month. If those 304 raise the monthly tax by
  // 30.40, the rate is 0.1 and the tax on the payment 365.
  const TCurrency monthly = TCurrency::FromDouble(Value / 365 * 30.4);
  if (monthly == TCurrency()) return 0;  // no monthly equivalent: nothing to spread the rate over
  TCurrency with = IsrTariffLookup(GFechaNominaISR, kPeriodMonthly, monthly + GVar_SPM, false, false);
  TCurrency without = IsrTariffLookup(GFechaNominaISR, kPeriodMonthly, GVar_SPM, false, false);
  // Both results are raised to 0 before the subtraction, so a net subsidy does not count as
  // negative tax in the difference.
  if (with < TCurrency()) with = TCurrency();
  if (without < TCurrency()) without = TCurrency();
  const TCurrency rate = (with - without) / monthly;
  return rate.ToDouble() * Value;
}

// Returns the worker's total for use in the formula and leaves the full split, employer included,
// in imss_values_ as a side effect.
double TProcessPayroll::CalcImssQuotas(double Days) {
  // The issuer's own premium goes first; 0 or a missing one falls back on the average of its risk
  // class.
  double premium = Num(GdatasetEmisor, "Payroll_Employer_Working_Risk_Percent");
  if (premium == 0) premium = AverageRiskPremium(static_cast<int>(Int(GdatasetEmisor, "Payroll_Employer_Working_Risk")));
  // The CEAV band follows the uncapped wage.
  const TImssQuotas q = ImssQuotas(GSBC, GUMA, Days, premium, CeavEmployerRate(GFechaNominaHasta, GSBC));
  TFieldValues values = {{"IMSS_Dias", Value(TCurrency::FromDouble(Days))},
                         {"IMSS_SBC", Value(TCurrency::FromDouble(q.capped_sbc))}};
  // Names and amounts are paired by index, so kImssColumns and the arrays of the quotas must keep
  // the same order.
  for (size_t i = 0; i < kImssColumns.size(); ++i) {
    values.emplace_back(kImssColumns[i].employer, Value(TCurrency::FromDouble(q.employer[i])));
    if (*kImssColumns[i].worker) values.emplace_back(kImssColumns[i].worker, Value(TCurrency::FromDouble(q.worker[i])));
  }
  values.emplace_back("IMSS_Total_Patron", Value(TCurrency::FromDouble(q.total_employer)));
  values.emplace_back("IMSS_Total_Trabajador", Value(TCurrency::FromDouble(q.total_worker)));
  // Written with the employee row at the end of the calculation: the last call wins.
  imss_values_ = std::move(values);
  return q.total_worker;
}

const TPayrollStatutoryTables& TProcessPayroll::StatutoryTables() {
  // Loaded at the first use and kept as long as this object, so rows added to the tables later are
  // not seen by it. If the load throws, nothing is kept and the next call tries again.
  if (!tables_) tables_ = TPayrollStatutoryTables::Load(session());
  return *tables_;
}

// ---- Paycheck calculation -------------------------------------------------

std::string TProcessPayroll::Calc_Payroll_Employee(const std::string& PayrollId) {
  // The paycheck is read into the member that the calculation uses, and during a run
  // ReadEmployeeData does not read it again.
  session().OpenDataset(GdatasetPaychecks_Master, kSelectPaycheck, "", PayrollId, "TProcessPayroll Calc_Payroll_Employee");
  if (!GdatasetPaychecks_Master.Active() || GdatasetPaychecks_Master.IsEmpty())
    return "Error: No se encontro registro con Id=" + PayrollId;
  TQuery employees("GdatasetPaychecksEmployeesBulk");
  OpenOrThrow(session(), employees, kSelectEmployeesToCalculate, PayrollId);
  std::vector<std::string> ids;
  // The Ids are collected before the first calculation, which changes the status of the rows they
  // come from.
  for (employees.First(); !employees.Eof(); employees.Next()) ids.push_back(employees.AsString("Employee_Id"));
  TResultTexts results;
  run_ = std::make_unique<TRunData>();
  run_->paycheck = PayrollId;
  // Execute_Employee answers an error as text, so one failing employee does not stop those after
  // it.
  for (const std::string& id : ids) results.Add(Execute_Employee(id, PayrollId));
  // The shared rows are dropped at the end, so a later call for a single employee reads current
  // data.
  run_.reset();
  return results.Text();
}

// Brings together what the calculation needs: employee, paycheck, lines, wage types, issuer and
// the employee's row. In a run the rows come from the bulk reads where they can; whatever is not
// found there is read by a query of its own.
void TProcessPayroll::ReadEmployeeData(const std::string& EmployeeId, const std::string& PayrollId) {
  TZRKUserSession& db = session();
  const TSqlParams employee = {statements::Param("employee", EmployeeId)};
  TRunData* run = run_ && run_->paycheck == PayrollId ? run_.get() : nullptr;
  if (run && !run->employees_read) {
    try {
      OpenOrThrow(db, run->employees.Rows(), RunStatement(kSelectEmployee, kEmployeeWhere, kRunEmployeesWhere),
                  PayrollId);
      OpenOrThrow(db, run->employee_rows.Rows(), RunStatement(kSelectEmployeeRow, kRowWhere, kRunRowsWhere),
                  PayrollId);
      OpenOrThrow(db, run->lines.Rows(), RunStatement(kSelectLines, kLinesWhere, kRunLinesWhere), PayrollId);
      // The indexes are built after the three reads have worked, as Take and FindAll look rows up
      // by these keys.
      run->employees.Index("Id");
      run->employee_rows.Index("Employee_Id");
      run->lines.Index("Employee_Id");
    } catch (const std::exception&) {
      // Not indexed: read one by one below, as without a run.
    }
    // Set after a failure too, so the later employees go straight to the single reads.
    run->employees_read = true;
  }
  // The paycheck is the one the run read at its start.
  if (!run || !run->employees.Take(EmployeeId, GdatasetEmployee))
    OpenOrThrow(db, GdatasetEmployee, kSelectEmployee, EmployeeId);
  if (!run) OpenOrThrow(db, GdatasetPaychecks_Master, kSelectPaycheck, PayrollId);
  // The checks for a missing paycheck here and a missing employee row below throw, and
  // Execute_Employee turns that into the answer for this employee.
  if (GdatasetPaychecks_Master.IsEmpty()) throw std::runtime_error("No se encontro registro con Id=" + PayrollId);
  // The run's lines are read where they are.
  if (const std::vector<size_t>* rows = run ? run->lines.FindAll(EmployeeId) : nullptr) {
    ReadLines(run->lines.Rows(), rows);
  } else {
    OpenOrThrow(db, GdatasetPaychecks_Detail, kSelectLines, PayrollId, employee);
    ReadLines(GdatasetPaychecks_Detail, nullptr);
  }
  // Wage types and issuer depend on the company alone, so one read serves the run. The flag is set
  // last: a failed read is repeated for the next employee.
  if (!run || !run->company_read) {
    const std::string company = Str(GdatasetPaychecks_Master, "Company");
    OpenOrThrow(db, GdatasetWageTypes, kSelectWageTypes, company);
    ReadWageTypes();
    OpenOrThrow(db, GdatasetEmisor, kSelectEmisor, company);
    if (run) run->company_read = true;
  }
  if (!run || !run->employee_rows.Take(EmployeeId, GdatasetPaychecks_Employee))
    OpenOrThrow(db, GdatasetPaychecks_Employee, kSelectEmployeeRow, PayrollId, employee);
  if (GdatasetPaychecks_Employee.IsEmpty())
    throw std::runtime_error("No existe el empleado " + EmployeeId + " en la nómina " + PayrollId);
}

// Collects what the employee's other paychecks of the month already hold, the basis of the monthly
// adjustment.
void TProcessPayroll::ReadMonthSums(const std::string& EmployeeId, const std::string& PayrollId) {
  // The sums are set to 0 before the test, so a paycheck without adjustment does not work with
  // those of an earlier one. vAdjustISR must be set before this call.
  vMonthISR = vMonthSubs = vMonthTotIngGravadoAcum = TCurrency();
  if (!vAdjustISR) return;
  // The month is that of the paycheck's last day: a period from 28 January to 10 February counts
  // for February.
  const TDateParts to = DecodeDateTime(Date(GdatasetPaychecks_Master, "Date_To"));
  const TSqlParams params = {statements::Param("paycheck", PayrollId), statements::Param("month", std::to_string(to.month)),
                             statements::Param("year", std::to_string(to.year))};
  auto sum = [&](std::string_view sql) {
    OpenOrThrow(session(), GdatasetExecute, sql, EmployeeId, params);
    return GdatasetExecute.IsEmpty() ? TCurrency() : Cur(GdatasetExecute, "Amount");
  };
  vMonthISR = sum(kSelectMonthIsr);
  vMonthSubs = sum(kSelectMonthSubsidy);
  vMonthTotIngGravadoAcum = sum(kSelectMonthTaxable);
}

// Sets the variables of the formulas from the paycheck and the employee. days_before_start_ must
// already be known.
void TProcessPayroll::SetLineState() {
  const TDataset& m = GdatasetPaychecks_Master;
  const TDataset& e = GdatasetEmployee;
  const TDateTime from = Date(m, "Date_From"), to = Date(m, "Date_To");
  GUMA = UmaOfYear(to);
  const int64_t days = Int(m, "Days");
  GVar_DP = std::to_string(days);
  // The days less those before the employee started: of 15 days from the 1st, with a start on the
  // 4th, 3 fall away and DPT is 12.
  GVar_DPT = std::to_string(days - days_before_start_);
  // One is added because both ends count: from the 1st to the 15th the difference is 14, and the
  // period has 15 days.
  const long calendar = WholeDays(to, from) + 1;
  GVar_DC = std::to_string(calendar);
  GVar_DCT = std::to_string(calendar - days_before_start_);
  GVar_DBim = DaysInBimester(to);
  GVar_SP = Cur(e, "Payroll_Wage");
  // Raw 304000 is 30.4 days, so a daily wage of 300 gives 9120 a month.
  GVar_SPM = GVar_SP * TCurrency::FromRaw(304000);
  GVar_SBC = FormatGeneral(Num(e, "Payroll_Base_Wage"));
  GVar_SDI = FormatGeneral(Num(e, "Payroll_Integrated_Daily_Wage"));
  GVar_InfonavitMes = Cur(e, "Payroll_Infonavit_Descuento_Mes");
  GFechaNominaISR = GFechaNominaHasta = to;
  // The same base wage as in GVar_SBC, here as a number for CalcImssQuotas.
  GSBC = Num(e, "Payroll_Base_Wage");
}

void TProcessPayroll::CalculateLine(TLine& line, const TWageType& wage) {
  const std::string& quantity_formula = wage.quantity_formula;
  // A quantity entered by hand is kept; without a formula the stored quantity stands.
  if (!quantity_formula.empty() && line.quantity_overwrite == TCurrency())
    line.quantity = TCurrency::FromDouble(EvaluatePayrollFormula(quantity_formula));
  // Set before the amount formulas run, as CANT in them reads it.
  GVar_Qty = line.quantity.ToText();
  const std::string& amount_formula = wage.amount_formula;
  const std::string& exempt_formula = wage.exempt_formula;
  // Without amount formulas the stored amounts stay as they are, and ReportLine still reports
  // them.
  if (amount_formula.empty() && exempt_formula.empty()) return;
  TCurrency excess;
  const std::string& limit_text = wage.limit_formula;
  static const TCurrency kUnlimited = *TCurrency::FromText(kNoLimit);
  TCurrency limit = limit_text.empty() ? kUnlimited : TCurrency::FromDouble(EvaluatePayrollFormula(limit_text));
  // A limit below 0 counts as 0, so the amounts capped by it cannot turn negative through the
  // limit.
  if (limit < TCurrency()) limit = TCurrency();
  const std::string& idt = wage.idt;
  const std::string& special = wage.special;
  // Notes the figures of the month and returns its net tax, which is negative when the subsidy
  // exceeds the tax. The adjusted subsidy and the adjusted ISR both start from it.
  const auto month_notes = [&] {
    const TCurrency month = GTotIngGra + vMonthTotIngGravadoAcum;
    GVar_CalcNotes += " Ing.Ant:" + General(vMonthTotIngGravadoAcum) + " Ing.Actual:" + General(GTotIngGra) +
                      " Ing.Mes:" + General(month);
    return IsrTariffLookup(GFechaNominaISR, kPeriodMonthly, month, false, false);
  };
  const TCurrency zero;
  if (!idt.empty() && idt[0] == 'I') {
    if (vAdjustISR && special == "SUBSI") {
      const TCurrency net = month_notes();
      GVar_CalcNotes += " Sub.Ant:" + General(vMonthSubs);
      // A negative net tax is the subsidy due for the month. With 120 due and 50 already paid, the
      // line pays 70 as exempt income.
      const TCurrency due = net <= zero ? -net : zero;
      line.income = line.deduction = zero;
      if (due > vMonthSubs) {
        line.income_exempt = Round2(due - vMonthSubs);
        line.type.clear();
      } else {
        line.income_exempt = zero;
        // With 30 due and 50 paid, 20 has to come back: the line turns into a deduction, and its
        // type makes ReportLine write it as one. An exact match leaves all amounts 0 and the type
        // blank.
        line.deduction = Round2(vMonthSubs - due);
        line.type = line.deduction != zero ? "SUBSExceso" : "";
      }
      return;
    }
    if (line.income_overwrite == zero) {
      // The exempt part is worked first, because what exceeds the limit moves to the taxable part.
      // With a limit of 800, an exempt result of 1000 and an amount of 300, the line gets 800
      // exempt and 300 + 200 = 500 taxable.
      TCurrency v = TCurrency::FromDouble(EvaluatePayrollFormula(exempt_formula));
      if (v > limit) {
        excess = v - limit;
        v = limit;
      }
      line.income_exempt = Round2(v);
      v = TCurrency::FromDouble(EvaluatePayrollFormula(amount_formula));
      // The taxable result is capped on its own before the excess is added, so the stored income
      // can be above the limit.
      if (v > limit) v = limit;
      line.income = Round2(v) + excess;
    }
    line.deduction = zero;
    line.type.clear();
    return;
  }
  if (!idt.empty() && idt[0] == 'D') {
    // A deduction entered by hand leaves the whole line untouched, also under the monthly
    // adjustment.
    if (line.deduction_overwrite != zero) return;
    if (vAdjustISR && special == "ISR") {
      const TCurrency net = month_notes();
      GVar_CalcNotes += " ISR.Ant:" + General(vMonthISR);
      const TCurrency due = net > zero ? net : zero;
      line.income = zero;
      // With 500 withheld and 420 due, 80 goes back to the employee as exempt income and the type
      // ISRExceso; with 650 due, 150 is deducted. When both are equal the amounts are 0 and
      // ReportLine writes nothing for the line.
      if (vMonthISR >= due) {
        line.income_exempt = Round2(vMonthISR - due);
        line.deduction = zero;
        line.type = "ISRExceso";
      } else {
        line.deduction = Round2(due - vMonthISR);
        line.income_exempt = zero;
        line.type.clear();
      }
      return;
    }
    // The two formulas are joined as text into one expression, so a second one has to begin with
    // an operator when both are filled: "CANT*10" and "+5" are read as "CANT*10+5".
    TCurrency v = TCurrency::FromDouble(EvaluatePayrollFormula(amount_formula + exempt_formula));
    if (v > limit) v = limit;
    line.deduction = Round2(v);
    line.income = line.income_exempt = zero;
    line.type.clear();
    return;
  }
  // Other payments that are no subsidy, or that were entered by hand, keep their stored amounts.
  if (idt == "OP" && line.other_overwrite == zero && special == "SUBSI") {
    // Without the function name the argument is left in its parentheses: "SUBSIDIO-Q(TOTINGGR)"
    // becomes "(TOTINGGR)", whose value is the base for the tables. The names are searched in the
    // formula as stored, so they must be in capitals.
    std::string base_formula = ReplaceAll(ReplaceAll(ReplaceAll(amount_formula, "SUBSIDIO-M", ""), "SUBSIDIO-Q", ""),
                                          "SUBSIDIO-C", "");
    const TCurrency base = TCurrency::FromDouble(EvaluatePayrollFormula(base_formula));
    line.deduction = line.income = line.income_exempt = zero;
    // The function named in the formula picks the tables; -1 means that it names none, and the
    // line then pays nothing.
    int period = -1;
    if (amount_formula.find("SUBSIDIO-M") != std::string::npos) period = kPeriodMonthly;
    else if (amount_formula.find("SUBSIDIO-Q") != std::string::npos) period = kPeriodFifteenDays;
    else if (amount_formula.find("SUBSIDIO-C") != std::string::npos) period = kPeriodFourteenDays;
    if (period < 0) {
      line.other_payments = line.other_internal = zero;
      return;
    }
    // Only a subsidy above the tax is paid out. With a tax of 100 and a subsidy of 180, v is -80,
    // so 80 is paid and other_internal keeps the full 180.
    TCurrency v = IsrTariffLookup(GFechaNominaISR, period, base, false, false);
    if (v > zero) v = zero;
    line.other_payments = -v;
    line.other_internal = IsrTariffLookup(GFechaNominaISR, period, base, false, true);
  }
}

// Puts the calculated lines among the writes of the employee's COMMIT, those without a wage type
// included.
void TProcessPayroll::StoreLines() {
  if (!stored_lines_)
    stored_lines_ = std::make_unique<TTableRows>(
        "payroll_paychecks_detail", std::vector<std::string>{"Id", "Quantity", "Income", "Income_Exempt", "Deduction",
                                                             "Other_Payments", "Other_Internal_Calc1", "Type"});
  TTableRows& rows = *stored_lines_;
  // The buffer is kept from one employee to the next, so it has to be emptied here.
  rows.Clear();
  for (const TLine& line : lines_) {
    std::vector<Value>& row = rows.Append();
    // The values stand in the order of the column list above; a new column has to be added in both
    // places.
    row = {Value(line.id),          Value(line.quantity),       Value(line.income),         Value(line.income_exempt),
           Value(line.deduction),   Value(line.other_payments), Value(line.other_internal), Value(line.type)};
  }
  if (rows.Empty()) return;
  // Every column but the Id, which identifies the line.
  static const std::vector<std::string> kUpdated = {"Quantity",       "Income",
                                                    "Income_Exempt",  "Deduction",
                                                    "Other_Payments", "Other_Internal_Calc1",
                                                    "Type"};
  // Nothing in the employee's unit reads the lines back: they go with its COMMIT.
  std::vector<TDialectStatement> writes;
  const std::string written = rows.InsertOrUpdateStatements(session().EntityDatabase(), kUpdated, writes);
  if (!IsOkResult(written)) throw std::runtime_error(written);
  WriteAtCommit(session(), std::move(writes));
}

// Adds a calculated line to the totals and writes its INI section. The totals are what TOTINGGR,
// TOTDED and the like read, so a line calculated later sees the lines reported before it.
void TProcessPayroll::ReportLine(const TLine& line, const TWageType& wage) {
  const std::string& idt = wage.idt;
  const std::string idt2 = idt.substr(0, 2);
  const std::string& wage_type = wage.type;
  const std::string& trimmed_type = wage.type_trimmed;
  const TCurrency total = line.income + line.income_exempt + line.deduction + line.other_payments;
  // A subsidy line of type 002 is written even at 0 for an employee under regime 02; other lines
  // without an amount are left out, of the totals as well.
  const bool subsidy_regime_02 =
      Str(GdatasetEmployee, "SAT_TipoRegimen_Id") == "02" && (idt == "IO" || idt == "OP") && wage_type == "002";
  if (total == TCurrency() && !subsidy_regime_02) return;
  const std::string& code = wage.code_line;
  const std::string& concept_text = wage.concept_line;
  const std::string& type_value = wage.type_line;
  const std::string quantity = General(line.quantity);
  // The two excess types are tested before the IDT, because they turn the line round: tax withheld
  // in excess belongs to a deduction type but is written as another payment.
  if (line.type == "ISRExceso") {
    GTotIngOtro += line.income_exempt;
    Ini("[NominaOtroPago" + std::to_string(++LnOtrPago) + "]");
    Ini("TipoOtroPago=001");
    Ini("Clave=" + Trim(code));
    Ini("Concepto=" + concept_text);
    Ini("Importe=" + General(line.income_exempt));
    Ini("Ext_Cantidad=" + quantity);
    Ini("");
  } else if (line.type == "SUBSExceso") {
    // The reverse case: the wage type is income, yet the subsidy to be returned is written and
    // summed as a deduction.
    GTotDed += line.deduction;
    Ini("[NominaDeduccion" + std::to_string(++LnDed) + "]");
    Ini("TipoDeduccion=071");
    Ini("Clave=" + code);
    Ini("Concepto=" + concept_text);
    Ini("Importe=" + General(line.deduction));
    Ini("Ext_Cantidad=" + quantity);
    Ini("");
  } else if (idt2 == "IG" || idt2 == "IE" || idt2 == "IM") {
    // Separation, retirement and ordinary pay go into separate sums, while the taxable and exempt
    // totals below take all three.
    if (IsSeparation(trimmed_type)) {
      GTotSeparacion += line.income + line.income_exempt;
      GTotSeparacionAcumulable += line.income;
      GTotSeparacionNoAcumulable += line.income_exempt;
    } else if (IsRetirement(trimmed_type)) {
      GTotJubilacion += line.income + line.income_exempt;
    } else {
      GTotSueldos += line.income + line.income_exempt;
    }
    GTotIngGra += line.income;
    GTotIngExe += line.income_exempt;
    GTotIng = GTotIngGra + GTotIngExe;
    // Sections are numbered from 1 by kind. The overtime section below repeats the number of the
    // section it belongs to.
    const std::string n = std::to_string(++LnPer);
    Ini("[NominaPercepcion" + n + "]");
    Ini("TipoPercepcion=" + type_value);
    Ini("Clave=" + Trim(code));
    Ini("Concepto=" + concept_text);
    Ini("ImporteGravado=" + General(line.income));
    Ini("ImporteExento=" + General(line.income_exempt));
    if (IsSeparation(trimmed_type) || IsRetirement(trimmed_type)) {
      Ini("");
    } else {
      Ini("Ext_Cantidad=" + quantity);
      Ini("");
      if (wage_type == "019") {
        Ini("[NominaPercepcionHorasExtra" + n + ".1]");
        Ini("TipoHoras=01");
        Ini("Dias=" + General(line.overtime_days));
        Ini("HorasExtra=" + quantity);
        Ini("ImportePagado=" + General(line.income));
        Ini("");
      }
    }
  } else if (idt2 == "IO" || idt2 == "OP") {
    // For an OP line the amount is in other_payments, for an IO line in the income columns; adding
    // them serves both.
    GTotIngOtro += line.income + line.income_exempt + line.other_payments;
    const std::string m = std::to_string(++LnOtrPago);
    Ini("[NominaOtroPago" + m + "]");
    Ini("TipoOtroPago=" + type_value);
    Ini("Clave=" + Trim(code));
    Ini("Concepto=" + concept_text);
    Ini("Importe=" + General(line.income + line.income_exempt + line.other_payments));
    Ini("Ext_Cantidad=" + quantity);
    Ini("");
    if (wage_type == "002") {
      Ini("[NominaOtroPagoSubsidioAlEmpleo" + m + "]");
      // The subsidy before the tax is set against it, which may be more than the amount paid
      // above.
      Ini("SubsidioCausado=" + General(line.other_internal));
      Ini("");
    }
  } else if (!idt.empty() && idt[0] == 'D') {
    GTotDed += line.deduction;
    // Withheld tax, type 002, is part of the deductions and is also summed apart.
    if (wage_type == "002") TotImpuestosRetenidos += line.deduction;
    Ini("[NominaDeduccion" + std::to_string(++LnDed) + "]");
    Ini("TipoDeduccion=" + type_value);
    Ini("Clave=" + code);
    Ini("Concepto=" + concept_text);
    Ini("Importe=" + General(line.deduction));
    Ini("Ext_Cantidad=" + quantity);
    Ini("");
  }
}

// Runs the whole calculation of one employee and stores it as one unit. It answers "OK" or "Error:
// " with the exception, so the caller's loop can go on.
std::string TProcessPayroll::Execute_Employee(const std::string& EmployeeId, const std::string& PayrollId) {
  try {
    const bool v40 = session().ParametersDatabaseRead("processSalesInvoices", "CfdiVersion", "3.3") == "4.0";
    // Reading comes before the transaction starts, so a missing row ends the work without one
    // being opened.
    ReadEmployeeData(EmployeeId, PayrollId);
    TTransactionGuard unit(session());
    // Has to come before ReadMonthSums, which reads the month only when this is set.
    vAdjustISR = Int(GdatasetPaychecks_Master, "Payroll_Tax_Adjusted") == 1;
    ReadMonthSums(EmployeeId, PayrollId);
    GIniEmployeeCheck.clear();
    WriteIniHeader(v40);
    GVar_CalcNotes.clear();
    // Counters and totals are members and still hold the previous employee's figures in a run.
    LnPer = LnDed = LnOtrPago = 0;
    GTotIng = GTotIngGra = GTotIngExe = GTotIngOtro = GTotDed = GTotDedGra = GTotDedExe = GTotSueldos =
        GTotSeparacion = GTotSeparacionAcumulable = GTotSeparacionNoAcumulable = GTotJubilacion =
            TotImpuestosRetenidos = TCurrency();
    const TDateTime start = Date(GdatasetEmployee, "Payroll_Date_Start");
    const TDateTime from = Date(GdatasetPaychecks_Master, "Date_From");
    // Counts the days of the period before the employee started, 0 when the start is on or before
    // the first day. A period from the 1st with a start on the 4th gives 3.
    days_before_start_ = std::floor(start) > std::floor(from) ? static_cast<int>(WholeDays(start, from)) : 0;

    // Emptied so that an employee without an IMSS formula does not inherit quotas.
    imss_values_.clear();
    for (TLine& line : lines_) line.type_row = WageTypeRow(line.wage_type_id);
    // The formulas' variables follow the paycheck and the employee only: set
    // once, before the first line that is calculated.
    bool line_state = false;
    // The passes let a formula depend on others: a tax in step 1 can read TOTINGGR after the
    // incomes of step 0 have been reported. Within a pass the order of the lines decides, and a
    // line not yet calculated shows its stored amounts.
    for (int pass = 0; pass <= 3; ++pass) {
      for (TLine& line : lines_) {
        const size_t found = line.type_row;
        if (!found) {
          line.quantity = line.income = line.deduction = TCurrency();
          continue;
        }
        const TWageType& wage = wage_types_[found - 1];
        if (wage.step != pass) continue;
        // Put off until a line needs it, so a paycheck without lines to calculate does not ask for
        // the UMA.
        if (!line_state) SetLineState();
        line_state = true;
        CalculateLine(line, wage);
        // Reported directly after its calculation, because the next line's formulas may read the
        // totals.
        ReportLine(line, wage);
      }
    }
    StoreLines();
    // The trailer and the placeholders follow the last pass, as the totals are not final before
    // it.
    WriteIniTrailer();
    FillIniPlaceholders();
    WriteIniEmail();

    const TDataset& e = GdatasetEmployee;
    // The notes are cut to the size set in kNotesSize; each adjusted line has added its figures to
    // them.
    std::string notes(MiddleCharacters(GVar_CalcNotes, 0, kNotesSize));
    TFieldValues values = std::move(imss_values_);
    // The wages used are stored with the totals, so the row keeps them when the employee's wages
    // change later.
    const TFieldValues totals = {{"Notes_Calc", Value(notes)},
                        {"Source_Text", Value(IniText())},
                        {"Total_Incomes_Tax", Value(GTotIngGra)},
                        {"Total_Incomes_Exempt", Value(GTotIngExe)},
                        {"Total_Salaries", Value(GTotSueldos)},
                        {"Total_Deductions", Value(GTotDed)},
                        {"Total_Others", Value(GTotIngOtro)},
                        {"Payroll_Wage", Value(Cur(e, "Payroll_Wage"))},
                        {"Payroll_Integrated_Daily_Wage", Value(Cur(e, "Payroll_Integrated_Daily_Wage"))},
                        {"Payroll_Base_Wage", Value(Cur(e, "Payroll_Base_Wage"))},
                        {"Status", Value(10)}};
    // Quotas and totals go into a single update of the employee's row.
    values.insert(values.end(), totals.begin(), totals.end());
    // With the lines at the COMMIT: the employee's unit is one round trip.
    statements::UpdateAtCommit(session(), "payroll_paychecks_employee", Str(GdatasetPaychecks_Employee, "Id"), values);
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    // The guard was destroyed before this point without its Commit, so none of the employee's
    // results are stored.
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

}  // namespace brulon
