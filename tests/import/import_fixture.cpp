/*
 * Prepares a small company for each import test and supplies the queue rows and workbooks it feeds
 * to the import. SetUp empties the listed tables, fixes the clock and ties the controller, session
 * and import object together before the first rows go in. A test then usually turns texts into
 * rows with Sheet, rows into workbook bytes with Xlsx, and hands the zipped bytes to Queue. The
 * clock is shared state: Queue moves it forward and TearDown releases it.
 */
#include "import_fixture.h"

#include <filesystem>

#include "base/date_time.h"
#include "base/value.h"
#include "biff8_writer.h"
#include "sample_sheets.h"

namespace brulon::test {

void ImportTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // The return of a skipped or failed base SetUp ends only that function, so without this check
  // the code below would go on without a usable scratch database.
  if (IsSkipped() || HasFatalFailure()) return;
  // A test that touches a table not listed here has to clear it itself.
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "legal_entities", "gl_ledgers", "gr_next_numbers", "next_numbers",
                   "gl_batches", "gl_journals_master", "gl_journals_detail", "gl_journals_detail_documents",
                   "gl_journals_detail_payments", "gl_journals_import_detail", "gl_journals_import_sap_postingkeys",
                   "electronic_invoice", "treasury_master", "treasury_detail", "currencies", "currencies_exchanges",
                   "contacts_legal_entities", "treasury_our_account", "banks", "purchases_sales_master",
                   "gl_accounts", "import_data_files", "import_data_external", "treasury_bank_statement",
                   "business_units", "items", "taxes", "purchases_sales_detail"});
  // Noon on 1 March 2024; the 0.5 is half a day.
  SetClockForTests(*EncodeDate(2024, 3, 1) + 0.5);
  controller_.SetTempDirectory(temp_.Path().string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // ent1 is also the name of the folder that WorkFolderEmpty looks at.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  import_.SetZRKUserSession(&session_);
  // The blanks around the tax id of co1 are deliberate: a plain comparison with the AAA010101AAA
  // in the invoices would fail.
  Sql("INSERT INTO legal_entities (Id, Tax_Id) VALUES ('co1', ' AAA010101AAA '), ('co2', 'BBB010101BBB')");
  Sql("INSERT INTO gl_ledgers (Id, Company) VALUES ('L1', 'co1')");
}

void ImportTest::TearDown() { SetClockForTests(std::nullopt); }

std::string ImportTest::Queue(const std::string& type, const std::string& zip, const std::string& company) {
  // 1/1440 of a day is one minute, so rows get increasing request times and can be ordered by
  // Request_DateTime: 12:01, 12:02 and so on.
  SetClockForTests(Now() + 1.0 / 1440);
  std::string id = controller_.NewId10();
  EXPECT_EQ(session_.InsertRow("process", {{"Id", Value(id)},
                                           {"Company", Value(company)},
                                           {"Process_Type", Value(type)},
                                           {"Status", Value(10)},
                                           {"Request_DateTime", Value::DateTime(Now())}}),
            "OK");
  // Without a ZIP no attachment row is written at all, which is a different case from an
  // attachment that is no archive.
  if (!zip.empty()) {
    EXPECT_EQ(session_.InsertRow("attachments", {{"Id", Value(controller_.NewId10())},
                                                 {"Link_Id", Value(id)},
                                                 {"Company", Value(company)},
                                                 {"File_Name", Value("layout.zip")},
                                                 {"File", Value::Blob(zip)}}),
              "OK");
  }
  return id;
}

std::string ImportTest::Xlsx(const TSheetRows& rows) {
  // Written beside the ent1 folder and not in it, so it cannot disturb WorkFolderEmpty.
  std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
  WriteXlsx(file, {TextSheet(rows)});
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

std::string ImportTest::Workbook(const std::vector<std::pair<std::string, TSheetRows>>& sheets) {
  std::vector<TBiffSheet> out;
  for (const auto& [name, rows] : sheets) out.push_back(TextSheet(rows, name));
  std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
  WriteXlsx(file, out);
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

std::string ImportTest::Xls(const TSheetRows& rows) { return WriteBiff8Workbook({TextSheet(rows)}); }

TSheetRows ImportTest::Sheet(const std::vector<std::string>& headings,
                             const std::vector<std::map<std::string, std::string>>& rows) {
  TSheetRows sheet{headings};
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (const std::string& heading : headings) {
      auto it = row.find(heading);
      cells.push_back(it == row.end() ? "" : it->second);
    }
    sheet.push_back(cells);
  }
  return sheet;
}

bool ImportTest::WorkFolderEmpty() {
  std::filesystem::path folder = temp_.Path() / "ent1";
  // A folder that was never created counts as empty.
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace brulon::test
