#pragma once
// The payroll's queues, files and CFDI rebuilds on a scratch company database
// logged in as company C1 of entity ent1, with the API stand-in (PIN "pin-7")
// and a temporary folder of its own.

#include <filesystem>
#include <string>

#include "api_standin/api_standin.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "payroll/process_payroll.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class PayrollRunTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  void GlobalSql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Global, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  // A "Utils" (or other) process row of company C1 at 10.
  void ProcessRow(const std::string& id, const std::string& type, const std::string& p0, const std::string& p1 = "",
                  const std::string& p2 = "", const std::string& company = "C1");
  // An attachment of the row with the given bytes.
  void Attach(const std::string& link_id, const std::string& name, const std::string& bytes);
  std::string Attachment(const std::string& link_id);  // the File of the row's only attachment

  TempFolder temp_;
  std::filesystem::path temp_dir_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TApiStandin standin_;
  TProcessPayroll payroll_;
};

std::string HexOf(const std::string& bytes);

}  // namespace brulon::test
