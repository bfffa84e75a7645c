#pragma once
// A logged-in session on the scratch databases for the CFDI extraction, with
// temporary and in-box folders of its own, and the helpers to seed invoices.

#include <string>

#include "base/value.h"
#include "cfdi/extract/process_cfdis.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

class ExtractTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  // An electronic_invoice row of co1, written through the session (XML
  // texts hold ";" and quotes).
  void Invoice(const std::string& id, const std::string& xml, int status = 70, const std::string& type = "ECfdi40",
               const std::string& folio = "", const TFieldValues& more = {});

  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TProcessCFDIs process_;
};

// Elements nested `depth` deep.
std::string Nested(int depth);

// A file of the reference data's cfdi folder.
std::string CfdiFixture(const std::string& name);

}  // namespace brulon::test
