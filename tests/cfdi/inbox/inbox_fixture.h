#pragma once
// A scratch company database with companies "co1" and "co2" of entity
// "ent1", a session logged into it, and an in-box tree of its own.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class InboxTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"attachments", "legal_entities", "files_inbox", "electronic_invoice"});
    controller_.SetInBoxDirectory((temp_.Path() / "inbox").string() + "/");
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    Sql("INSERT INTO legal_entities (Id, Company, Name, Config_File) VALUES "
        "('co1', 'co1', 'Company one', ''), ('co2', 'co2', 'Company two', '')");
  }

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  std::filesystem::path Folder(const std::string& folder, const std::string& company = "co1") const {
    return temp_.Path() / "inbox" / "ent1" / company / folder;
  }
  // A file written a while ago, so the upload takes it as finished.
  std::filesystem::path Drop(const std::filesystem::path& file, const std::string& content) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    return file;
  }

  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
};

}  // namespace brulon::test
