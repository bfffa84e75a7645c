#pragma once
// The scratch company "co1" (entity "ent1") of the add-on tests: queue rows
// with their attachments, workbooks made from rows of texts, and what a
// command left behind.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

using TSheetRows = std::vector<std::vector<std::string>>;

class AddonTest : public ScratchDatabaseTest {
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
  // A waiting process row; `zip` attached unless empty.
  std::string Queue(const std::string& type, const std::string& parameter0, const std::string& zip,
                    const std::string& company = "co1", const std::string& parameter1 = "");
  void Attach(const std::string& id, const std::string& bytes, const std::string& name = "input.zip",
              const std::string& company = "co1");
  // "70|OK": Status and Last_Status_Info of a queue row.
  std::string Outcome(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info) FROM process WHERE Id = '" + id +
                  "'");
  }
  // Every cell a text cell, as typed.
  std::string Xlsx(const TSheetRows& rows);
  std::string Xls(const TSheetRows& rows);
  static std::string Zip(const std::vector<TZipEntry>& entries) { return WriteZipEntries(entries); }
  // Rows by heading: each row gives the headings' cells, empty when absent.
  static TSheetRows Sheet(const std::vector<std::string>& headings,
                          const std::vector<std::map<std::string, std::string>>& rows);
  // The lines of the "ProcessLog.txt" attachments of a row, in UTF-8, one
  // log after the other.
  std::vector<std::string> ProcessLogLines(const std::string& id);
  // Nothing is left below the entity's work folder.
  bool WorkFolderEmpty();
  void SetDatabaseParameters(const std::string& ini) { session_.ParametersDatabaseSet(ini); }

  TZRKServerController controller_;
  TZRKUserSession session_;
  TempFolder temp_;
};

}  // namespace brulon::test
