#pragma once
// The scratch company "co1" of the falbrook add-on tests (tax id
// AAA010101AAA; "co2" beside it), its in-box and temporary folders under a
// fresh folder, queue rows with their attachment, the "FALBROOK" settings and
// the service log read back line by line.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addons/falbrook/falbrook_addon.h"
#include "biff8_writer.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class FalbrookTest : public ScratchDatabaseTest {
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
  // The keys of section "FALBROOK", one "key=value" each; the earlier ones go.
  void Settings(const std::vector<std::string>& lines);
  // A queue row of the type at `status`, with `zip` attached unless empty.
  std::string Queue(const std::string& type, const std::string& company = "co1",
                    const std::vector<std::string>& parameters = {}, const std::string& zip = "", int status = 10);
  // "Status|Last_Status_Info" of a queue row; "|" for NULLs.
  std::string Outcome(const std::string& id);
  bool Delivered(const std::string& id) { return Scalar("SELECT Delivery_DateTime FROM process WHERE Id='" + id + "'") != "NULL"; }
  // An electronic invoice; columns as SQL literals ("'A'", "123").
  void Invoice(const std::string& id, const std::string& company, const std::string& uuid,
               const std::string& serie = "NULL", const std::string& number = "NULL",
               const std::string& sender = "'AAA010101AAA'");
  int InvoiceStatus(const std::string& id) {
    return std::stoi(Scalar("SELECT COALESCE(Status, 0) FROM electronic_invoice WHERE Id='" + id + "'"));
  }

  // The messages written to the service log since SetUp.
  std::vector<std::string> LogLines() const;

  // Workbooks of text cells (row 0 the headers), as XLSX or XLS bytes.
  std::string Xlsx(const std::string& sheet, const std::vector<std::vector<std::string>>& rows);
  static std::string Xls(const std::string& sheet, const std::vector<std::vector<std::string>>& rows);
  static std::string Zip(const std::vector<TZipEntry>& entries) { return WriteZipEntries(entries); }
  // Nothing is left below the temporary directory + entity id.
  bool WorkFolderEmpty() const;

  TZRKServerController controller_;
  TZRKUserSession session_;
  TempFolder temp_;
  std::filesystem::path log_file_;
};

}  // namespace brulon::test
