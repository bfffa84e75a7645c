/*
 * Sets up a company with a fixed clock, a logged-in session and an empty process queue, and gives
 * tests the means to queue requests and read back what became of them. A test calls Request, runs
 * process_, then passes the returned id to Outcome, AttachedDocument or AttachmentInfo. The
 * documents obtained can be checked against an XML schema with xmllint or compared byte for byte
 * with a stored golden file.
 */
#include "econta_test_support.h"

#include <cstdlib>
#include <fstream>

#include "base/date_time.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon::test {

std::string EContaSchema(const std::string& relative) {
  return std::string(BRULON_FIXTURES_DIR) + "/sat-xml/esquemas/ContabilidadE/1_3/" + relative;
}

// Returns an empty string when the document is valid, otherwise the tool's output. With --nonet
// nothing is fetched from the network, so imported schemas must be found locally.
std::string ValidateAgainst(const std::string& xml, const std::string& schema_path) {
  TempFolder folder;
  const std::filesystem::path file = folder.Write("document.xml", xml);
  const std::filesystem::path output = folder.Path() / "xmllint.txt";
  const std::string command = "xmllint --noout --nonet --schema '" + schema_path + "' '" + file.string() + "' > '" +
                              output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return status == 0 ? std::string() : "xmllint failed:\n" + ReadFile(output);
}

// Reads two digits per byte, so "504B" becomes "PK"; an odd last digit is ignored.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void EContaTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Company,
                  {"process", "attachments", "files_inbox", "legal_entities", "gl_accounts",
                   "gl_accounts_grouper_exception", "sat_cuentas_codigos_agrupadores", "trial_balances",
                   "gl_journals_master", "gl_journals_detail", "gl_journals_detail_documents",
                   "gl_journals_detail_payments", "electronic_invoice", "contacts_legal_entities", "database_config"});
  scratch_->Clear(TSchemaDatabase::Global, {"sat_cuentas_codigos_agrupadores", "entities"});
  // Days are the unit, so 9:30 is 570 of 1440 minutes, about 0.396, added to 3 June 2024.
  SetClockForTests(*EncodeDate(2024, 6, 3) + (9.0 * 60 + 30) / (24 * 60));
  controller_.SetTempDirectory(temp_.Path().string() + "/");
  // The server checks each document against the authority's own schemas.
  controller_.SetSchemasDirectory(std::string(BRULON_FIXTURES_DIR) + "/sat-xml/esquemas/");
  GlobalSql("INSERT INTO entities (Id, Entity) VALUES ('ent1', 'Entity one')");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  process_.SetZRKUserSession(&session_);
  Sql("INSERT INTO legal_entities (Id, Company, Tax_Id, Config_File) VALUES ('co1', 'co1', 'EKU9003173C9', '')");
}

// The clock is global to the program, so the fixed time is taken off again for the tests that
// follow.
void EContaTest::TearDown() { SetClockForTests(std::nullopt); }

// Parameters fill Parameters_0 onwards in order; those not given are left out of the insert. Ids
// sort as text, ec10 before ec9, so a test that depends on queue order should choose its own.
std::string EContaTest::Request(const std::string& type, const std::vector<std::string>& parameters,
                                const std::string& company) {
  static int next = 0;
  const std::string id = "ec" + std::to_string(++next);
  std::string columns = "Id, Company, Process_Type, Status", values = "'" + id + "', '" + company + "', '" + type + "', 10";
  for (size_t i = 0; i < parameters.size(); ++i) {
    columns += ", Parameters_" + std::to_string(i);
    values += ", '" + parameters[i] + "'";
  }
  Sql("INSERT INTO process (" + columns + ") VALUES (" + values + ")");
  return id;
}

std::string EContaTest::Outcome(const std::string& id) {
  // Without COALESCE a NULL status text would make the whole result NULL.
  return Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '|', COALESCE(Last_Status_Info, '')) FROM process WHERE Id = '" +
                id + "'");
}

std::string EContaTest::AttachedDocument(const std::string& id) {
  const std::string zip_bytes =
      FromHex(Scalar("SELECT HEX(File) FROM attachments WHERE Link_Id = '" + id + "' ORDER BY Id DESC LIMIT 1"));
  const std::filesystem::path zip_file = temp_.Write("attachment.zip", zip_bytes);
  // unzip tests the archive independently of the project's own reader used below.
  EXPECT_EQ(std::system(("unzip -tq '" + zip_file.string() + "' >/dev/null").c_str()), 0);
  TMemoryStream zip(zip_bytes), entry;
  if (!ZipStreamFirstEntryToStream(zip, entry)) return "";
  return entry.Bytes();
}

std::string EContaTest::AttachmentInfo(const std::string& id) {
  return Scalar("SELECT CONCAT(File_Name, '|', Description) FROM attachments WHERE Link_Id = '" + id +
                "' ORDER BY Id DESC LIMIT 1");
}

int EContaTest::AttachmentCount(const std::string& id) {
  return std::stoi(Scalar("SELECT COUNT(*) FROM attachments WHERE Link_Id = '" + id + "'"));
}

void EContaTest::ExpectGolden(const std::string& bytes, const std::string& name) {
  const std::filesystem::path golden = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/econta/golden" / name;
  // With this variable set the golden file is rewritten and nothing is compared.
  if (std::getenv("BRULON_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << bytes;
    return;
  }
  EXPECT_EQ(bytes, ReadFile(golden)) << name;
}

}  // namespace brulon::test
