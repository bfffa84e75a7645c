// Spreadsheets into the payroll: a paycheck's events replaced from a file,
// and wage changes applied from a workbook zipped in a row's attachment.
// The workbooks are made here (libxlsxwriter, and the BIFF8 writer for XLS).
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "base/numbers.h"
#include "biff8_writer.h"
#include "db/process_queue.h"
#include "office/zip_helpers.h"
#include "payroll_run_fixture.h"

namespace brulon::test {
namespace {

// A cell: text, or a number (shown with `format` when given), or a date serial.
struct TCell {
  // Empty is the default, so E and any cell left unset write nothing to the workbook.
  enum Kind { Text, Number, Date, Empty } kind = Empty;
  std::string text;
  double number = 0;
  const char* format = nullptr;
};
TCell T(std::string text) { return {TCell::Text, std::move(text)}; }
TCell N(double number, const char* format = nullptr) { return {TCell::Number, "", number, format}; }
TCell D(double serial) { return {TCell::Date, "", serial}; }
const TCell E{};
using TSheet = std::vector<std::vector<TCell>>;

// Goes through a file because the library writes the workbook to a path; the file is read back and
// removed. Its name is fixed, so a folder serves one call at a time. Empty cells are not written
// at all, not even as blanks.
std::string XlsxBytes(const TempFolder& folder, const TSheet& rows) {
  const std::filesystem::path file = folder.Path() / "book.xlsx";
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja1");
  // A date in a workbook is a plain number; this display format is what marks it as a date to a
  // reader.
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, "dd/mm/yyyy");
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const TCell& cell = rows[r][c];
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      if (cell.kind == TCell::Text) worksheet_write_string(sheet, row, col, cell.text.c_str(), nullptr);
      if (cell.kind == TCell::Date) worksheet_write_number(sheet, row, col, cell.number, date);
      if (cell.kind == TCell::Number) {
        lxw_format* format = nullptr;
        if (cell.format) {
          format = workbook_add_format(workbook);
          format_set_num_format(format, cell.format);
        }
        worksheet_write_number(sheet, row, col, cell.number, format);
      }
    }
  // Closing is the step that writes the file and frees the workbook, so the result is checked here
  // and before the bytes are read.
  if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + file.string());
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

// Same sheet in the older format. A cell's own number format is not carried over, so amounts
// arrive as bare numbers.
std::string XlsBytes(const TSheet& rows) {
  TBiffSheet sheet{"Hoja1", {}};
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const TCell& cell = rows[r][c];
      if (cell.kind == TCell::Empty) continue;
      TBiffCell out;
      out.row = static_cast<int>(r);
      out.col = static_cast<int>(c);
      // Empty cells were skipped above, so what is neither text nor date is a number.
      out.kind = cell.kind == TCell::Text ? TBiffCell::Text : cell.kind == TCell::Date ? TBiffCell::Date : TBiffCell::Number;
      out.text = cell.text;
      out.number = cell.number;
      sheet.cells.push_back(out);
    }
  return WriteBiff8Workbook({sheet});
}

class PayrollSheets : public PayrollRunTest {
 protected:
  void SetUp() override {
    PayrollRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // w4 of C2 has the same code and payroll number as w1, which shows up any search that forgets
    // the company. w3 lacks an integrated wage, to exercise a NULL old value.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Code, Payroll_Employee, Payroll_Wage, "
        "Payroll_Integrated_Daily_Wage, Payroll_Base_Wage) VALUES "
        "('w1', 'C1', 'E-01', '0012', 100, 110, 120), ('w2', 'C1', 'E-02', '0013', 200, 210, 220), "
        "('w3', 'C1', 'E-03', NULL, 300, NULL, 320), ('w4', 'C2', 'E-01', '0012', 1, 1, 1)");
    // ZZZ exists only in C2, so for C1 it is an unknown concept.
    Sql("INSERT INTO payroll_wage_types (Id, Company, Code) VALUES ('t1', 'C1', 'P001'), ('t2', 'C2', 'ZZZ')");
  }
  // Each NULL is shown as "-", because a single NULL would make CONCAT lose the whole line.
  std::string Employee(const std::string& id) {
    return Scalar("SELECT CONCAT(IFNULL(Payroll_Wage, '-'), '/', IFNULL(Payroll_Integrated_Daily_Wage, '-'), '/', "
                  "IFNULL(Payroll_Base_Wage, '-'), '/', IFNULL(DATE(Payroll_Date_Change_Wage), '-')) FROM "
                  "contacts_legal_entities WHERE Id = '" + id + "'");
  }
  // Old amounts, ">", new amounts, "@", date and company. An employee without history reads
  // "NULL", from Scalar's answer to an empty result.
  std::string History(const std::string& id) {
    return Scalar("SELECT CONCAT(Payroll_Wage_Old, '/', Payroll_Integrated_Daily_Wage_Old, '/', Payroll_Base_Wage_Old, "
                  "'>', Payroll_Wage_New, '/', Payroll_Integrated_Daily_Wage_New, '/', Payroll_Base_Wage_New, '@', "
                  "DATE(Payroll_Date_Change_Wage), '/', Company) FROM payroll_history_wage WHERE Employee_Id = '" +
                  id + "'");
  }
  // A MODIFICACION_SALARIOS row with the archive attached; the dispatcher's closing.
  std::string RunWages(const std::string& row, const std::vector<TZipEntry>& entries) {
    ProcessRow(row, "Utils", "MODIFICACION_SALARIOS");
    // No entries means no attachment at all, which is a different case from an attachment that is
    // not a ZIP.
    if (!entries.empty()) Attach(row, "salarios.zip", WriteZipEntries(entries));
    const std::string answer = payroll_.Wage_modification_process(row);
    // The process only returns its answer; this call writes the final status that the tests then
    // read from the row.
    EXPECT_EQ(FinishQueueRow(session_, row, answer), "OK");
    return answer;
  }
  const TSheet header_{{T("Codigo"), T("Nombre"), T("Salario"), T("SDI"), T("Base"), T("Fecha")}};
};

// Columns are taken by position: the header names three of the sixteen. An employee or concept
// that is not found still gives an event, at status 9 with the missing id left NULL, so the user
// can see and mend it.
TEST_F(PayrollSheets, EventsReplaceThoseOfThePaycheck) {
  // "old" must go because it belongs to the paycheck being filled; "keep" must stay.
  Sql("INSERT INTO payroll_paychecks_events (Id, Paycheck_Id, Company, Ln) VALUES ('old', 'PAY', 'C1', 9), "
      "('keep', 'OTHER', 'C1', 9)");
  // "00 12" finds w1 once its blank is dropped, and "horas, extra" loses its comma. "abc" as an
  // amount becomes 0. The blank employee in the fourth row ends the reading, so the row with Ln 5
  // is not taken and three events remain. The last column is kept when 1, but 0 and 2 both end as
  // NULL.
  TSheet sheet = {{T("Ln"), T("Empleado"), T("Concepto")},
                  {N(1), T("00 12"), T("P001"), N(2), T("1,250.50"), N(0), N(10), N(5), N(1), N(2), N(3), N(4),
                   N(5.5), T("horas, extra"), N(3), N(1)},
                  {N(2), T("0012"), T("ZZZ"), N(1), N(1250.5, "#,##0.00"), E, E, E, E, E, E, E, E, E, E, N(0)},
                  {N(3), T("9999"), T("P001"), E, T("abc"), E, E, E, E, E, E, E, E, E, E, N(2)},
                  {E, T("  "), T("P001")},
                  {N(5), T("0012"), T("P001")}};
  const std::filesystem::path file = temp_.Write("eventos.xlsx", XlsxBytes(temp_, sheet));
  EXPECT_EQ(payroll_.FillEventsFromFile(file.string(), "PAY", "C1"), "");

  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id) FROM payroll_paychecks_events WHERE Paycheck_Id <> 'PAY'"), "keep");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_paychecks_events WHERE Paycheck_Id = 'PAY'"), "3");
  struct Case {
    int ln;
    const char* row;
  } cases[] = {
      {1, "0|w1|t1|2.0000|1250.5000|0.0000|10.0000|5.0000|1.0000|2.0000|3.0000|4.0000|5.5000|horas extra|3|1"},
      {2, "9|w1|-|1.0000|1250.5000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000||0|-"},
      {3, "9|-|t1|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000|0.0000||0|-"},
  };
  // CONCAT_WS would leave a NULL out and shift what follows, so the columns that may be NULL are
  // shown as "-".
  for (const Case& c : cases)
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Status, IFNULL(Employee_Id, '-'), IFNULL(Wage_Type_Id, '-'), Quantity, "
                     "Income, Income_Exempt, Deduction, Other_Payments, Other_Internal_Calc1, Other_Internal_Calc2, "
                     "Other_Internal_Calc3, Other_Internal_Calc4, Other_Internal_Calc5, Notes, Overtime_Days, "
                     "IFNULL(Overwrite, '-')) FROM payroll_paychecks_events WHERE Paycheck_Id = 'PAY' AND Ln = " +
                     std::to_string(c.ln)),
              c.row)
        << c.ln;

  // A file that cannot be read leaves the events as they were.
  const std::filesystem::path broken = temp_.Write("roto.xlsx", std::string("PK\x03\x04 roto", 9));
  // The text starts like a ZIP but holds no archive. The three events from before have to survive,
  // so the old ones may not be lost before the new file has been read.
  EXPECT_ANY_THROW(payroll_.FillEventsFromFile(broken.string(), "PAY", "C1"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_paychecks_events WHERE Paycheck_Id = 'PAY'"), "3");
}

TEST_F(PayrollSheets, WageChangesApplyToTheCompanysEmployees) {
  TSheet sheet = header_;
  // Blanks inside the code are dropped, so this is E-01. The amounts come both as numbers and as
  // text.
  sheet.push_back({T("E - 0 1"), T("Ana"), N(150), T("160.25"), N(170), T("15/06/2024")});
  sheet.push_back({T("E-02"), T("Luis"), N(200), N(210), N(220), T("15/06/2024")});  // all as stored
  sheet.push_back({T("E-03"), T("Eva"), E, E, T("1,250.50"), D(45458)});           // 15/06/2024 as a date cell
  // An unknown code is passed over, and the answer is still "OK".
  sheet.push_back({T("E-99"), T("Nadie"), N(1), N(1), N(1), T("01/01/2024")});
  // A blank code ends the sheet, so the row after it, which would change w2, is not applied.
  sheet.push_back({T(" "), E, N(9), N(9), N(9), T("01/01/2024")});
  sheet.push_back({T("E-02"), E, N(9), N(9), N(9), T("01/01/2024")});  // after the end
  // The workbook sits in a folder inside the archive, which is accepted.
  EXPECT_EQ(RunWages("xlsx", {{"carpeta/salarios.xlsx", XlsxBytes(temp_, sheet)}}), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(CAST(Status AS SIGNED), Last_Status_Info, Delivery_DateTime IS NOT NULL) FROM process "
                   "WHERE Id = 'xlsx'"),
            "70OK1");
  EXPECT_EQ(Employee("w1"), "150.0000/160.2500/170.0000/2024-06-15");
  EXPECT_EQ(History("w1"), "100.0000/110.0000/120.0000>150.0000/160.2500/170.0000@2024-06-15/C1");
  // Amounts equal to the stored ones are no change: no history row, and the date of the last
  // change stays NULL.
  EXPECT_EQ(Employee("w2"), "200.0000/210.0000/220.0000/-");
  EXPECT_EQ(History("w2"), "NULL");
  // Empty cells keep what is stored: the wage remains 300 and the integrated wage NULL, while the
  // base wage takes the new 1250.50.
  EXPECT_EQ(Employee("w3"), "300.0000/-/1250.5000/2024-06-15");
  // The history shows empty cells as 0 among the new amounts, and the NULL old wage as 0 too, so a
  // 0 there does not mean that the employee's wage was set to 0.
  EXPECT_EQ(History("w3"), "300.0000/0.0000/320.0000>0.0000/0.0000/1250.5000@2024-06-15/C1");
  EXPECT_EQ(Employee("w4"), "1.0000/1.0000/1.0000/-");

  // The same sheet as XLS, with new amounts for E-02 only.
  TSheet xls = header_;
  // Only the wage is given, so 210 and 220 stay. The archive entry's extension is in capitals and
  // still recognised as XLS.
  xls.push_back({T("E-02"), E, N(201), E, E, T("20/06/2024")});
  EXPECT_EQ(RunWages("xls", {{"salarios.XLS", XlsBytes(xls)}}), "OK");
  EXPECT_EQ(Employee("w2"), "201.0000/210.0000/220.0000/2024-06-20");
}

// Amount cells: every "," dropped and the rest read with the decimal point,
// whatever the grouping ("1,2,3" is 123, not "no number"); an amount beyond
// the range of an amount refuses the sheet by name, never wraps.
TEST_F(PayrollSheets, AmountCellsDropEveryCommaAndRefuseWhatNoAmountHolds) {
  TSheet events = {{T("Ln"), T("Empleado"), T("Concepto")},
                   {N(1), T("0012"), T("P001"), T("1,2,3"), T(" 1,250.50 "), T("1.250,50"), T("-7,5"), T("1e3")}};
  const std::filesystem::path file = temp_.Write("eventos.xlsx", XlsxBytes(temp_, events));
  EXPECT_EQ(payroll_.FillEventsFromFile(file.string(), "PAY", "C1"), "");
  // A comma is never a decimal sign: "-7,5" becomes -75, and "1.250,50" becomes 1.25050, stored as
  // 1.2505. Outer blanks are ignored and exponents are read.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Quantity, Income, Income_Exempt, Deduction, Other_Payments) "
                   "FROM payroll_paychecks_events WHERE Paycheck_Id = 'PAY'"),
            "123.0000|1250.5000|1.2505|-75.0000|1000.0000");

  // Numbers the process rows huge1, huge2 and huge3, so each amount gets a row Id of its own.
  int run = 0;
  for (const char* amount : {"1E30", "123456789012345678.123456", "1e15"}) {
    SCOPED_TRACE(amount);
    TSheet huge = {{T("Ln")}, {N(1), T("0012"), T("P001"), N(1), T(amount)}};
    const std::filesystem::path refused = temp_.Write("enorme.xlsx", XlsxBytes(temp_, huge));
    try {
      payroll_.FillEventsFromFile(refused.string(), "PAY", "C1");
      // Reached only when nothing was thrown, that is, when the amount was accepted.
      ADD_FAILURE() << "read";
    } catch (const EAmountOutOfRange& error) {
      EXPECT_EQ(std::string(error.what()), std::string("amount out of range: ") + amount);
    }
    // The event from the first file is still there, so the refused file did not clear the
    // paycheck.
    EXPECT_EQ(Scalar("SELECT Income FROM payroll_paychecks_events WHERE Paycheck_Id = 'PAY'"), "1250.5000");

    TSheet wages = header_;
    // The wage "1,5,0" is readable as 150, yet w1 keeps its 100: one bad amount stops the whole
    // row. The message says row 2 because the header counts as row 1.
    wages.push_back({T("E-01"), E, T("1,5,0"), T(amount), E, T("15/06/2024")});
    EXPECT_EQ(RunWages("huge" + std::to_string(++run), {{"s.xlsx", XlsxBytes(temp_, wages)}}),
              std::string("Error: EAmountOutOfRange amount out of range: ") + amount + " (renglón 2)");
    EXPECT_EQ(Employee("w1"), "100.0000/110.0000/120.0000/-");
  }
  TSheet wages = header_;
  wages.push_back({T("E-01"), E, T("1,5,0"), T("1,160.25"), E, T("15/06/2024")});
  EXPECT_EQ(RunWages("grouped", {{"s.xlsx", XlsxBytes(temp_, wages)}}), "OK");
  EXPECT_EQ(Employee("w1"), "150.0000/1160.2500/120.0000/2024-06-15");
}

TEST_F(PayrollSheets, WageWorkbooksThatCannotBeAppliedChangeNothing) {
  // The first row is valid and the second has a day that does not exist. w1 must still keep its
  // wage: the sheet is applied as a whole or not at all.
  TSheet bad_date = header_;
  bad_date.push_back({T("E-01"), E, N(150), E, E, T("15/06/2024")});
  bad_date.push_back({T("E-02"), E, N(250), E, E, T("31/02/2024")});
  const std::string book = XlsxBytes(temp_, bad_date);
  struct Case {
    const char* row;
    std::vector<TZipEntry> entries;
    const char* answer;  // its start
  } cases[] = {
      {"noattach", {}, "Archivo ZIP Inválido..."},
      {"pdffirst", {{"a.pdf", "%PDF-1.4"}, {"b.xlsx", book}}, "Error: Exception the first entry of the archive, a.pdf"},
      {"escape", {{"../a.xlsx", book}}, "Error: EZipError"},
      {"baddate", {{"b.xlsx", book}}, "Error: Exception la fecha '31/02/2024' no es válida (renglón 3)"},
  };
  for (const Case& c : cases) {
    const std::string answer = RunWages(c.row, c.entries);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.row << ": " << answer;
    // The answer about the invalid ZIP does not start with "Error", and still the row ends at 9.
    EXPECT_EQ(Scalar(std::string("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '") + c.row + "'"), "9");
  }
  // Done without RunWages, which would have packed the bytes into a proper archive.
  ProcessRow("notzip", "Utils", "MODIFICACION_SALARIOS");
  Attach("notzip", "salarios.zip", "no es un zip");
  EXPECT_EQ(payroll_.Wage_modification_process("notzip"), "Archivo ZIP Inválido...");
  EXPECT_EQ(Employee("w1"), "100.0000/110.0000/120.0000/-");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM payroll_history_wage"), "0");
}

}  // namespace
}  // namespace brulon::test
