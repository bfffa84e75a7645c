// Paychecks rebuilt from the payroll CFDIs stored in the company database:
// catalogues and employees brought up to date, one paycheck per pay period,
// each CFDI linked to its paycheck employee row; the journal request and the
// cost-center commands that go with them.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "payroll/payroll_lookup.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;

namespace {

constexpr std::string_view kTag = "TProcessPayroll CFDIs";

// The month's CFDIs not used for a paycheck yet; the month (a range of
// FechaFinalPago) and "*company_id*" travel as values.
#define BRULON_PENDING                                                                                       \
  " FROM *database*.electronic_invoice_nomina n WHERE n.Company = '*company_id*' AND n.SendToPayroll = 0 "   \
  "AND n.FechaFinalPago >= '*rangefrom*' AND n.FechaFinalPago < '*rangeto*'"

// Grouping by the date parts puts CFDIs of one period together whatever their times.
// MIN(FechaPago) picks one payment date for the group: CFDIs of 1 to 15 March paid on the 15th and
// the 18th give one row with the 15th. The order makes the paychecks of earlier periods come
// first.
constexpr std::string_view kSelectPeriods =
    "SELECT DATE(n.FechaInicialPago) AS Date_From, DATE(n.FechaFinalPago) AS Date_To, MIN(n.FechaPago) AS FechaPago"
    BRULON_PENDING " GROUP BY DATE(n.FechaInicialPago), DATE(n.FechaFinalPago) ORDER BY Date_From, Date_To";
// The order matters to Update_Payroll_Contacts: the earliest period fills an employee's empty
// fields, and the latest one leaves its wages.
constexpr std::string_view kSelectPendingReceivers =
    "SELECT n.*, e.Receptor_TaxId, e.Receptor_Name FROM *database*.electronic_invoice_nomina n "
    "LEFT JOIN *database*.electronic_invoice e ON e.Id = n.Electronic_Invoice_Id WHERE n.Company = '*company_id*' "
    "AND n.SendToPayroll = 0 AND n.FechaFinalPago >= '*rangefrom*' AND n.FechaFinalPago < '*rangeto*' "
    "ORDER BY n.FechaFinalPago, n.Id";
// The LEFT JOIN keeps a CFDI whose invoice row is missing, so it still gets an employee row;
// Invoice_Row_Id then tells that there is no invoice to link. The conditions on company, mark and
// dates must stay the same as in the lines, employees and mark statements below, or CFDIs would be
// marked as used without having been copied.
constexpr std::string_view kSelectPeriodCfdis =
    "SELECT n.*, e.Receptor_TaxId, e.Id AS Invoice_Row_Id FROM *database*.electronic_invoice_nomina n "
    "LEFT JOIN *database*.electronic_invoice e ON e.Id = n.Electronic_Invoice_Id WHERE n.Company = '*company_id*' "
    "AND n.SendToPayroll = 0 AND DATE(n.FechaInicialPago) = '*datefrom*' AND DATE(n.FechaFinalPago) = '*dateto*' "
    "ORDER BY n.Id";
constexpr std::string_view kSelectPeriodLines =
    "SELECT d.* FROM *database*.electronic_invoice_nomina_detail d WHERE d.Electronic_Invoice_Id IN ("
    "SELECT n.Electronic_Invoice_Id FROM *database*.electronic_invoice_nomina n WHERE n.Company = '*company_id*' "
    "AND n.SendToPayroll = 0 AND DATE(n.FechaInicialPago) = '*datefrom*' AND DATE(n.FechaFinalPago) = '*dateto*') "
    "ORDER BY d.Electronic_Invoice_Id, d.Id";
// The employees of the receivers of the month's pending CFDIs, by Id.
constexpr std::string_view kSelectMonthEmployees =
    "SELECT c.* FROM *database*.contacts_legal_entities c WHERE c.Company = '*company_id*' AND c.Tax_Id <> '' AND "
    "c.Tax_Id IN (SELECT e.Receptor_TaxId FROM *database*.electronic_invoice_nomina n JOIN *database*.electronic_invoice "
    "e ON e.Id = n.Electronic_Invoice_Id WHERE n.Company = '*company_id*' AND n.SendToPayroll = 0 AND "
    "n.FechaFinalPago >= '*rangefrom*' AND n.FechaFinalPago < '*rangeto*') ORDER BY c.Id";
// The columns read into TEmployeeRecord::fields. Each column that Update_Payroll_Contacts fills
// must be listed here: a column left out would look empty for a known employee, and its stored
// value would be overwritten.
constexpr const char* kEmployeeFields[] = {"Name", "First_Names", "Tax_Id", "Payroll_Employee",
                                           "Payroll_Social_Security", "Payroll_Period", "Payroll_Job_Title",
                                           "Payroll_Contract_Type", "Payroll_Working_Time", "Payroll_Department",
                                           "Payroll_Tax_Regime"};
// The first employee of each receiver of the period, by Id.
constexpr std::string_view kSelectPeriodEmployees =
    "SELECT c.Id, c.Tax_Id FROM *database*.contacts_legal_entities c WHERE c.Company = '*company_id*' AND c.Tax_Id IN ("
    "SELECT e.Receptor_TaxId FROM *database*.electronic_invoice_nomina n JOIN *database*.electronic_invoice e ON e.Id = "
    "n.Electronic_Invoice_Id WHERE n.Company = '*company_id*' AND n.SendToPayroll = 0 AND DATE(n.FechaInicialPago) = "
    "'*datefrom*' AND DATE(n.FechaFinalPago) = '*dateto*') ORDER BY c.Id";
// Takes the CFDIs out of every selection above that asks for SendToPayroll = 0, so it may run only
// after the period's rows are written.
constexpr std::string_view kMarkPeriodUsed =
    "UPDATE *database*.electronic_invoice_nomina n SET n.SendToPayroll = 1 WHERE n.Company = '*company_id*' AND "
    "n.SendToPayroll = 0 AND DATE(n.FechaInicialPago) = '*datefrom*' AND DATE(n.FechaFinalPago) = '*dateto*'";
constexpr std::string_view kSelectPaycheck = "SELECT * FROM *database*.payroll_paychecks_master WHERE Id = '*currentid*'";
// Here *currentid* carries the SAT type code, not a row Id. Should several wage types share IDT,
// code and type, the one with the lowest Id is used each time.
constexpr std::string_view kSelectWageType =
    "SELECT Id FROM *database*.payroll_wage_types WHERE IDT = '*idt*' AND Code = '*code*' AND Type = '*currentid*' "
    "AND Company = '*company_id*' ORDER BY Id LIMIT 1";
constexpr std::string_view kSelectConfig = "SELECT Config_File FROM *database*.legal_entities WHERE Id = '*currentid*'";
// One row is enough, as only its existence is tested. The LEFT JOIN also catches an employee row
// whose Employee_Id is empty or matches no contact.
constexpr std::string_view kSelectWithoutCostCenter =
    "SELECT pe.Id FROM *database*.payroll_paychecks_employee pe "
    "LEFT JOIN *database*.contacts_legal_entities c ON c.Id = pe.Employee_Id WHERE pe.Paycheck_Id = '*currentid*' "
    "AND (c.Id IS NULL OR c.Auxiliary_Cost_Center_Id IS NULL OR c.Auxiliary_Cost_Center_Id = '') LIMIT 1";
constexpr std::string_view kSelectPaycheckByNumber =
    "SELECT Id, Status FROM *database*.payroll_paychecks_master WHERE Number = '*currentid*' AND "
    "Company = '*company_id*'";
constexpr std::string_view kSelectDepartment =
    "SELECT Id FROM *database*.departments WHERE Id = '*currentid*' AND Company = '*company_id*'";
constexpr std::string_view kSelectCostCenter =
    "SELECT Id FROM *database*.cost_centers WHERE Id = '*currentid*' AND Company = '*company_id*'";
// Replaces the cost center of all employees of the department, including those that already have
// one.
constexpr std::string_view kUpdateCostCenter =
    "UPDATE *database*.contacts_legal_entities SET Auxiliary_Cost_Center_Id = '*costcenter*' "
    "WHERE Company = '*company_id*' AND Payroll_Department = '*department*'";
constexpr std::string_view kSelectMonthPaychecks =
    "SELECT Id FROM *database*.payroll_paychecks_master WHERE DateTime >= '*rangefrom*' AND DateTime < '*rangeto*' "
    "AND Status IN (70, 72) ORDER BY Number, Id";
// The CFDIs of the paycheck's company whose person, period and totals are
// those of an employee row, compared exactly.
constexpr std::string_view kSelectLinks =
    "SELECT DISTINCT pe.Id AS Employee_Row_Id, e.Id AS Invoice_Id FROM *database*.payroll_paychecks_master m "
    "JOIN *database*.payroll_paychecks_detail d ON d.Paycheck_Id = m.Id "
    "JOIN *database*.contacts_legal_entities c ON c.Id = d.Employee_Id "
    "JOIN *database*.payroll_paychecks_employee pe ON pe.Paycheck_Id = m.Id AND pe.Employee_Id = d.Employee_Id "
    "JOIN *database*.electronic_invoice_nomina n ON n.Receptor_Curp = c.Curp AND n.FechaInicialPago = m.Date_From "
    "AND n.FechaFinalPago = m.Date_To AND n.NumDiasPagados = m.Days AND n.TotalPercepciones = pe.Total_Salaries "
    "AND n.TotalDeducciones = pe.Total_Deductions "
    "JOIN *database*.electronic_invoice e ON e.Id = n.Electronic_Invoice_Id AND e.Company = m.Company "
    "WHERE m.Id = '*currentid*' ORDER BY pe.Id, e.Id";

constexpr std::string_view kParameterError = "Error: Parámetro(s} erróneos: ";

// The catalogues a month's CFDIs feed, as one table.
struct TCatalogue {
  std::string_view values;         // the distinct values (column "Value"), SQL after "SELECT"
  std::string_view table;          // the company catalogue
  std::string_view key;            // the column that holds the value
  std::string_view sat_table;      // the SAT catalogue of the description; empty: the value is the description
  // Set where the value is itself the description, so that CFDIs without a job title or department
  // do not add a nameless entry.
  bool skip_empty = false;
  std::string_view regime_column;  // also set to the value (tax regimes)
};

// The lines of one kind that belong to the month's pending CFDIs. `tipo` has to be a string
// literal, since it is joined to the SQL text when compiling. The subquery reuses the pending
// condition, so MonthParams serves these statements as well.
#define BRULON_DETAIL_OF_PENDING(tipo)                                                                       \
  " FROM *database*.electronic_invoice_nomina_detail d WHERE d.Tipo = '" tipo "' AND d.Company = '*company_id*' " \
  "AND d.Electronic_Invoice_Id IN (SELECT n.Electronic_Invoice_Id" BRULON_PENDING ")"

constexpr TCatalogue kPeriods{"n.Receptor_PeriodicidadPago AS Value" BRULON_PENDING " GROUP BY n.Receptor_PeriodicidadPago",
                              "payroll_periods", "SAT_PeriodicidadPago_Id", "sat_periodicidadpago", false, ""};
constexpr TCatalogue kContractTypes{"n.Receptor_TipoContrato AS Value" BRULON_PENDING " GROUP BY n.Receptor_TipoContrato",
                                    "payroll_contract_types", "SAT_TipoContrato_Id", "sat_tipocontrato", false, ""};
// Incapacities are lines of a CFDI, not fields of its receiver, so this catalogue reads the detail
// table.
constexpr TCatalogue kIncapacityTypes{
    "d.TipoPercepcionDeduccionOtroPago AS Value" BRULON_DETAIL_OF_PENDING("I") " GROUP BY d.TipoPercepcionDeduccionOtroPago",
    "payroll_incapacity_types", "SAT_TipoIncapacidad_Id", "sat_tipoincapacidad", false, ""};
constexpr TCatalogue kJobTitles{"n.Receptor_Puesto AS Value" BRULON_PENDING " GROUP BY n.Receptor_Puesto",
                                "payroll_job_titles", "Description", "", true, ""};
constexpr TCatalogue kDepartments{"n.Receptor_Departamento AS Value" BRULON_PENDING " GROUP BY n.Receptor_Departamento",
                                  "departments", "Description", "", true, ""};
constexpr TCatalogue kTaxRegimes{"n.Receptor_TipoRegimen AS Value" BRULON_PENDING " GROUP BY n.Receptor_TipoRegimen",
                                 "payroll_tax_regimes", "SAT_TipoRegimen_Id", "sat_tiporegimen", false, "Regime"};
constexpr TCatalogue kWorkingTime{"n.Receptor_TipoJornada AS Value" BRULON_PENDING " GROUP BY n.Receptor_TipoJornada",
                                  "payroll_working_time", "SAT_TipoJornada_Id", "sat_tipojornada", false, ""};

struct TWageTypePass {
  std::string_view tipo, idt, values;
};
// Each Tipo of a CFDI line has its own IDT in the wage types: P is IG, D is DG and O is IO.
// FillPayrollCheckDetail repeats this mapping when it looks the wage types up; the two must agree,
// or the paycheck lines would be written without a wage type.
constexpr TWageTypePass kWageTypePasses[] = {
    {"P", "IG", "d.TipoPercepcionDeduccionOtroPago AS Type, d.Concepto, d.Clave" BRULON_DETAIL_OF_PENDING("P")
                " GROUP BY d.TipoPercepcionDeduccionOtroPago, d.Concepto, d.Clave"},
    {"D", "DG", "d.TipoPercepcionDeduccionOtroPago AS Type, d.Concepto, d.Clave" BRULON_DETAIL_OF_PENDING("D")
                " GROUP BY d.TipoPercepcionDeduccionOtroPago, d.Concepto, d.Clave"},
    {"O", "IO", "d.TipoPercepcionDeduccionOtroPago AS Type, d.Concepto, d.Clave" BRULON_DETAIL_OF_PENDING("O")
                " GROUP BY d.TipoPercepcionDeduccionOtroPago, d.Concepto, d.Clave"},
};
#undef BRULON_DETAIL_OF_PENDING
#undef BRULON_PENDING

// The month as a range of the date column, which its index serves.
TSqlParams MonthParams(const std::string& year, const std::string& month, const std::string& company) {
  // Both texts go through the same conversion as in the request methods. The selections leave out
  // the upper end of the range, so the whole last day counts, at whatever time a CFDI ends.
  TSqlParams params =
      statements::DateRangeParams(statements::WholeNumberOrZero(year), statements::WholeNumberOrZero(month));
  params.push_back(statements::Param("company_id", company));
  return params;
}

// "2024-03-05", as the selections compare dates.
std::string IsoDate(TDateTime value) { return DateTimeToText(value).substr(0, 10); }

// "Año", "Mes" or "Año y Mes" for a year or month that is no integer (or 0).
std::string ParameterWord(int64_t year, int64_t month) {
  // The case of both being 0 has to come first, or the next test would name the year alone. Year 0
  // with month 3 gives "Año"; an empty answer lets the request go on.
  if (year == 0 && month == 0) return "Año y Mes";
  if (year == 0) return "Año";
  if (month == 0) return "Mes";
  return "";
}

// Adds to one company catalogue the values that the month's CFDIs use and the catalogue lacks.
// Entries that exist are left as they are, so a description edited by hand survives and a repeated
// request adds nothing twice.
void AddCatalogueEntries(TZRKUserSession& db, const TCatalogue& catalogue, const std::string& year,
                         const std::string& month, const std::string& company) {
  TQuery values("GdatasetExecute");
  statements::Open(db, values, "SELECT " + std::string(catalogue.values), kTag, "", MonthParams(year, month, company));
  // The selection groups by the value, so each one comes once and the loop does not depend on the
  // lookup seeing the rows it has just inserted.
  TPayrollIdLookup existing(db, std::string(catalogue.table), std::string(catalogue.key), company);
  for (values.First(); !values.Eof(); values.Next()) {
    const std::string value = values.AsString("Value");
    if (catalogue.skip_empty && value.empty()) continue;
    if (!existing.Find(value).empty()) continue;
    TFieldValues row = {{"Id", Value(db.NewId10())}, {"Company", Value(company)},
                        {std::string(catalogue.key), Value(value)}};
    // A code the SAT catalogue does not know is still added, with an empty description, because
    // the employees need an Id to refer to.
    if (!catalogue.sat_table.empty()) {
      TQuery sat("GdatasetExecute");
      statements::Open(db, sat,
                       "SELECT Descripcion FROM *globaldatabase*." + std::string(catalogue.sat_table) +
                           " WHERE Id = '*currentid*'",
                       kTag, value);
      row.emplace_back("Description", Value(sat.IsEmpty() ? std::string() : sat.AsString("Descripcion")));
    }
    if (!catalogue.regime_column.empty()) row.emplace_back(std::string(catalogue.regime_column), Value(value));
    if (catalogue.table == "payroll_incapacity_types") row.emplace_back("Type", Value(""));
    statements::Insert(db, catalogue.table, row);
  }
}

// The rows are filled by position in FillPayrollCheckDetail, so a change of order or number here
// needs the same change there. Paycheck_Number receives the running number of the employee within
// the paycheck, not the paycheck's own Number.
const std::vector<std::string> kEmployeeRowColumns = {
    "Id", "Company", "Paycheck_Id", "Paycheck_Number", "Employee_Id", "Payroll_Wage", "Payroll_Integrated_Daily_Wage",
    "Payroll_Base_Wage", "Total_Incomes_Tax", "Total_Incomes_Exempt", "Total_Salaries", "Total_Deductions",
    "Total_Others", "Status"};
// Also filled by position; the last four columns take the taxed, exempt, deduction and other
// payment amounts of a CFDI line.
const std::vector<std::string> kDetailColumns = {"Id", "Company", "Paycheck_Id", "Line", "Employee_Id", "Wage_Type_Id",
                                                 "Income", "Income_Exempt", "Deduction", "Other_Payments"};

}  // namespace

// Reads one yes/no setting of a company. Only the exact text "true" switches it on; a missing key
// counts as "false". The call also leaves the session holding that company's configuration.
bool TProcessPayroll::CompanySwitch(const std::string& Company, std::string_view Key) {
  TZRKUserSession& db = session();
  TQuery config("GdatasetEmisor");
  statements::Open(db, config, kSelectConfig, kTag, Company);
  // ParametersEntityRead takes no company, so the configuration must be set first. For a company
  // without a row an empty text is set, rather than reading the key from whatever was set before.
  db.ParametersEntitySet(config.IsEmpty() ? std::string() : config.AsString("Config_File"));
  return db.ParametersEntityRead("processPayroll", Key, "false") == "true";
}

// Answers "OK" or a text starting with "Error: "; standard exceptions of any step end up in that
// text too. The steps pass no data to each other except through the tables, and each selects the
// month's CFDIs again.
std::string TProcessPayroll::Execute_CreatePayRollFromCFDIs(const std::string& AProcess_Id) {
  TZRKUserSession& db = session();
  try {
    TQuery process("GdatasetExecute");
    if (!statements::ReadProcessRow(db, process, AProcess_Id, kTag)) return "Error: No recs";
    const int64_t year = statements::WholeNumberOrZero(process.AsString("Parameters_1"));
    const int64_t month = statements::WholeNumberOrZero(process.AsString("Parameters_2"));
    const std::string word = ParameterWord(year, month);
    if (!word.empty()) return std::string(kParameterError) + word;
    const std::string y = std::to_string(year), m = std::to_string(month), company = process.AsString("Company");
    // The order counts. The catalogues come first because the contacts and the paycheck lines look
    // up their Ids; the contacts come before the paychecks, which find employees by RFC.
    // FillPayrollCheckMaster must be last, since it marks the CFDIs as used and the other steps
    // would no longer see them.
    Update_Payroll_Periods(y, m, company);
    Update_Payroll_Contract_Types(y, m, company);
    Update_Payroll_Incapacity_Types(y, m, company);
    Update_Payroll_Job_Titles(y, m, company);
    Update_Payroll_Departments(y, m, company);
    Update_Payroll_Tax_Regimes(y, m, company);
    Update_Payroll_Working_Time(y, m, company);
    Update_Payroll_Wage_Types(y, m, company);
    Update_Payroll_Contacts(y, m, company);
    FillPayrollCheckMaster(y, m, company);
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

void TProcessPayroll::Update_Payroll_Periods(const std::string& AYear, const std::string& AMonth,
                                             const std::string& ACompany) {
  AddCatalogueEntries(session(), kPeriods, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Contract_Types(const std::string& AYear, const std::string& AMonth,
                                                    const std::string& ACompany) {
  AddCatalogueEntries(session(), kContractTypes, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Incapacity_Types(const std::string& AYear, const std::string& AMonth,
                                                      const std::string& ACompany) {
  AddCatalogueEntries(session(), kIncapacityTypes, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Job_Titles(const std::string& AYear, const std::string& AMonth,
                                                const std::string& ACompany) {
  AddCatalogueEntries(session(), kJobTitles, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Departments(const std::string& AYear, const std::string& AMonth,
                                                 const std::string& ACompany) {
  AddCatalogueEntries(session(), kDepartments, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Tax_Regimes(const std::string& AYear, const std::string& AMonth,
                                                 const std::string& ACompany) {
  AddCatalogueEntries(session(), kTaxRegimes, AYear, AMonth, ACompany);
}
void TProcessPayroll::Update_Payroll_Working_Time(const std::string& AYear, const std::string& AMonth,
                                                  const std::string& ACompany) {
  AddCatalogueEntries(session(), kWorkingTime, AYear, AMonth, ACompany);
}

// A wage type is identified by IDT, type and code within the company; Concepto only gives the
// description of a new one.
void TProcessPayroll::Update_Payroll_Wage_Types(const std::string& AYear, const std::string& AMonth,
                                                const std::string& ACompany) {
  TZRKUserSession& db = session();
  for (const TWageTypePass& pass : kWageTypePasses) {
    TQuery values("GdatasetExecute");
    statements::Open(db, values, "SELECT " + std::string(pass.values), kTag, "", MonthParams(AYear, AMonth, ACompany));
    for (values.First(); !values.Eof(); values.Next()) {
      const std::string type = values.AsString("Type"), code = values.AsString("Clave");
      // The table is asked for every row, since the selection also groups by Concepto. Code 001
      // with the texts "Sueldo" and "Sueldo quincenal" comes twice: the first row inserts the wage
      // type, and the second must find it.
      TQuery existing("GdatasetWageTypes");
      statements::Open(db, existing, kSelectWageType, kTag, type,
                       {statements::Param("idt", pass.idt), statements::Param("code", code),
                        statements::Param("company_id", ACompany)});
      if (!existing.IsEmpty()) continue;
      statements::Insert(db, "payroll_wage_types",
                         {{"Id", Value(db.NewId10())}, {"Company", Value(ACompany)}, {"IDT", Value(pass.idt)},
                          {"Code", Value(code)}, {"Description", Value(values.AsString("Concepto"))},
                          {"Type", Value(type)}});
    }
  }
}

// Brings the employees up to date with the month's CFDIs in three passes: the known employees are
// read, the CFDIs are applied to them in memory, and the changes are written in groups. Texts only
// fill empty fields, while wages, if the company wants them, are replaced.
void TProcessPayroll::Update_Payroll_Contacts(const std::string& AYear, const std::string& AMonth,
                                              const std::string& ACompany) {
  TZRKUserSession& db = session();
  const bool wages = CompanySwitch(ACompany, "UpdateWagesFromCFDIs");
  TQuery cfdis("GdatasetExecute");
  statements::Open(db, cfdis, kSelectPendingReceivers, kTag, "", MonthParams(AYear, AMonth, ACompany));
  TPayrollIdLookup periods(db, "payroll_periods", "SAT_PeriodicidadPago_Id", ACompany);
  TPayrollIdLookup job_titles(db, "payroll_job_titles", "Description", ACompany);
  TPayrollIdLookup contract_types(db, "payroll_contract_types", "SAT_TipoContrato_Id", ACompany);
  TPayrollIdLookup working_time(db, "payroll_working_time", "SAT_TipoJornada_Id", ACompany);
  TPayrollIdLookup departments(db, "departments", "Description", ACompany);
  TPayrollIdLookup tax_regimes(db, "payroll_tax_regimes", "SAT_TipoRegimen_Id", ACompany);
  // The month's receivers that are employees already, read once; every
  // employee is written once at the end with what its CFDIs gave it, so
  // that later CFDIs see the fields the earlier ones filled.
  struct TEmployeeRecord {
    std::string id;
    bool is_new = false;
    std::map<std::string, std::string> fields;  // the stored texts as they will be
    // Only the columns to be written. The map keeps them sorted by name, so two employees with the
    // same changes give the same column list, whatever order the changes came in.
    std::map<std::string, Value> changes;
  };
  std::vector<TEmployeeRecord> records;
  // Holds positions in `records`, not pointers, because the vector may move its elements as it
  // grows.
  std::map<std::string, size_t> record_of;  // by RFC
  TQuery known("GdatasetEmployees_All");
  statements::Open(db, known, kSelectMonthEmployees, kTag, "", MonthParams(AYear, AMonth, ACompany));
  for (known.First(); !known.Eof(); known.Next()) {
    const std::string key = Upper(known.AsString("Tax_Id"));  // as the collation compares
    if (record_of.count(key)) continue;                       // the first by Id
    TEmployeeRecord record;
    record.id = known.AsString("Id");
    for (const char* column : kEmployeeFields) record.fields[column] = known.AsString(column);
    // The size before push_back is the position the record is about to get, so these two lines
    // must stay in this order.
    record_of.emplace(key, records.size());
    records.push_back(std::move(record));
  }
  for (cfdis.First(); !cfdis.Eof(); cfdis.Next()) {
    const std::string tax_id = cfdis.AsString("Receptor_TaxId");
    // Without the receiver's RFC no employee can be told apart: an empty
    // Tax_Id would match every contact that has none.
    if (tax_id.empty()) continue;
    const std::string name = cfdis.AsString("Receptor_Name");
    // An Id is empty when the catalogue has no entry for the value, for instance a CFDI without a
    // job title; such columns are left out below.
    const std::pair<std::string, std::string> catalogue_ids[] = {
        {"Payroll_Period", periods.Find(cfdis.AsString("Receptor_PeriodicidadPago"))},
        {"Payroll_Job_Title", job_titles.Find(cfdis.AsString("Receptor_Puesto"))},
        {"Payroll_Contract_Type", contract_types.Find(cfdis.AsString("Receptor_TipoContrato"))},
        {"Payroll_Working_Time", working_time.Find(cfdis.AsString("Receptor_TipoJornada"))},
        {"Payroll_Department", departments.Find(cfdis.AsString("Receptor_Departamento"))},
        {"Payroll_Tax_Regime", tax_regimes.Find(cfdis.AsString("Receptor_TipoRegimen"))}};
    // A CFDI carries the receiver's name as one text, so both name columns get the whole of it.
    const std::pair<std::string, std::string> own_fields[] = {
        {"Name", name},
        {"First_Names", name},
        {"Tax_Id", tax_id},
        {"Payroll_Employee", cfdis.AsString("Receptor_NumEmpleado")},
        {"Payroll_Social_Security", cfdis.AsString("Receptor_NumSeguridadSocial")}};
    auto at = record_of.find(Upper(tax_id));
    // The new employee is entered under its RFC at once. With two CFDIs in the month, the second
    // finds this record; otherwise the same person would be inserted twice under different Ids.
    if (at == record_of.end()) {
      TEmployeeRecord record;
      record.id = db.NewId10();
      record.is_new = true;
      // These three columns are written for new employees only; a known contact keeps its own Curp
      // and role.
      record.changes = {{"Curp", Value(cfdis.AsString("Receptor_Curp"))}, {"Role_Employee", Value(1)},
                        {"Company", Value(ACompany)}};
      at = record_of.emplace(Upper(tax_id), records.size()).first;
      records.push_back(std::move(record));
    }
    // Taken after the push_back above, which could have left an earlier reference dangling.
    TEmployeeRecord& employee = records[at->second];
    // The first text that is not empty wins. If the stored employee number is empty and three
    // CFDIs bring "", "17" and "18", the field ends as "17". A stored text is kept even when the
    // CFDIs differ from it.
    auto fill = [&](const std::string& column, const std::string& value) {
      std::string& stored = employee.fields[column];
      if (!stored.empty()) return;
      stored = value;
      employee.changes[column] = Value(value);
    };
    for (const auto& [column, value] : own_fields) fill(column, value);
    for (const auto& [column, id] : catalogue_ids)
      if (!id.empty()) fill(column, id);
    // Unlike the texts, the wages are overwritten by each CFDI, stored values included. As the
    // CFDIs come by end of period, the latest one stays: 500 for the first half of the month and
    // 520 for the second leave 520.
    if (wages) {
      employee.changes["Payroll_Integrated_Daily_Wage"] = Value(Cur(cfdis, "Receptor_SalarioDiarioIntegrado"));
      employee.changes["Payroll_Base_Wage"] = Value(Cur(cfdis, "Receptor_SalarioBaseCotApor"));
    }
  }
  // Employees with the same changed columns go in one multi-row statement:
  // a new one is inserted, a known one gets only those columns.
  std::map<std::vector<std::string>, TTableRows> groups;
  // The column list is the key of a group, since one multi-row statement has a single list. Two
  // known employees who both lack only a department share a statement for Id and
  // Payroll_Department; a third who lacks only a job title gets another. Joining them would write
  // values over columns that had not changed.
  for (const TEmployeeRecord& employee : records) {
    if (employee.changes.empty()) continue;
    std::vector<std::string> columns = {"Id"};
    for (const auto& change : employee.changes) columns.push_back(change.first);
    auto group = groups.find(columns);
    if (group == groups.end()) group = groups.emplace(columns, TTableRows("contacts_legal_entities", columns)).first;
    std::vector<Value>& row = group->second.Append();
    row[0] = Value(employee.id);
    // Position 0 is the Id. The loop walks the same sorted map that gave the columns, so each
    // value lands under its own column.
    size_t i = 1;
    for (const auto& change : employee.changes) row[i++] = change.second;
  }
  for (const auto& [columns, rows] : groups) {
    // Everything but the Id is updated when the row exists already.
    const std::vector<std::string> updated(columns.begin() + 1, columns.end());
    const std::string written = rows.InsertOrUpdate(db, db.EntityDatabase(), updated);
    // A failed write is reported as a text, not as an exception; throwing here stops the request
    // before any paycheck is made.
    if (!IsOkResult(written)) throw std::runtime_error(written);
  }
}

// Makes one paycheck for each pay period that ends in the month. Should a period fail, the
// exception ends the loop; the periods committed before it stay, and since their CFDIs are marked,
// a repeated request goes on with the remaining ones.
void TProcessPayroll::FillPayrollCheckMaster(const std::string& AYear, const std::string& AMonth,
                                             const std::string& ACompany) {
  TZRKUserSession& db = session();
  TQuery periods("GdatasetPaychecksMasterBulk");
  statements::Open(db, periods, kSelectPeriods, kTag, "", MonthParams(AYear, AMonth, ACompany));
  const bool validate = CompanySwitch(ACompany, "ValidateEmployeeCostCenter");
  for (periods.First(); !periods.Eof(); periods.Next()) {
    // A pay period is one unit: its number, paycheck, rows and the CFDIs' marks.
    TTransactionGuard unit(db);
    const int64_t number = TakeNextNumber(db, "next_numbers", "Payroll_Paychecks", ACompany);
    const std::string master_id = db.NewId10();
    // The payment date also becomes DateTime, by which Execute_LinkPayRollToCFDIs selects its
    // month: a period that ends on 31 March and is paid on 2 April is found there under April.
    const Value paid = Value::DateTime(Date(periods, "FechaPago"));
    statements::Insert(db, "payroll_paychecks_master",
                       {{"Id", Value(master_id)},
                        {"Company", Value(ACompany)},
                        {"Number", Value(number)},
                        {"DateTime", paid},
                        {"Date_Payment", paid},
                        {"Date_From", Value::DateTime(Date(periods, "Date_From"))},
                        {"Date_To", Value::DateTime(Date(periods, "Date_To"))},
                        {"Days", Value(0)},
                        {"Status", Value(71)}});
    // Reads the paycheck inserted above back by its Id, so the insert has to come first. The cost
    // center check follows it because it looks at the employee rows written here.
    FillPayrollCheckDetail(master_id);
    if (validate) ValidateEmployeeCostCenter(master_id);
    unit.Commit();
  }
}

// Copies the CFDIs of the paycheck's period into it: one employee row for each CFDI, one detail
// row for each of its lines, and a link from the invoice to the employee row. Everything is
// gathered in memory and written at the end. It opens no transaction of its own;
// FillPayrollCheckMaster holds the one that keeps rows and marks together.
void TProcessPayroll::FillPayrollCheckDetail(const std::string& APayrollCheckMaster_Id) {
  TZRKUserSession& db = session();
  TQuery master("GdatasetPaychecks_Master");
  statements::Open(db, master, kSelectPaycheck, kTag, APayrollCheckMaster_Id);
  if (master.IsEmpty()) throw std::runtime_error("no paycheck " + APayrollCheckMaster_Id);
  const std::string company = master.AsString("Company");
  // Text without a time, because the selections compare it with DATE(...). The same parameters go
  // to all the period's statements, so they agree on which CFDIs are meant.
  const TSqlParams period = {statements::Param("company_id", company),
                             statements::Param("datefrom", IsoDate(Date(master, "Date_From"))),
                             statements::Param("dateto", IsoDate(Date(master, "Date_To")))};
  TQuery cfdis("GdatasetPayroll");
  statements::Open(db, cfdis, kSelectPeriodCfdis, kTag, "", period);
  TQuery lines("GdatasetPaychecks_Detail");
  statements::Open(db, lines, kSelectPeriodLines, kTag, "", period);
  // Entries with an equal key keep the order in which they were added, so the lines of a CFDI stay
  // ordered by Id and are numbered that way.
  std::multimap<std::string, size_t> lines_of;  // the rows of each CFDI's lines, in order
  for (size_t i = 0; i < lines.RecordCount(); ++i)
    lines_of.emplace(NoNullString(lines.ValueAt(i, "Electronic_Invoice_Id")), i);

  // The period's employees and wage types are read once; its rows are
  // written with multi-row statements, since a month holds thousands.
  std::map<std::string, std::string> employees;  // by RFC
  TQuery known("GdatasetEmployees_All");
  // Ordered by Id, and emplace does not replace a key: of two contacts with the same RFC the lower
  // Id is used, as in Update_Payroll_Contacts.
  statements::Open(db, known, kSelectPeriodEmployees, kTag, "", period);
  // RFCs compare as the database's collation does, without regard to case.
  for (known.First(); !known.Eof(); known.Next()) employees.emplace(Upper(known.AsString("Tax_Id")), known.AsString("Id"));
  // Wage types that were not found are kept too, as empty Ids, so that each combination is asked
  // of the database once only.
  std::map<std::string, std::string> wage_types;  // by IDT, type and code
  TTableRows employee_rows("payroll_paychecks_employee", kEmployeeRowColumns);
  TTableRows detail_rows("payroll_paychecks_detail", kDetailColumns);
  // Only rows that exist are added, so InsertOrUpdate changes their Source_Id and creates no
  // invoice.
  TTableRows links("electronic_invoice", {"Id", "Source_Id"});
  // Counts from 1 within the paycheck, as line_number does within each CFDI.
  int64_t employee_number = 0;
  for (cfdis.First(); !cfdis.Eof(); cfdis.Next()) {
    // A receiver without a matching contact gets an empty Employee_Id. The row is still written,
    // so the paycheck's amounts are complete, and the cost center check reports such a row as
    // lacking one.
    const auto found_employee = employees.find(Upper(cfdis.AsString("Receptor_TaxId")));
    const std::string employee_id = found_employee == employees.end() ? std::string() : found_employee->second;
    // Made before the row is written, because the invoice link needs the same Id.
    const std::string row_id = db.NewId10();
    employee_rows.Append() = {Value(row_id),
                              Value(company),
                              Value(APayrollCheckMaster_Id),
                              Value(++employee_number),
                              Value(employee_id),
                              Value(TCurrency()),
                              Value(Cur(cfdis, "Receptor_SalarioDiarioIntegrado")),
                              Value(Cur(cfdis, "Receptor_SalarioBaseCotApor")),
                              Value(Cur(cfdis, "Percepciones_TotalGravado")),
                              Value(Cur(cfdis, "Percepciones_TotalExento")),
                              Value(Cur(cfdis, "TotalPercepciones")),
                              Value(Cur(cfdis, "TotalDeducciones")),
                              Value(Cur(cfdis, "TotalOtrosPagos")),
                              Value(70)};
    const std::string invoice_id = cfdis.AsString("Electronic_Invoice_Id");
    // Only an invoice row that exists is pointed at its employee row.
    if (!cfdis.AsString("Invoice_Row_Id").empty()) links.Append() = {Value(invoice_id), Value(row_id)};

    int64_t line_number = 0;
    auto [first, last] = lines_of.equal_range(invoice_id);
    for (auto it = first; it != last; ++it) {
      // Record numbers start at 1, the stored positions at 0: position 0 is record 1.
      lines.SetRecNo(it->second + 1);
      const std::string tipo = lines.AsString("Tipo");
      // Any other Tipo, such as the "I" of incapacities, has no wage type; its line is written
      // with an empty Wage_Type_Id and no lookup is made.
      const std::string_view idt = tipo == "P" ? "IG" : tipo == "D" ? "DG" : tipo == "O" ? "IO" : "";
      std::string wage_type;
      if (!idt.empty()) {
        const std::string type = lines.AsString("TipoPercepcionDeduccionOtroPago"), code = lines.AsString("Clave");
        // The separator keeps the parts apart: without it, type "1" with code "23" and type "12"
        // with code "3" would give the same key and share a wage type.
        const std::string key = std::string(idt) + '\x1f' + type + '\x1f' + code;
        auto found = wage_types.find(key);
        if (found == wage_types.end()) {
          TQuery wage("GdatasetWageTypes");
          statements::Open(db, wage, kSelectWageType, kTag, type,
                           {statements::Param("idt", idt), statements::Param("code", code),
                            statements::Param("company_id", company)});
          found = wage_types.emplace(key, wage.IsEmpty() ? std::string() : wage.AsString("Id")).first;
        }
        wage_type = found->second;
      }
      detail_rows.Append() = {Value(db.NewId10()),
                              Value(company),
                              Value(APayrollCheckMaster_Id),
                              Value(++line_number),
                              Value(employee_id),
                              Value(wage_type),
                              Value(Cur(lines, "ImporteGravado")),
                              Value(Cur(lines, "ImporteExento")),
                              Value(Cur(lines, "ImporteDeduccion")),
                              Value(Cur(lines, "ImporteOtroPago"))};
    }
  }
  // An error text is turned into an exception, which leaves FillPayrollCheckMaster before its
  // Commit and before the CFDIs are marked.
  for (const TTableRows* rows : {&employee_rows, &detail_rows}) {
    const std::string inserted = rows->Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
  }
  const std::string linked = links.InsertOrUpdate(db, db.EntityDatabase(), {"Source_Id"});
  if (!IsOkResult(linked)) throw std::runtime_error(linked);
  // The same selection as the CFDIs above, inside the same transaction.
  statements::Exec(db, kMarkPeriodUsed, period);
}

// Only lowers the status to 70; it does not raise it again when nothing is missing. A caller that
// checks a paycheck anew must set 71 first, as CreatePayRollJournals does. One employee without a
// cost center is enough to hold back the whole paycheck.
void TProcessPayroll::ValidateEmployeeCostCenter(const std::string& APayRollMasterId) {
  TZRKUserSession& db = session();
  TQuery missing("GdatasetExecute");
  statements::Open(db, missing, kSelectWithoutCostCenter, kTag, APayRollMasterId);
  if (!missing.IsEmpty()) statements::Update(db, "payroll_paychecks_master", APayRollMasterId, {{"Status", Value(70)}});
}

// Prepares a paycheck for its journals but books none here: it leaves the status at 71, or at 70
// with an error when the company checks cost centers and one is missing.
std::string TProcessPayroll::CreatePayRollJournals(const std::string& AProcess_Id) {
  TZRKUserSession& db = session();
  try {
    TQuery process("GdatasetExecute");
    if (!statements::ReadProcessRow(db, process, AProcess_Id, kTag)) return "Error: No recs";
    const std::string number = process.AsString("Parameters_1"), company = process.AsString("Company");
    TQuery paychecks("GdatasetPaychecks_Master");
    statements::Open(db, paychecks, kSelectPaycheckByNumber, kTag,
                     std::to_string(statements::WholeNumberOrZero(number)), {statements::Param("company_id", company)});
    // Without exactly one paycheck of that number in the company there is no telling which is
    // meant, so none and several are both refused, with the count in the message.
    if (paychecks.RecordCount() != 1)
      return "Error: " + std::to_string(paychecks.RecordCount()) + " nóminas con el número " + number;
    const std::string id = paychecks.AsString("Id");
    // Journals booked (72) or reversed (75) are never booked again: a
    // repeated request, or the retry of one whose row could not be ended.
    const int64_t status = Int(paychecks, "Status");
    if (status == 72 || status == 75)
      return "Error: La nómina " + number + " ya tiene pólizas (Status " + std::to_string(status) + ")";
    TTransactionGuard unit(db);
    // Set before the check, which can only lower it. A paycheck left at 70 whose employees have
    // since been given cost centers thus becomes 71 and stays there.
    statements::Update(db, "payroll_paychecks_master", id, {{"Status", Value(71)}});
    if (CompanySwitch(company, "ValidateEmployeeCostCenter")) ValidateEmployeeCostCenter(id);
    TQuery master("GdatasetPaychecks_Master");
    // The check returns nothing, so its outcome is read from the row again, within the same
    // transaction.
    statements::Open(db, master, kSelectPaycheck, kTag, id);
    // Committed before the status is judged, so that the 70 remains stored even though the request
    // answers with an error.
    unit.Commit();
    if (Int(master, "Status") == 70) return "Error: Actualizar Centro de Costos de los empleados";
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

// Gives all employees of a department the same cost center. Both Ids must exist in the company of
// the request; otherwise nothing is written.
std::string TProcessPayroll::UpdateEmployeeCostCenter(const std::string& AProcess_Id) {
  TZRKUserSession& db = session();
  try {
    TQuery process("GdatasetExecute");
    if (!statements::ReadProcessRow(db, process, AProcess_Id, kTag)) return "Error: No recs";
    const std::string company = process.AsString("Company");
    const std::string department = process.AsString("Parameters_1"), cost_center = process.AsString("Parameters_2");
    const TSqlParams of_company = {statements::Param("company_id", company)};
    std::string result = "OK";
    TQuery found("GdatasetExecute");
    statements::Open(db, found, kSelectDepartment, kTag, department, of_company);
    if (found.IsEmpty()) result = "Error: Id del departamento no existe (Parámetro 1)";
    statements::Open(db, found, kSelectCostCenter, kTag, cost_center, of_company);
    // The first error does not end the checks, so that one answer can name both parameters. With
    // both wrong, the second text is joined to the first with a comma.
    if (found.IsEmpty())
      result = result == "OK" ? "Error: Id del centro de costos no existe (Parámetro 2)"
                              : result + ", Id del centro de costos no existe (Parámetro 2)";
    if (result != "OK") return result;
    statements::Exec(db, kUpdateCostCenter,
                     {statements::Param("company_id", company), statements::Param("department", department),
                      statements::Param("costcenter", cost_center)});
    return result;
  } catch (const std::exception& error) {
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

// Links the invoices of the month's paychecks that stand at 70 or 72. There is no try block here
// as in the other requests, so a database failure reaches the caller as an exception.
std::string TProcessPayroll::Execute_LinkPayRollToCFDIs(const std::string& AProcess_Id) {
  TZRKUserSession& db = session();
  TQuery process("GdatasetExecute");
  if (!statements::ReadProcessRow(db, process, AProcess_Id, kTag)) return "Error: No recs";
  const int64_t year = statements::WholeNumberOrZero(process.AsString("Parameters_1"));
  const int64_t month = statements::WholeNumberOrZero(process.AsString("Parameters_2"));
  const std::string word = ParameterWord(year, month);
  if (!word.empty()) return std::string(kParameterError) + word;
  TQuery paychecks("GdatasetPaychecksMasterBulk");
  statements::Open(db, paychecks, kSelectMonthPaychecks, kTag, "", statements::DateRangeParams(year, month));
  // Each paycheck is linked in a transaction of its own; a failure in a later one does not undo
  // those before it.
  for (paychecks.First(); !paychecks.Eof(); paychecks.Next()) LinkEInvoice(paychecks.AsString("Id"));
  return "OK";
}

// Points each matching invoice at its employee row by writing the row's Id to Source_Id. Running
// it again on unchanged data writes the same values.
void TProcessPayroll::LinkEInvoice(const std::string& APayrollCheckMaster_Id) {
  TZRKUserSession& db = session();
  TQuery pairs("GdatasetEInvoices");
  statements::Open(db, pairs, kSelectLinks, kTag, APayrollCheckMaster_Id);
  TTransactionGuard unit(db);
  // The pairs come by employee row and then by invoice. If an invoice matches two rows, the second
  // update replaces the first and the higher row Id stays; if a row matches two invoices, both
  // point at it.
  for (pairs.First(); !pairs.Eof(); pairs.Next())
    statements::Update(db, "electronic_invoice", pairs.AsString("Invoice_Id"),
                       {{"Source_Id", Value(pairs.AsString("Employee_Row_Id"))}});
  unit.Commit();
}

}  // namespace brulon
