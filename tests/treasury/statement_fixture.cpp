/*
 * Prepares a small company for the bank statement tests and carries a request from queue to
 * result. SetUp empties the tables, fixes the clock and logs the session in before inserting the
 * currencies, bank and accounts that requests refer to. SheetOf and XlsxBytes turn rows of text
 * into workbook bytes, and Request stores the packed file as an attachment tied to a new process
 * row. Load runs that row through treasury_ and finishes it, after which Column reads the stored
 * movements back as one string.
 */
#include "statement_fixture.h"

#include <algorithm>

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "db/process_queue.h"
#include "sample_sheets.h"

namespace brulon::test {

void StatementTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // Without this check the code below would go on after a base SetUp that skipped or failed.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "treasury_bank_statement", "treasury_bank_statement_link",
                   "treasury_our_account", "banks", "currencies", "treasury_contacts_accounts",
                   "purchases_sales_master", "journals_config", "gl_journals_master", "gl_journals_detail",
                   "gl_accounts", "gl_ledgers", "next_numbers", "gl_open_periods", "legal_entities"});
  // Noon on 1 March 2024, as 0.5 is half a day. Request times come from this clock, so they are
  // the same in each run.
  SetClockForTests(*EncodeDate(2024, 3, 1) + 0.5);
  controller_.SetTempDirectory(temp_.Path().string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // The company must match the co1 of the rows inserted below.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  treasury_.SetZRKUserSession(&session_);
  Sql("INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1), "
      "('usd', 'co1', 'USD', 0)");
  Sql("INSERT INTO banks (Id, Company, Bank, Config_File) VALUES ('b1', 'co1', '002', '')");
  // acc9 repeats the number of acc1 under company co2, so a lookup by number alone would find two
  // accounts.
  Sql(std::string("INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id, Currency_Id) VALUES "
                  "('acc1', 'co1', '") + kAccountNumber + "', 'b1', 'mxn'), ('acc2', 'co1', '" +
      kSecondAccountNumber + "', 'b1', 'mxn'), ('acc9', 'co2', '" + kAccountNumber + "', 'b1', 'mxn')");
}

// Drops the fixed time so that it does not carry over into later tests.
void StatementTest::TearDown() { SetClockForTests(std::nullopt); }

void StatementTest::Layout(const std::string& ini) {
  ASSERT_EQ(session_.UpdateRow("banks", "b1", {{"Config_File", Value(ini)}}), "OK");
}

// Returns the Id of the new queue row, by which tests later read its status and answer.
std::string StatementTest::Request(const std::vector<std::string>& parameters, const std::string& zip,
                                   const std::string& company, const std::string& file_name,
                                   const std::string& process_type) {
  std::string id = controller_.NewId10();
  TFieldValues values{{"Id", Value(id)}, {"Company", Value(company)}, {"Process_Type", Value(process_type)},
                      {"Status", Value(10)}, {"Request_DateTime", Value::DateTime(Now())}};
  // Numbering starts at 0: the first element goes into Parameters_0.
  for (size_t i = 0; i < parameters.size(); ++i)
    values.push_back({"Parameters_" + std::to_string(i), Value(parameters[i])});
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
  EXPECT_EQ(session_.InsertRow("process", values), "OK");
  if (!zip.empty()) {
    // Link_Id holds the Id of the queue row, which ties the file to its request.
    EXPECT_EQ(session_.InsertRow("attachments", {{"Id", Value(controller_.NewId10())},
                                                 {"Link_Id", Value(id)},
                                                 {"Company", Value(company)},
                                                 {"File_Name", Value(file_name)},
                                                 {"File", Value::Blob(zip)}}),
              "OK");
  }
  return id;
}

std::string StatementTest::XlsxBytes(const TBiffSheet& sheet, const char* date_format) {
  // A new Id as the name keeps several workbooks of one test from overwriting each other.
  std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
  WriteXlsx(file, {sheet}, date_format);
  return ReadFile(file);
}

std::string StatementTest::Load(const std::vector<std::string>& parameters, const std::string& zip) {
  std::string id = Request(parameters, zip);
  // Set before the run, so a test can look at the queue row whatever the result.
  last_request_ = id;
  std::string result = treasury_.Treasury_Statement_Process(id);
  // Closing the row is a separate step that takes the result; the caller still gets the result of
  // the load itself.
  EXPECT_EQ(FinishQueueRow(session_, id, result), "OK");
  return result;
}

std::string StatementTest::Column(const std::string& column, const std::string& where) {
  // GROUP_CONCAT skips NULLs, so the inner IFNULL writes them as 'NULL' to keep one entry per row.
  // The outer one gives an empty string when no row matches.
  return Scalar("SELECT IFNULL(GROUP_CONCAT(IFNULL(" + column +
                ", 'NULL') ORDER BY DateTime, Id SEPARATOR '|'), '') FROM treasury_bank_statement WHERE " + where);
}

TBiffSheet SheetOf(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& date_columns) {
  TBiffSheet sheet{"Movimientos", {}};
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      // No cell is written, but the row and column numbers still advance, so later cells keep
      // their places and an empty row leaves a gap.
      if (text.empty()) continue;
      TBiffCell cell{static_cast<int>(r), static_cast<int>(c), TBiffCell::Text, text, 0};
      if (text[0] == '\'') {  // a text cell, as a spreadsheet user types it
        // The apostrophe is removed and the number check skipped, so '0123456789 keeps its leading
        // zero.
        cell.text = text.substr(1);
        sheet.cells.push_back(cell);
        continue;
      }
      const bool date_column = std::find(date_columns.begin(), date_columns.end(), c) != date_columns.end();
      if (date_column) {
        // A text that cannot be read as a date stays a text cell, and it is not tried as a number
        // either.
        if (std::optional<TDateTime> date = ReadRegionalDate(text)) {
          cell.kind = TBiffCell::Date;
          cell.number = *date;
        }
      } else if (std::optional<double> number = ParseNumber(text)) {
        // The cell keeps its original text beside the value: 1160.00 gives the number 1160.
        cell.kind = TBiffCell::Number;
        cell.number = *number;
      }
      sheet.cells.push_back(cell);
    }
  return sheet;
}

}  // namespace brulon::test
