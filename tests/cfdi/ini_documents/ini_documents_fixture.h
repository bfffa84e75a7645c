/*
 * Prepares the state that tests of INI documents start from. SetUp brings up the scratch database,
 * empties the tables in use, stops the clock at a fixed time and points the controller at folders
 * inside the test's own temporary folder; only then does the session receive the controller and
 * log in. Tests go on through the SQL helpers and the in-box path, and TearDown releases the
 * clock.
 */
#pragma once
// A scratch company database with one company ("co1") of entity "ent1", a
// session logged into it, and temporary and in-box folders of their own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class IniDocumentsTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before scratch_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company,
                    {"process", "attachments", "legal_entities", "files_inbox", "purchases_sales_master",
                     "purchases_sales_detail", "contacts_legal_entities", "next_numbers", "taxes", "currencies",
                     "electronic_invoice", "purchases_sales_master_sat_cfdirelacionados"});
    // Days plus a fraction of a day: 570 of 1440 minutes is 09:30.
    SetClockForTests(*EncodeDate(2024, 6, 3) + (9.0 * 60 + 30) / (24 * 60));
    controller_.SetTempDirectory((temp_.Path() / "temp").string() + "/");
    controller_.SetInBoxDirectory((temp_.Path() / "inbox").string() + "/");
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    Sql("INSERT INTO legal_entities (Id, Company, Name, Config_File) VALUES ('co1', 'co1', 'Company one', '')");
  }
  void TearDown() override { SetClockForTests(std::nullopt); }

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  std::filesystem::path InBox(const std::string& folder) const {
    return temp_.Path() / "inbox" / "ent1" / "co1" / folder;
  }

  // Members are destroyed in reverse order, so the session goes before the controller it points
  // to, and the folder goes last.
  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
};

// Bytes from the hexadecimal text that HEX() answers.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  // Two digits make one byte: "4F4B" gives "OK". An odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace brulon::test
