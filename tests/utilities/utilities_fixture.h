#pragma once
// A logged-in session on the scratch databases for the utility commands, a
// work folder as the controller's temporary directory, and helpers to seed
// queue rows and read them back.

#include <string>

#include "base/date_time.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"
#include "utilities/process_utilities.h"

namespace brulon::test {

// The fixture's clock.
inline constexpr const char* kNow = "2024-04-02 09:30:15";

class UtilitiesTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  void GlobalSql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Global, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL"); }
  std::string GlobalScalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Global, sql).value_or("NULL");
  }
  // A "Utils" row of company co1 (values are the test's own, written as SQL
  // literals: NULL or quoted text).
  void QueueRow(const std::string& id, const std::string& keyword_literal, const std::string& p1 = "NULL",
                const std::string& p2 = "NULL", const std::string& p3 = "NULL", int status = 10);
  // The Pagos 2.0 receipt of the reference data (two payments of five
  // documents) as the stamped electronic invoice `id` of co1, June 2023.
  void PaymentsReceipt(const std::string& id);
  // "Status|Last_Status_Info|Delivery_DateTime" of a row, NULL shown as NULL.
  std::string RowState(const std::string& id);

  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessUtilities process_;
};

}  // namespace brulon::test
