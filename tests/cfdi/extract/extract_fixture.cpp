/*
 * Gives each test a cleared company database, a logged-in session and a controller with its own
 * temporary and in-box folders, plus helpers that insert invoices, build nested XML and read
 * sample files. SetUp connects the session before it logs in, and hands it to process_ last, so a
 * test can call the extractors at once.
 */
#include "extract_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace brulon::test {

void ExtractTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // A failed assertion or a skip in the base SetUp only returns from that function, so this check
  // stops the lines below from using a database that is not ready.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "electronic_invoice", "electronic_invoice_detail", "legal_entities"});
  scratch_->Connect(session_);
  std::filesystem::create_directories(temp_.Path() / "tmp");
  std::filesystem::create_directories(temp_.Path() / "inbox");
  controller_.SetTempDirectory((temp_.Path() / "tmp").string() + "/");
  controller_.SetInBoxDirectory((temp_.Path() / "inbox").string() + "/");
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  process_.SetZRKUserSession(&session_);
}

void ExtractTest::Invoice(const std::string& id, const std::string& xml, int status, const std::string& type,
                          const std::string& folio, const TFieldValues& more) {
  TFieldValues values = {{"Id", id}, {"Company", "co1"}, {"Type_Code", type}, {"Status", status}, {"XML", xml}};
  // An empty folio leaves the column out of the insert instead of writing an empty text.
  if (!folio.empty()) values.emplace_back("Folio", folio);
  values.insert(values.end(), more.begin(), more.end());
  ASSERT_EQ(session_.InsertRow("electronic_invoice", values), "OK");
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<d>";
  for (int i = 0; i < depth; ++i) text += "</d>";
  return text;
}

std::string CfdiFixture(const std::string& name) {
  std::ifstream in(std::string(BRULON_FIXTURES_DIR) + "/cfdi/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brulon::test
