#pragma once
// Helpers of the electronic-accounting tests: the published 1.3 schemas, a
// validation against one of them with xmllint, and a scratch company with
// the process, its session and readers of a request's outcome and file.

#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "econta/econta_process.h"
#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon::test {

// The path of a ContabilidadE 1.3 schema under the fixtures ("CatalogoCuentas/CatalogoCuentas_1_3.xsd").
std::string EContaSchema(const std::string& relative);
// "" when `xml` (bytes as saved, BOM allowed) validates against the schema;
// xmllint's messages otherwise.
std::string ValidateAgainst(const std::string& xml, const std::string& schema_path);

std::string FromHex(const std::string& hex);

// A scratch company co1 (tax id EKU9003173C9) of entity ent1, on a clock set
// to 2024-06-03 09:30.
class EContaTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  void GlobalSql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Global, sql); }
  std::string Scalar(const std::string& sql) {
    return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL");
  }
  // A pending process row of `type` with Parameters_0.. as given; its Id.
  std::string Request(const std::string& type, const std::vector<std::string>& parameters,
                      const std::string& company = "co1");
  // "Status|Last_Status_Info" of a process row.
  std::string Outcome(const std::string& id);
  // The one entry of the row's (last) attachment, and the attachment's "File_Name|Description".
  std::string AttachedDocument(const std::string& id);
  std::string AttachmentInfo(const std::string& id);
  int AttachmentCount(const std::string& id);
  // Compares with tests/econta/golden/<name> (written under BRULON_UPDATE_GOLDEN).
  void ExpectGolden(const std::string& bytes, const std::string& name);

  TempFolder temp_;
  TZRKServerController controller_;
  TZRKUserSession session_;
  TprocessSATeConta1_3 process_;
};

}  // namespace brulon::test
