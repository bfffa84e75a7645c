/*
 * Prepares the state a test of the action queue starts from, with short ways to feed the queue and
 * read it back. SetUp clears the tables, freezes the clock and links controller, session and
 * process by pointer, so the process works with the session's database and settings. A test then
 * adds rows with InboxRow, runs process_ and looks at the outcome through Row, Scalar or Count.
 * ServerIni replaces the file in the controller's folder, while Parameters sets text on the
 * session.
 */
#pragma once
// A scratch company database with companies "co1" and "co2" of entity
// "ent1", a session logged into it with its own server.ini folder, the clock
// at 2026-12-15 09:30:00, and the in-box action queue on that session.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "cfdi/inbox/inbox_send_to_einvoice.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class InboxQueueTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it is checked
    // here before scratch_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company,
                    {"files_inbox", "electronic_invoice", "series", "legal_entities", "purchases_sales_master",
                     "purchases_sales_detail", "contacts_legal_entities", "next_numbers", "taxes", "currencies",
                     "attachments", "purchases_sales_master_sat_cfdirelacionados", "xx_contacts_external"});
    SetClockForTests(*EncodeDateTime({2026, 12, 15, 9, 30, 0, 0}));
    std::filesystem::create_directories(temp_.Path() / "config");
    controller_.SetConfigDirectory((temp_.Path() / "config").string() + "/");
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    Sql("INSERT INTO legal_entities (Id, Company, Name, Config_File, Zip_Code) VALUES "
        "('co1', 'co1', 'Company one', 'company=one', '64000'), ('co2', 'co2', 'Company two', '', '')");
    process_.SetZRKUserSession(&session_);
  }
  void TearDown() override { SetClockForTests(std::nullopt); }

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  std::string Count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }
  void ServerIni(const std::string& text) { std::ofstream(temp_.Path() / "config" / "server.ini") << text; }
  void Parameters(const std::string& text) { session_.ParametersDatabaseSet(text); }

  // A files_inbox row of company co1, uploaded `minute` minutes after 08:00.
  void InboxRow(const std::string& id, const std::string& action, const std::string& layout,
                const std::string& text, int status = 10, int minute = 0) {
    // Date values count in days, hence the division by 1440.0: minute 1 gives 08:01 and -5 gives
    // 07:55. An integer 1440 would turn such offsets into 0.
    session_.InsertRow("files_inbox", {{"Id", Value(id)},
                                       {"Company", Value("co1")},
                                       {"Action", Value(action)},
                                       {"File_Layout", Value(layout)},
                                       {"File_Text", Value(text)},
                                       {"Status", Value(status)},
                                       {"Upload_DateTime", Value::DateTime(*EncodeDateTime({2026, 12, 15, 8, 0, 0, 0}) +
                                                                           minute / 1440.0)}});
  }
  // column goes into the SQL as written, so an expression such as CONCAT_WS('|', Status, Retries)
  // works too.
  std::string Row(const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM files_inbox WHERE Id = '" + id + "'");
  }

  // Members are destroyed from the bottom up: process_ goes before the session it points to, and
  // the session before its controller.
  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessInBox_SendToEInvoice process_;
};

}  // namespace brulon::test
