/*
 * Gives each add-on test a cleared company database, a logged-in session and a clock that stands
 * still until a helper moves it. SetUp has to finish first, because the helpers work on the
 * session, controller and temporary folder it connects. Workbook bytes from Xlsx or Xls are zipped
 * by the test and handed to Queue, which inserts a process row and passes the archive to Attach.
 * Both advance the shared clock, so later rows carry later times. After the command under test has
 * run, the log and folder helpers read what it left.
 */
#include "addons_fixture.h"

#include <filesystem>

#include "base/date_time.h"
#include "base/strings.h"
#include "base/value.h"
#include "biff8_writer.h"
#include "sample_sheets.h"

namespace brulon::test {

void AddonTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A skip or fatal failure in the base method returns only from that method, so it is checked
  // here before the database is used.
  if (IsSkipped() || HasFatalFailure()) return;
  // Tests compare whole tables and exact counts, so rows left by an earlier test would break them.
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "legal_entities", "next_numbers", "contacts_legal_entities",
                   "electronic_invoice", "items", "business_units", "projects", "gl_accounts", "treasury_our_account",
                   "currencies", "currencies_exchanges", "taxes", "purchases_sales_master", "purchases_sales_detail",
                   "sat_cfdi_retenciones_pagos_master", "sat_cfdi_retenciones_pagos_detail",
                   "sat_cfdi_retenciones_pagos_retiros", "sat_cfdi_retenciones_pagos_retiros_detail",
                   "xx_contratos", "xx_clientes_firma", "xx_programacion_de_cobros", "xx_movtos_dinero",
                   "xx_centro_de_costos", "xx_inmuebles"});
  // Dates count in days, so 0.5 sets the clock to noon. Expected dates in the tests, such as
  // 2024-03-01, depend on this value.
  SetClockForTests(*EncodeDate(2024, 3, 1) + 0.5);
  controller_.SetTempDirectory(temp_.Path().string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // The login follows the connection. Its last argument, "ent1", is the folder name
  // WorkFolderEmpty looks for.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  // The second company lets tests place rows that a command run for "co1" must leave alone.
  Sql("INSERT INTO legal_entities (Id, Company, Tax_Id) VALUES ('co1', 'co1', 'AAA010101AAA'), "
      "('co2', 'co2', 'BBB010101BBB')");
}

// The clock override outlives the fixture object, so without this later tests in the same program
// would still see it.
void AddonTest::TearDown() { SetClockForTests(std::nullopt); }

std::string AddonTest::Queue(const std::string& type, const std::string& parameter0, const std::string& zip,
                             const std::string& company, const std::string& parameter1) {
  // One minute, as a fraction of a day. The first row queued with an archive is requested at 12:01
  // and its attachment dated 12:02.
  SetClockForTests(Now() + 1.0 / 1440);
  std::string id = controller_.NewId10();
  // A failed insert is reported without stopping, so the id is returned in any case.
  EXPECT_EQ(session_.InsertRow("process", {{"Id", Value(id)},
                                           {"Company", Value(company)},
                                           {"Process_Type", Value(type)},
                                           {"Parameters_0", Value(parameter0)},
                                           {"Parameters_1", Value(parameter1)},
                                           {"Status", Value(10)},
                                           {"Request_DateTime", Value::DateTime(Now())}}),
            "OK");
  if (!zip.empty()) Attach(id, zip, "input.zip", company);
  return id;
}

void AddonTest::Attach(const std::string& id, const std::string& bytes, const std::string& name,
                       const std::string& company) {
  SetClockForTests(Now() + 1.0 / 1440);
  EXPECT_EQ(session_.InsertRow("attachments", {{"Id", Value(controller_.NewId10())},
                                               {"Link_Id", Value(id)},
                                               {"Company", Value(company)},
                                               {"File_Name", Value(name)},
                                               {"File_DateTime", Value::DateTime(Now())},
                                               {"File", Value::Blob(bytes)}}),
            "OK");
}

// The writer needs a path, so the workbook passes through a temporary file. The new id keeps names
// apart, and removing the file leaves only the bytes.
std::string AddonTest::Xlsx(const TSheetRows& rows) {
  std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
  WriteXlsx(file, {TextSheet(rows)});
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

std::string AddonTest::Xls(const TSheetRows& rows) { return WriteBiff8Workbook({TextSheet(rows)}); }

// Cells follow the order of `headings`. A key that is not among them is dropped without notice,
// which lets a test leave a column out, but also hides a misspelt key.
TSheetRows AddonTest::Sheet(const std::vector<std::string>& headings,
                            const std::vector<std::map<std::string, std::string>>& rows) {
  // The braces make a sheet of one row, the headings; data therefore starts at row 2.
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

std::vector<std::string> AddonTest::ProcessLogLines(const std::string& id) {
  TQuery logs{"attachments"};
  EXPECT_EQ(session_.OpenDataset(logs,
                                 "SELECT * FROM *database*.attachments WHERE Link_Id = '*currentid*' AND "
                                 "File_Name = 'ProcessLog.txt' ORDER BY Id",
                                 "", id, "test"),
            "OK");
  std::vector<std::string> lines;
  for (logs.First(); !logs.Eof(); logs.Next()) {
    // Each log is stored as a ZIP with a single entry. The expectation does not stop the test, so
    // the empty case is skipped before entries[0] is read.
    std::vector<TZipEntry> entries = ReadZipEntries(logs.AsString("File"), "log");
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) continue;
    EXPECT_EQ(entries[0].name, "ProcessLog.txt");
    std::string text = AnsiToUtf8(entries[0].data);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "a line without CR LF";
      // Without this exit `end + 2` would wrap round to 1 and the loop would not end. The
      // unfinished line is reported and left out.
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }
  return lines;
}

// A folder that was never created counts as empty, so this also holds for requests refused before
// anything was unpacked.
bool AddonTest::WorkFolderEmpty() {
  std::filesystem::path folder = temp_.Path() / "ent1";
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace brulon::test
