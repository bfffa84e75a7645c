#include "payroll_run_fixture.h"

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "net/rest_client.h"

namespace brulon::test {

// Two uppercase digits a byte, high half first: byte 10 gives "0A". The loop variable is unsigned
// because a negative char would index outside the digits.
std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

void PayrollRunTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // The base set-up may have skipped or failed, and a return there does not stop this function;
  // the lines below need its scratch database.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"legal_entities", "contacts_legal_entities", "payroll_paychecks_master", "payroll_paychecks_employee",
                   "payroll_paychecks_detail", "payroll_paychecks_events", "payroll_wage_types", "payroll_history_wage",
                   "electronic_invoice", "electronic_invoice_nomina", "electronic_invoice_nomina_detail", "process",
                   "attachments", "journals_config", "gl_journals_master", "gl_journals_detail", "next_numbers",
                   "payroll_periods", "payroll_contract_types", "payroll_incapacity_types", "payroll_job_titles",
                   "departments", "payroll_tax_regimes", "payroll_working_time", "cost_centers"});
  Sql("INSERT INTO legal_entities (Id, Company, Name, Payroll_Employer_Record) VALUES "
      "('C1', 'C1', 'Patron SA', 'Y1234567890'), ('C2', 'C2', 'Otra SA', 'Z9876543210')");
  temp_dir_ = temp_.Path() / "tmp";
  std::filesystem::create_directories(temp_dir_);
  temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-7\n");
  controller_.SetConfigDirectory(temp_.Path().string() + "/");
  controller_.SetTempDirectory(temp_dir_.string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "C1", "Patron SA", "ent1");
  standin_.Start();
  standin_.SetMasterPin("pin-7");
  session_.RestClient().SetHost(standin_.Host());
  payroll_.SetZRKUserSession(&session_);
  SetClockForTests(EncodeDateTime({2024, 3, 15, 9, 5, 0, 0}));
}

void PayrollRunTest::TearDown() {
  standin_.Stop();
  // The clock setting outlives the test object, so it is cleared for the tests that follow.
  SetClockForTests(std::nullopt);
}

void PayrollRunTest::ProcessRow(const std::string& id, const std::string& type, const std::string& p0,
                                const std::string& p1, const std::string& p2, const std::string& company) {
  TFieldValues values = {{"Id", Value(id)},         {"Process_Type", Value(type)}, {"Status", Value(10)},
                         {"Company", Value(company)}, {"Parameters_0", Value(p0)},  {"Parameters_1", Value(p1)},
                         {"Parameters_2", Value(p2)}, {"Request_DateTime", Value::DateTime(Now())}};
  ASSERT_EQ(session_.InsertRow("process", values), "OK");
}

void PayrollRunTest::Attach(const std::string& link_id, const std::string& name, const std::string& bytes) {
  ASSERT_EQ(session_.InsertRow("attachments", {{"Id", Value(controller_.NewId10())},
                                               {"Link_Id", Value(link_id)},
                                               {"File_Name", Value(name)},
                                               {"File", Value::Blob(bytes)},
                                               {"Company", Value("C1")}}),
            "OK");
}

std::string PayrollRunTest::Attachment(const std::string& link_id) {
  TQuery files;
  // The link id takes the place of *currentid* in the query. EXPECT is used because gtest's ASSERT
  // macros need a function that returns void.
  EXPECT_EQ(session_.OpenDataset(files, "SELECT File FROM *database*.attachments WHERE Link_Id = '*currentid*'", "",
                                 link_id, "test"),
            "OK");
  EXPECT_EQ(files.RecordCount(), 1u);
  return files.IsEmpty() ? std::string() : files.AsString("File");
}

}  // namespace brulon::test
