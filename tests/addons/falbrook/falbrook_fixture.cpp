/*
 * Builds the surroundings of a falbrook test and gives it the means to fill them and read the
 * results. SetUp empties the tables, fixes the clock, points the controller at temporary folders,
 * logs the session in to co1 and opens the log last. A test then stores settings, queues rows and
 * adds invoices through that session and the scratch database, runs the add-on, and reads back
 * queue status, log messages and the work folder. TearDown releases the log and the clock, which
 * outlive the fixture object.
 */
#include "falbrook_fixture.h"

#include <fstream>

#include "base/date_time.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/value.h"
#include "sample_sheets.h"

namespace brulon::test {

void FalbrookTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A skip or fatal failure in the base does not stop this function by itself, and scratch_ must
  // not be used after one.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "ftp_files", "xx_refcfdi", "electronic_invoice", "legal_entities",
                   "gl_journals_import_master", "gl_journals_import_detail", "gl_journals_import_detail_documents",
                   "gl_accounts", "xx_posting_keys", "contacts_legal_entities", "trial_balances", "xx_bank_key",
                   "electronic_invoice_detail", "xx_process_files_config"});
  // The half day added to the date makes it noon on 20 May 2024, so request times and anything
  // else taken from Now() are the same on each run.
  SetClockForTests(*EncodeDate(2024, 5, 20) + 0.5);
  controller_.SetTempDirectory((temp_.Path() / "tmp").string() + "/");
  controller_.SetInBoxDirectory((temp_.Path() / "inbox").string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // The entity id "ent1" is also the name of the folder below tmp that WorkFolderEmpty looks at.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  Sql("INSERT INTO legal_entities (Id, Tax_Id) VALUES ('co1', 'AAA010101AAA'), ('co2', 'BBB010101BBB')");
  Settings({});
  log_file_ = temp_.Path() / "falbrook.log";
  OpenServiceLog(log_file_);
}

// GoogleTest calls this even when SetUp was skipped or failed, so the log may never have been
// opened. The fixed clock would otherwise carry over into the tests that follow.
void FalbrookTest::TearDown() {
  CloseServiceLog();
  SetClockForTests(std::nullopt);
}

// The whole text is replaced on each call, so a test must pass all its keys together; an empty
// list leaves the bare section header.
void FalbrookTest::Settings(const std::vector<std::string>& lines) {
  std::string text = "[FALBROOK]\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  session_.ParametersDatabaseSet(text);
}

std::string FalbrookTest::Queue(const std::string& type, const std::string& company,
                                const std::vector<std::string>& parameters, const std::string& zip, int status) {
  std::string id = controller_.NewId10();
  TFieldValues values{{"Id", Value(id)},
                      {"Company", Value(company)},
                      {"Process_Type", Value(type)},
                      {"Status", Value(status)},
                      {"Request_DateTime", Value::DateTime(Now())}};
  // Parameters are numbered from 0: {"", "2024", "05"} fills Parameters_0 with an empty string and
  // Parameters_2 with the month. Columns beyond the list are left out of the insert.
  for (size_t i = 0; i < parameters.size(); ++i)
    values.emplace_back("Parameters_" + std::to_string(i), Value(parameters[i]));
  EXPECT_EQ(session_.InsertRow("process", values), "OK");
  // The attachment finds its queue row through Link_Id. Its file name is the same for all callers,
  // whatever the bytes contain.
  if (!zip.empty()) {
    EXPECT_EQ(session_.InsertRow("attachments", {{"Id", Value(controller_.NewId10())},
                                                 {"Link_Id", Value(id)},
                                                 {"Company", Value(company)},
                                                 {"File_Name", Value("lista.xls")},
                                                 {"File", Value::Blob(zip)}}),
              "OK");
  }
  return id;
}

// CONCAT returns NULL if one argument is NULL, hence the COALESCE around each; the cast prints the
// status without decimals. An id with no row yields "NULL".
std::string FalbrookTest::Outcome(const std::string& id) {
  return Scalar("SELECT CONCAT(COALESCE(CAST(Status AS SIGNED), ''), '|', COALESCE(Last_Status_Info, '')) "
                "FROM process WHERE Id = '" + id + "'");
}

// The id, company and UUID are put in quotes here and must not contain any, while the last three
// arguments go in as written so that NULL or a number can be passed.
void FalbrookTest::Invoice(const std::string& id, const std::string& company, const std::string& uuid,
                           const std::string& serie, const std::string& number, const std::string& sender) {
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Serie, Number, Sender_TaxId, Status, Type_Code, DateTime) "
      "VALUES ('" + id + "', '" + company + "', '" + uuid + "', " + serie + ", " + number + ", " + sender +
      ", 70, 'ECfdi33In', '2024-05-02 10:00:00')");
}

std::vector<std::string> FalbrookTest::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(log_file_);
  for (std::string line; std::getline(in, line);) {
    const size_t mark = line.find(" | ");
    // Lines without the " | " mark are passed over, such as the further lines of a message that
    // contains line breaks.
    if (mark == std::string::npos) continue;
    // The search starts behind the mark and stops at the first ": ", so later colons stay in the
    // message. A line with no such colon is returned whole, prefix included.
    const size_t colon = line.find(": ", mark + 3);
    lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return lines;
}

// The writer needs a path, so the workbook goes through a file with a fresh id as its name, which
// is removed again once its bytes are read.
std::string FalbrookTest::Xlsx(const std::string& sheet, const std::vector<std::vector<std::string>>& rows) {
  std::filesystem::path file = temp_.Path() / (controller_.NewId10() + ".xlsx");
  WriteXlsx(file, {TextSheet(rows, sheet)});
  std::string bytes = ReadFile(file);
  std::filesystem::remove(file);
  return bytes;
}

std::string FalbrookTest::Xls(const std::string& sheet, const std::vector<std::vector<std::string>>& rows) {
  return WriteBiff8Workbook({TextSheet(rows, sheet)});
}

bool FalbrookTest::WorkFolderEmpty() const {
  std::filesystem::path folder = temp_.Path() / "tmp" / "ent1";
  // A folder that was never created counts as empty, and it is tested first because is_empty
  // throws on a missing path.
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace brulon::test
