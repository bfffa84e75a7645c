#include "emission_fixture.h"

#include <algorithm>
#include <filesystem>

#include "net/rest_client.h"

#include "base/date_time.h"
#include "support/temp_folder.h"

namespace brulon::test {

void EmissionTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(TSchemaDatabase::Global, {"entities"});
  scratch_->Exec(TSchemaDatabase::Global, "INSERT INTO entities (Id, Database_Connection) VALUES ('ent1', " +
                                              Quote(scratch_->Name(TSchemaDatabase::Company)) + ")");
  scratch_->Clear(TSchemaDatabase::Company,
                  {"electronic_invoice", "legal_entities", "series", "purchases_sales_master", "sat_payments_master",
                   "payroll_paychecks_employee", "sat_carta_porte_master", "contacts_legal_entities", "group_codes"});
  // DecimalsDetail is 4 for co1, 3 for co2 and 2 in the login's own settings below, so the value
  // sent with a stamp request tells whose settings were used. The doubled backslashes leave \r\n
  // for the database to turn into line breaks.
  Sql("INSERT INTO legal_entities (Id, Config_File) VALUES "
      "('co1', '[PurchasesSales]\\r\\nDecimalsDetail=4\\r\\n[EMail]\\r\\neMailCC_Invoice=cc1@example.mx\\r\\n'), "
      "('co2', '[PurchasesSales]\\r\\nDecimalsDetail=3\\r\\n[EMail]\\r\\neMailCC_Invoice=cc2@example.mx\\r\\n')");
  // The series belongs to co1 alone, so its address is not expected on mails of co2.
  Sql("INSERT INTO series (Id, Serie, Company, email) VALUES ('s1', 'A', 'co1', 'serie@example.mx')");
  temp_dir_ = temp_.Path() / "tmp";
  inbox_dir_ = temp_.Path() / "inbox";
  std::filesystem::create_directories(temp_dir_);
  temp_.Write("server.ini",
              "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n[EMail]\nFrom_EMail=facturas@example.mx\n"
              "[CFDI]\nTesting_RFC=EKU9003173C9\n[Addenda]\nPradelin_Entities=ent9\n");
  controller_.SetConfigDirectory(temp_.Path().string() + "/");
  controller_.SetTempDirectory(temp_dir_.string() + "/");
  controller_.SetInBoxDirectory(inbox_dir_.string() + "/");
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
  session_.ParametersEntitySet("[PurchasesSales]\r\nDecimalsDetail=2\r\n");
  DatabaseParameters(
      "[ProcessCfdi32Emission]\r\nAddPDF_to_OutboxResult=true\r\nXMLFileName=F_*last12uuid*\r\n"
      "Email_Error_Alert=alertas@example.mx\r\n");
  standin_.Start();
  standin_.SetMasterPin("pin-1");
  session_.RestClient().SetHost(standin_.Host());
  stamps_ = std::make_unique<TStampingDouble>(standin_, DatabaseStampWriter(scratch_->Properties()));
  process_.SetZRKUserSession(&session_);
  // A fixed time lets tests compare dates written by the emission, such as
  // Fecha=2024/04/02T09:30:15.
  SetClockForTests(EncodeDateTime({2024, 4, 2, 9, 30, 15, 0}));
}

void EmissionTest::TearDown() {
  standin_.Stop();  // before the double goes
  SetClockForTests(std::nullopt);
}

void EmissionTest::Invoice(const std::string& id, const std::string& unique_id, const std::string& source_text,
                           const std::string& company, const std::string& type_code, const std::string& source_type,
                           const std::string& source_id) {
  // The row starts at Status 10, the pending state the batch picks up. Serie A and number 15 are
  // the same for all rows, hence A-15 in the expected subjects, and the fixed DateTime is what the
  // period of a resend is compared with.
  Sql("INSERT INTO electronic_invoice (Id, Status, Type_Code, Company, Serie, Number, Folio, Unique_Id, Sender_Name, "
      "Receptor_Name, Source_Text, Source_Type, Source_Id, DateTime) VALUES (" +
      Quote(id) + ", 10, " + Quote(type_code) + ", " + Quote(company) + ", 'A', 15, '15', " + Quote(unique_id) +
      ", 'Emisor SA', 'Cliente SA', " + Quote(source_text) + ", " + Quote(source_type) + ", " + Quote(source_id) +
      ", '2024-04-01 10:00:00')");
}

std::vector<std::string> EmissionTest::FilesUnder(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  // A folder that was not created counts as empty, so tests that expect no output need not care
  // whether it exists.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
  // Directory iteration has no defined order, and the tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

std::string EmissionTest::Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A quote and a backslash are both doubled, because the database reads a backslash in a
    // literal as an escape: a'b becomes 'a''b'. Without this the line breaks and paths in a text
    // would be stored changed.
    if (c == '\'' || c == '\\') out.push_back(c == '\'' ? '\'' : '\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string Cfdi40Xml() { return ReadFile(std::filesystem::path(BRULON_FIXTURES_DIR) / "cfdi" / "cfdi40-valid.xml"); }

}  // namespace brulon::test
