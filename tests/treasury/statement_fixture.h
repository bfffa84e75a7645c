#pragma once
// The scratch company of the bank statement tests: one currency, one bank
// whose Config_File is the layout under test, two accounts of our company
// "co1" on that bank, and helpers that queue a request with its attachment
// and read the statement rows back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "biff8_writer.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"
#include "treasury/process_treasury.h"

namespace brulon::test {

inline constexpr const char* kAccountNumber = "0123456789";
inline constexpr const char* kSecondAccountNumber = "0987654321";

class StatementTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  int Count(const std::string& where = "1=1") {
    return std::stoi(Scalar("SELECT COUNT(*) FROM treasury_bank_statement WHERE " + where));
  }
  // The bank's layout text.
  void Layout(const std::string& ini);
  // A queue row with Parameters_1..5 and, when `zip` is not empty, its attachment.
  std::string Request(const std::vector<std::string>& parameters, const std::string& zip = "",
                      const std::string& company = "co1", const std::string& file_name = "estado.zip",
                      const std::string& process_type = "Utils");
  // A ZIP archive of the entries.
  static std::string Zip(const std::vector<TZipEntry>& entries) { return WriteZipEntries(entries); }
  std::string XlsxBytes(const TBiffSheet& sheet, const char* date_format = "dd/mm/yyyy");
  // Loads a request through the layout upload and finishes its row as the
  // utility dispatcher does.
  std::string Load(const std::vector<std::string>& parameters, const std::string& zip);
  // One column of the statement rows, ordered by DateTime and Id, joined by "|".
  std::string Column(const std::string& column, const std::string& where = "1=1");
  // Status of a queue row, as a whole number.
  std::string RowStatus(const std::string& id) {
    return Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '" + id + "'");
  }

  TZRKServerController controller_;
  TZRKUserSession session_;
  TempFolder temp_;
  TProcessTreasury treasury_;
  std::string last_request_;  // the queue row of the last Load
};

// Cells of one sheet row from 0: texts, and numbers where the text is a plain
// number; a leading "'" keeps a text a text.
TBiffSheet SheetOf(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& date_columns = {});

}  // namespace brulon::test
