#pragma once
// A company C1 with two accounts, a warehouse, items, the API stand-in in
// process (master PIN from the test's "server.ini") and helpers that seed
// documents and journal scripts inline. After each test: every journal
// balances, no document has two inventory transactions, and no document has
// two live treasury documents of one type.
#include <memory>
#include <string>

#include "api_standin/api_standin.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "documents/document_posting.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

inline constexpr const char* kMasterPin = "pin-of-the-tests";
inline constexpr const char* kApprovePath = "/Services/ServiceTR/DocumentApprove";
inline constexpr const char* kTokenPath = "/Auth/AuthTokens/TokenCreate";

class DocumentsTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  std::string Column(const std::string& table, const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM " + table + " WHERE Id='" + id + "'");
  }
  int Count(const std::string& sql) { return std::stoi(Scalar("SELECT COUNT(*) FROM " + sql)); }

  // A document of company C1 (or `company`) in warehouse W1, Total_Amount 116.
  void Document(const std::string& id, const std::string& type, int number, int status,
                const std::string& extra_columns = "", const std::string& extra_values = "",
                const std::string& company = "C1");
  // A detail line of item `item`.
  void Line(const std::string& document, int line, const std::string& item, const std::string& quantity,
            const std::string& subtotal, const std::string& extra_columns = "", const std::string& extra_values = "");
  // A balanced script (receivable against sales, Total_Amount) of `code` on
  // purchases_sales_master.
  void Script(const std::string& code, const std::string& company = "C1");
  void ScriptText(const std::string& code, const std::string& text, const std::string& company = "C1");

  std::string Status(const std::string& id) { return Column("purchases_sales_master", id, "Status"); }
  std::string LastStatus(const std::string& id) { return Column("purchases_sales_master", id, "Last_Status"); }

  template <class TProcess>
  std::string Run(TJournalCall call = {}) {
    TProcess process;
    process.SetZRKUserSession(&session_);
    if (call) process.SetJournalCall(std::move(call));
    return process.Execute_Bulk();
  }

  TempFolder config_;
  TApiStandin standin_;
  TZRKServerController controller_;
  TZRKUserSession session_;
};

}  // namespace brulon::test
