// Spreadsheets read into the payroll: a paycheck's events and the wage
// changes of a company's employees.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception_class_name.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "payroll/payroll_lookup.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;

namespace {

// Reads two kinds of workbook into the payroll. One method replaces the events of a paycheck with
// the rows of a sheet; the other takes the first entry of the archive attached to a queued process
// and changes the wages of the employees it names by code, with a history row for each change.
// Both walk the active sheet from row 2 down to the first blank key cell, read amounts through
// CellAmount and write inside a transaction guard that is committed at the end. The first lets its
// exceptions out to the caller, while the second turns them into an "Error: " text that names the
// sheet row.
constexpr std::string_view kWageTag = "TProcessPayroll Wage_Modification_Process";
constexpr std::string_view kAttachmentTag = "Taddon_falbrook_processFiles CFDI_Update_Collect";

constexpr std::string_view kDeleteEvents = "DELETE FROM *database*.payroll_paychecks_events WHERE Paycheck_Id = '*paycheck*'";
// The code is matched within one company, and the caller applies a change only when exactly one
// row comes back.
constexpr std::string_view kSelectEmployeeByCode =
    "SELECT * FROM *database*.contacts_legal_entities WHERE Code = '*currentid*' AND Company = '*company_id*'";
constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";

// Drops the space character wherever it stands, so "12 34" becomes "1234"; tabs stay. A cell that
// holds nothing but spaces becomes empty, which ends the reading of a sheet.
std::string WithoutBlanks(std::string_view text) { return StringReplaceAll(text, " ", ""); }

// A cell's amount: every "," dropped, the rest read with the decimal point
// ("1,250.50" is 1250.50, whatever the server's regional settings); 0 when it
// is no number, EAmountOutOfRange beyond the range of an amount.
TCurrency CellAmount(const TXlsWorkbook& book, int row, int col) {
  return TCurrency::FromText(StringReplaceAll(book.CellText(row, col), ",", "")).value_or(TCurrency());
}

// Cells are placed by column name through ColumnIndex, so the order here is free, but a name used
// in a set call below has to be in this list. A column that a row does not set keeps the value it
// got from Append.
const std::vector<std::string> kEventColumns = {
    "Id", "Company", "Paycheck_Id", "Ln", "Employee_Id", "Wage_Type_Id", "Quantity", "Income", "Income_Exempt",
    "Deduction", "Other_Payments", "Other_Internal_Calc1", "Other_Internal_Calc2", "Other_Internal_Calc3",
    "Other_Internal_Calc4", "Other_Internal_Calc5", "Notes", "Overtime_Days", "Overwrite", "Status"};

}  // namespace

// Gives an empty text on success; a workbook that cannot be opened or an insert that is refused
// comes out as an exception. The company serves both to look up the Ids and to fill the Company
// column of the new rows.
std::string TProcessPayroll::FillEventsFromFile(const std::string& FileName, const std::string& PayrollId,
                                                const std::string& CompanyId) {
  TZRKUserSession& db = session();
  TXlsWorkbook book = TXlsWorkbook::Open(FileName);
  book.SetActiveSheet(1);
  // Both lookups turn a text of the sheet into an Id of this company, and the loop takes an empty
  // answer as not found.
  TPayrollIdLookup employees(db, "contacts_legal_entities", "Payroll_Employee", CompanyId);
  TPayrollIdLookup wage_types(db, "payroll_wage_types", "Code", CompanyId);

  // The whole sheet is read before the old events go, so that a file that
  // cannot be read leaves them as they were.
  TTableRows events("payroll_paychecks_events", kEventColumns);
  // Row 1 is skipped. The first row without an employee number ends the sheet, so rows below a gap
  // are not read.
  for (int r = 2;; ++r) {
    const std::string employee_number = WithoutBlanks(book.CellText(r, 2));
    if (employee_number.empty()) break;
    std::vector<Value>& row = events.Append();
    auto set = [&](std::string_view column, Value value) { row[events.ColumnIndex(column)] = std::move(value); };
    // Status 0 marks a row whose employee and wage type were both found, 9 one where either is
    // missing. Such a row is inserted all the same, with the Id that was not found left unset.
    int status = 0;
    set("Id", Value(db.NewId10()));
    set("Company", Value(CompanyId));
    set("Paycheck_Id", Value(PayrollId));
    set("Ln", Value(static_cast<int64_t>(CellAmount(book, r, 1).ToDouble())));
    const std::string employee = employees.Find(employee_number);
    if (employee.empty()) status = 9;
    else set("Employee_Id", Value(employee));
    // The wage type is looked up with the cell's text as it stands, while the employee number has
    // lost its spaces first.
    const std::string wage_type = wage_types.Find(book.CellText(r, 3));
    if (wage_type.empty()) status = 9;
    else set("Wage_Type_Id", Value(wage_type));
    // The order of the names is the order of the sheet's columns from 4 on: index 0, Quantity,
    // comes from column 4 and index 9, Other_Internal_Calc5, from column 13. Moving a name here
    // moves the column it is read from.
    const char* amounts[] = {"Quantity", "Income", "Income_Exempt", "Deduction", "Other_Payments",
                             "Other_Internal_Calc1", "Other_Internal_Calc2", "Other_Internal_Calc3",
                             "Other_Internal_Calc4", "Other_Internal_Calc5"};
    for (int i = 0; i < 10; ++i) set(amounts[i], Value(CellAmount(book, r, 4 + i)));
    set("Notes", Value(StringReplaceAll(book.CellText(r, 14), ",", "")));
    set("Overtime_Days", Value(static_cast<int64_t>(CellAmount(book, r, 15).ToDouble())));
    // Raw currency counts ten-thousandths, so 10000 is 1.0000 and a cell of "1" or "1.00" sets the
    // flag. With another value the column stays unset.
    if (CellAmount(book, r, 16) == TCurrency::FromRaw(10000)) set("Overwrite", Value(1));
    set("Status", Value(status));
  }

  // The delete and the insert share one unit, so a refused insert leaves by the exception before
  // Commit and the old events are not lost.
  TTransactionGuard unit(db);
  statements::Exec(db, kDeleteEvents, {statements::Param("paycheck", PayrollId)});
  // A sheet without rows still reaches the delete above: the paycheck ends up with no events.
  if (!events.Empty()) {
    const std::string inserted = events.Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
  }
  unit.Commit();
  return "";
}

// Answers "OK", or a text that tells what stopped it: no process row, the answer of the attachment
// reader, the invalid archive text, or "Error: " with the exception. Exceptions derived from
// std::exception do not leave this method.
std::string TProcessPayroll::Wage_modification_process(const std::string& processId) {
  TZRKUserSession& db = session();
  // Declared outside the try so that the handler can name the row being worked; 0 means that the
  // rows were not reached yet.
  int sheet_row = 0;
  try {
    TQuery process("GdatasetExecute");
    if (!statements::ReadProcessRow(db, process, processId, kWageTag)) return "Error: No recs";
    const std::string company = process.AsString("Company");

    TQuery files("GdatasetExecute");
    const std::string opened = OpenRowAttachments(db, files, processId, kAttachmentTag);
    if (!opened.starts_with("OK")) return opened;
    std::vector<TZipEntry> first;
    // Archive errors get their own handler because they answer with the fixed text, without the
    // exception class and row that the outer handler adds.
    try {
      const std::string archive = files.IsEmpty() ? std::string() : files.AsString("File");
      ZipEntryNames(archive, "the wage changes");  // no archive at all is refused here
      // The filter takes the entry at index 0, so a workbook placed later in the archive is not
      // looked at.
      first = ReadZipEntries(archive, "the wage changes", [](size_t index, std::string_view) { return index == 0; });
    } catch (const EZipError&) {
      return std::string(kInvalidZip);
    }
    if (first.empty()) return std::string(kInvalidZip);
    // Only the entry's own name counts; one that would leave its folder is refused.
    const std::filesystem::path entry = SafeEntryPath(first.front().name);
    const std::string name = entry.filename().string();
    // Upper-casing lets ".xlsx" and ".XLSX" pass the same test.
    const std::string extension = Upper(entry.extension().string());
    // A link entry is refused whatever its extension. The exception goes to the outer handler,
    // where sheet_row is still 0, so the answer carries no row.
    if (first.front().link || (extension != ".XLS" && extension != ".XLSX"))
      throw std::runtime_error("the first entry of the archive, " + first.front().name + ", is no XLS or XLSX workbook");
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(first.front().data, name);
    book.SetActiveSheet(1);

    // The sheet is applied whole or not at all.
    TTransactionGuard unit(db);
    // The loop counts with the outer variable on purpose: a local one would leave the handler
    // without the row.
    for (sheet_row = 2;; ++sheet_row) {
      const std::string code = WithoutBlanks(book.CellText(sheet_row, 1));
      if (code.empty()) break;
      TQuery employee("GdatasetEmployee");
      statements::Open(db, employee, kSelectEmployeeByCode, kWageTag, code, {statements::Param("company_id", company)});
      // A code that matches no employee, or more than one, is passed over without a message, and
      // the rest of the sheet goes on.
      if (employee.RecordCount() != 1) continue;
      // The old wages are taken before the update because the history row needs both sides of the
      // change.
      const TCurrency old_values[3] = {Cur(employee, "Payroll_Wage"), Cur(employee, "Payroll_Integrated_Daily_Wage"),
                                       Cur(employee, "Payroll_Base_Wage")};
      const TCurrency new_values[3] = {CellAmount(book, sheet_row, 3), CellAmount(book, sheet_row, 4),
                                       CellAmount(book, sheet_row, 5)};
      // A date cell is its serial; a text is read day first.
      const Value cell = book.CellValue(sheet_row, 6);
      std::optional<TDateTime> date;
      if (cell.Kind() == TValueKind::Float) date = cell.AsFloat();
      else date = ReadRegionalDate(brulon::Trim(book.CellText(sheet_row, 6)));
      // The date is demanded before the wages are compared, so a bad date stops the whole sheet
      // even on a row that would change nothing.
      if (!date) throw std::runtime_error("la fecha '" + book.CellText(sheet_row, 6) + "' no es válida");
      constexpr const char* kColumns[3] = {"Payroll_Wage", "Payroll_Integrated_Daily_Wage", "Payroll_Base_Wage"};
      TFieldValues changes;
      // A 0, which is also what a blank cell reads as, means leave this wage alone. With old wages
      // 300, 315 and 300 and a sheet row of 320, 315 and 0, only Payroll_Wage is updated.
      for (int i = 0; i < 3; ++i)
        if (new_values[i] != TCurrency() && new_values[i] != old_values[i])
          changes.emplace_back(kColumns[i], Value(new_values[i]));
      // A row whose wages already match writes neither an update nor a history row.
      if (changes.empty()) continue;
      // The date is added after the empty test, since otherwise changes would hold something on
      // every row. DateOf takes the day without the time.
      changes.emplace_back("Payroll_Date_Change_Wage", Value::DateTime(DateOf(*date)));
      const std::string employee_id = employee.AsString("Id");
      statements::Update(db, "contacts_legal_entities", employee_id, changes);
      // The history row stores the three old wages beside the three values read from the sheet,
      // including those that did not change.
      statements::Insert(db, "payroll_history_wage",
                         {{"Id", Value(db.NewId10())},
                          {"Employee_Id", Value(employee_id)},
                          {"Payroll_Wage_Old", Value(old_values[0])},
                          {"Payroll_Integrated_Daily_Wage_Old", Value(old_values[1])},
                          {"Payroll_Base_Wage_Old", Value(old_values[2])},
                          {"Payroll_Wage_New", Value(new_values[0])},
                          {"Payroll_Integrated_Daily_Wage_New", Value(new_values[1])},
                          {"Payroll_Base_Wage_New", Value(new_values[2])},
                          {"Payroll_Date_Change_Wage", Value::DateTime(DateOf(*date))},
                          {"Company", Value(company)}});
    }
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    // For example " (renglón 5)" when the fifth sheet row failed. A failing Commit also carries a
    // row number, that of the blank row that ended the loop.
    const std::string where = sheet_row > 0 ? " (renglón " + std::to_string(sheet_row) + ")" : "";
    return "Error: " + ExceptionClassName(error) + " " + error.what() + where;
  }
}

}  // namespace brulon
