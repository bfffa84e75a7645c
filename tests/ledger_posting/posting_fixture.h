#pragma once
// A company database with a small chart of accounts, one month-05 batch of
// 2024 and helpers that seed journals straight into the tables.
#include <string>
#include <utility>
#include <vector>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/journal_posting.h"
#include "support/scratch_database.h"

namespace brulon::test {

struct TLine {
  TLine(std::string account_, std::string debit_ = "0", std::string credit_ = "0", std::string dimensions_ = "")
      : account(std::move(account_)), debit(std::move(debit_)), credit(std::move(credit_)),
        dimensions(std::move(dimensions_)) {}
  std::string account;
  std::string debit, credit;
  std::string dimensions;  // extra "Column='value', ..." pairs, may be empty
};

class PostingTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  // A journal in Status 10 (or `status`) of company co1 with its lines.
  void Journal(const std::string& id, int number, const std::vector<TLine>& lines, const std::string& batch = "b05",
               int status = 10, const std::string& extra_columns = "", const std::string& extra_values = "");
  std::string Column(const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM gl_journals_master WHERE Id='" + id + "'");
  }
  std::string ProcessRow(const std::string& company, const std::string& p1, const std::string& p2,
                         const std::string& p3 = "");

  TZRKServerController controller_;
  TZRKUserSession session_;
  TprocessGLEntryJournals process_;
};

}  // namespace brulon::test
