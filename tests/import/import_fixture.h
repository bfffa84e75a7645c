#pragma once
// The scratch company "co1" of the layout import tests (tax id AAA010101AAA,
// one ledger), queue rows with their ZIP attachment, and workbooks made from
// rows of texts.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "import/process_import_layout.h"
#include "office/zip_helpers.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

using TSheetRows = std::vector<std::vector<std::string>>;

class ImportTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  int Count(const std::string& table, const std::string& where = "1=1") {
    return std::stoi(Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }
  // A process row of the type, waiting, with `zip` attached unless empty.
  std::string Queue(const std::string& type, const std::string& zip, const std::string& company = "co1");
  // Status and Last_Status_Info of a queue row, "70|OK".
  std::string Outcome(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process WHERE Id = '" + id +
                  "'");
  }
  // Every cell a text cell, as the user typed it.
  std::string Xlsx(const TSheetRows& rows);
  std::string Xls(const TSheetRows& rows);
  // A workbook of named sheets.
  std::string Workbook(const std::vector<std::pair<std::string, TSheetRows>>& sheets);
  static std::string Zip(const std::vector<TZipEntry>& entries) { return WriteZipEntries(entries); }
  // Rows by heading: every row gives the headings' cells, empty when absent.
  static TSheetRows Sheet(const std::vector<std::string>& headings,
                          const std::vector<std::map<std::string, std::string>>& rows);
  // Nothing is left in the work folder once a method returns.
  bool WorkFolderEmpty();

  TZRKServerController controller_;
  TZRKUserSession session_;
  TempFolder temp_;
  TprocessImportLayout import_;
};

}  // namespace brulon::test
