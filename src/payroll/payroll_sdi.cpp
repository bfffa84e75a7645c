// Integrated daily wage by seniority and the severance settlement.
#include <cmath>
#include <stdexcept>

#include "base/date_utils.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;

namespace {

constexpr std::string_view kTag = "processPayroll";

constexpr std::string_view kSelectContact = "SELECT * FROM *database*.contacts_legal_entities WHERE Id='*currentid*'";
// Both ends of a seniority range are inclusive. If ranges overlap, the one that begins lowest
// comes first, and the callers read just that row.
constexpr std::string_view kSelectPlanRow =
    "SELECT d.* FROM *database*.payroll_benefits_master m JOIN *database*.payroll_benefits_detail d "
    "ON d.Payroll_Benefit_Master = m.Id WHERE m.Id='*currentid*' AND d.Begin_Years_Old <= *years* "
    "AND d.End_Years_Old >= *years* ORDER BY d.Begin_Years_Old, d.Id";
constexpr std::string_view kSelectProcess = "SELECT * FROM *database*.process WHERE Id='*currentid*'";
constexpr std::string_view kSelectEmployees =
    "SELECT Id FROM *database*.contacts_legal_entities WHERE Company='*currentid*' AND Role_Employee = 1 ORDER BY Id";
constexpr std::string_view kSelectSettlementRow =
    "SELECT * FROM *database*.payroll_settlements_detail WHERE Id='*currentid*'";
constexpr std::string_view kSelectSettlement =
    "SELECT * FROM *database*.payroll_settlements_master WHERE Id='*currentid*'";

void OpenChecked(TZRKUserSession& session, TDataset& dataset, std::string_view sql, std::string_view id,
                 const TSqlParams& extra = {}) {
  statements::Open(session, dataset, sql, kTag, id, extra);
}

// Raw amounts count ten-thousandths: 365 becomes 3650000.
TCurrency Whole(int64_t value) { return TCurrency::FromRaw(value * 10000); }

}  // namespace

// Someone in the first year has zero full years but is treated as having one, so that a benefit
// plan starting at year 1 still matches.
int TProcessPayroll::Calc_Year_Old(TDateTime Start_Date, TDateTime Finish_Date) const {
  const int years = YearsBetween(Finish_Date, Start_Date);
  return years == 0 ? 1 : years;
}

// The text returned is empty on each path, so it does not tell whether anything changed. An
// employee that is not found, or a plan with no row for the seniority, leaves the data as it was.
std::string TProcessPayroll::Calc_SDI(const std::string& Contact_Id, TDateTime Finish_Date) {
  TZRKUserSession& db = session();
  TQuery employee("GdatasetEmployee");
  OpenChecked(db, employee, kSelectContact, Contact_Id);
  if (employee.RecordCount() != 1) return "";
  const int years = Calc_Year_Old(Date(employee, "Payroll_Date_Start"), Finish_Date);
  TQuery plan("GdatasetExecute");
  OpenChecked(db, plan, kSelectPlanRow, Str(employee, "Payroll_Benefit_Type"),
              {statements::Param("years", std::to_string(years))});
  if (plan.IsEmpty()) return "";
  const TCurrency factor = Cur(plan, "Factor");
  const TCurrency wage = Cur(employee, "Payroll_Wage");
  // Taken before the update below, because the history row records the integrated wage being
  // replaced, not the new one.
  const TCurrency old_sdi = Cur(employee, "Payroll_Integrated_Daily_Wage");
  // A daily wage of 500 with a factor of 1.0493 gives 524.65.
  const TCurrency sdi = wage * factor;
  // The new wage and its history row stand or fall together.
  TTransactionGuard unit(db);
  statements::Update(db, "contacts_legal_entities", Contact_Id, {{"Payroll_Integrated_Daily_Wage", Value(sdi)}});
  statements::Insert(db, "payroll_history_wage",
                     {{"Id", Value(db.NewId10())},
                      {"Employee_Id", Value(Contact_Id)},
                      {"Payroll_Wage", Value(wage)},
                      {"Payroll_Base_Wage", Value(Cur(employee, "Payroll_Base_Wage"))},
                      {"Payroll_Integrated_Daily_Wage", Value(old_sdi)},
                      {"Payroll_Date_Change_Wage", Value::DateTime(std::floor(Finish_Date))},
                      {"Company", Value(Str(employee, "Company"))}});
  unit.Commit();
  return "";
}

std::string TProcessPayroll::Execute_Bulk_Employee_SDI(const std::string& Process_Id) {
  TZRKUserSession& db = session();
  TQuery process("GdatasetExecute");
  OpenChecked(db, process, kSelectProcess, Process_Id);
  if (process.IsEmpty()) return "Error: No existe el proceso " + Process_Id;
  const std::string text = Str(process, "Parameters_1");
  const std::optional<TDateTime> date = YYYYMMDDToDate(text);
  // A date of zero is refused along with text that does not parse, before any employee is touched.
  if (!date || *date == 0) return "Error: Fecha inválida en Parameters_1: " + text;
  TQuery employees("GdatasetEmployees_All");
  OpenChecked(db, employees, kSelectEmployees, Str(process, "Company"));
  // The ids are collected first, so the list is settled before Calc_SDI starts updating the same
  // table.
  std::vector<std::string> ids;
  for (employees.First(); !employees.Eof(); employees.Next()) ids.push_back(employees.AsString("Id"));
  // Each employee is a transaction of its own. An exception ends the run but keeps the employees
  // already done, and "OK" means the loop finished, not that each wage changed.
  for (const std::string& id : ids) Calc_SDI(id, *date);
  return "OK";
}

// Computes the amounts from the settlement, its detail row and the employee, then writes them in a
// single update. Running it again overwrites the earlier figures.
std::string TProcessPayroll::Execute_Settlement(const std::string& SettlementDetailId) {
  TZRKUserSession& db = session();
  TQuery row("GdatasetExecute"), master("GdatasetPayroll"), employee("GdatasetEmployee");
  OpenChecked(db, row, kSelectSettlementRow, SettlementDetailId);
  OpenChecked(db, master, kSelectSettlement, Str(row, "Payroll_Settlement_Id"));
  OpenChecked(db, employee, kSelectContact, Str(row, "Employee_Id"));

  const TDateTime settled = Date(master, "Date_Settlement");
  const TDateTime start = Date(employee, "Payroll_Date_Start");
  // Splits the service into full years and the days since the last anniversary, counting both
  // ends. Starting on 1 March and settling on 10 March three years later gives 3 years and 9 + 1 =
  // 10 days.
  const int years = YearsBetween(settled, start);
  const TDateTime anniversary = IncMonth(start, 12 * years);
  const TCurrency days = Whole(std::labs(WholeDays(settled, anniversary)) + 1);
  const TCurrency year_days = Whole(365);

  TFieldValues values;
  // Other types leave these four columns out of the update, so whatever they held stays.
  if (Int(master, "Type") == 1) {
    const TCurrency sdi = Cur(employee, "Payroll_Integrated_Daily_Wage");
    const TCurrency mw = Cur(row, "Payroll_Minimum_Wage");
    // With an integrated wage of 500, twenty days are 10000 a year: 3 years and 73 days come to
    // 30000 plus about 2000. The three months are 500 * 90 = 45000.
    const TCurrency twenty = sdi * Whole(20);
    // Twice the minimum wage for twelve days: 250 gives 6000 a year, and 73 pending days add about
    // 1200.
    const TCurrency premium_year = mw * Whole(2) * Whole(12);
    values.emplace_back("Months_Settlement", Value(sdi * Whole(30) * Whole(3)));
    values.emplace_back("Twenty_Days_Each_Year", Value(twenty * Whole(years) + (twenty / year_days) * days));
    values.emplace_back("Seniority_Premium", Value(premium_year * Whole(years)));
    values.emplace_back("Seniority_Premium_Pending", Value((premium_year / year_days) * days));
  }
  TQuery plan("GdatasetWageAmount");
  // Zero years count as one for finding the plan row only; the yearly amounts above still multiply
  // by zero.
  OpenChecked(db, plan, kSelectPlanRow, Str(employee, "Payroll_Benefit_Type"),
              {statements::Param("years", std::to_string(years == 0 ? 1 : years))});
  const TCurrency wage = Cur(employee, "Payroll_Wage");
  // Without a plan row both stay zero and are written as such, replacing earlier amounts.
  TCurrency bonus, vacations;
  if (!plan.IsEmpty()) {
    // The yearly benefit scaled to the days since the anniversary: 15 bonus days at 500 are 7500 a
    // year, so 73 days earn about 1500.
    bonus = (wage * Whole(Int(plan, "Bonus")) / year_days) * days;
    vacations = (wage * Whole(Int(plan, "Vacations")) / year_days) * days;
  }
  values.emplace_back("Bonus", Value(bonus));
  // Untaken days come from the detail row and are paid in full, whatever the plan says: 4 days at
  // 500 are 2000.
  values.emplace_back("Vacations_Pending_Amount", Value(Whole(Int(row, "Vacations_Pending_Days")) * wage));
  values.emplace_back("Vacations_Proportional_Days", Value(vacations));
  statements::Update(db, "payroll_settlements_detail", SettlementDetailId, values);
  return "OK";
}

}  // namespace brulon
