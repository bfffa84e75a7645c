// The journal-entries document on a scratch company: golden documents that
// pass PolizasPeriodo_1_3.xsd, the request checks, the value rules and the
// progress of a long month.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "econta_test_support.h"

namespace brulon::test {
namespace {

constexpr const char* kUuid1 = "A1B2C3D4-0000-4000-8000-000000000001";
constexpr const char* kUuid2 = "A1B2C3D4-0000-4000-8000-000000000002";
constexpr const char* kUuid3 = "A1B2C3D4-0000-4000-8000-000000000003";

class EContaJournals : public EContaTest {
 protected:
  void SetUp() override {
    EContaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO gl_accounts (Id, Company, Account, Description) VALUES "
        "('a1', 'co1', '102-01', 'Bancos'), ('a2', 'co1', '401-01', 'Ventas'), ('a3', 'co1', '201-01', 'Proveedores')");
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES ('c1', 'co1', 'AAA010101AAA', 'Cliente')");
  }
  void Journal(const std::string& id, const std::string& type, int number, int status = 70,
               const std::string& month = "05", const std::string& company = "co1",
               const std::string& extra_columns = "", const std::string& extra_values = "") {
    Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Date, Month, Year, Status, Description, "
        "Reference" + extra_columns + ") VALUES ('" + id + "', '" + company + "', '" + type + "', " +
        std::to_string(number) + ", '2024-" + (month.size() == 1 ? "0" + month : month) + "-10 13:45:00', '" + month +
        "', '2024', " + std::to_string(status) + ", ' Poliza " + std::to_string(number) + " ', 'R-" +
        std::to_string(number) + "'" + extra_values + ")");
  }
  void Line(const std::string& journal, int line, const std::string& account, const std::string& debit,
            const std::string& credit, const std::string& columns = "", const std::string& values = "",
            const std::string& month = "5", const std::string& contact = "") {
    Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Month, Year, Contact, "
        "Description" + columns + ") VALUES ('" + journal + "-" + std::to_string(line) + "', '" + journal +
        "', 'co1', " + std::to_string(line) + ", '" + account + "', " + debit + ", " + credit + ", " + month +
        ", 2024, '" + contact + "', 'Linea " + std::to_string(line) + "'" + values + ")");
  }
  // The seeded month: receipts and payments of every kind, mixed on one
  // line; treasury journals; journals that must stay out.
  void SeedMonth() {
    Journal("j1", "IG", 1, 70, "05", "co1",
            ", Treasury_Type, Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, Treasury_Date, "
            "Treasury_Beneficiary, Treasury_Beneficiary_Tax_Id, Treasury_Beneficiary_Bank_Id, "
            "Treasury_Beneficiary_Bank_Account, Treasury_Amount",
            ", 'Tr', '002', '002180700118000001', '2024-05-10', 'Cliente SA', 'AAA010101AAA', '012', "
            "'012180001234567891', 1160.005");
    Line("j1", 1, "a1", "1160.005", "0", ", SAT_Cfdi_UUID, SAT_Cfdi_TaxId, SAT_Cfdi_Amount",
         std::string(", '") + kUuid1 + "', 'AAA010101AAA', 1160", "5", "c1");
    Line("j1", 2, "a2", "0", "1160.005");
    Sql(std::string("INSERT INTO electronic_invoice (Id, Company, UUID, Currency_Id, Currency_Exchange) VALUES "
                    "('ei1', 'co1', '") + kUuid1 + "', 'Dolares', 17.25)");
    // Line 2: a foreign invoice before a national one, and all three payments.
    Sql(std::string("INSERT INTO gl_journals_detail_documents (Id, Id_Detail, Company, Foreign_Invoice_Number, "
                    "Foreign_TaxId, Foreign_Amount, Foreign_Currency, Foreign_Exchange) VALUES "
                    "('d1', 'j1-2', 'co1', 'INV-77', 'US123', 500.125, 'usd', 17.123456)"));
    Sql(std::string("INSERT INTO gl_journals_detail_documents (Id, Id_Detail, Company, SAT_Cfdi_UUID, SAT_Cfdi_TaxId, "
                    "SAT_Cfdi_Amount, SAT_Cfdi_Currency, SAT_Cfdi_Exchange, CFD_CBB_Serie, CFD_CBB_Number, "
                    "CFD_CBB_Amount, CFD_CBB_TaxId, CFD_CBB_Currency, CFD_CBB_Exchange) VALUES "
                    "('d2', 'j1-2', 'co1', '") + kUuid2 + "', 'AAA010101AAA', 100, 'MXN', 1, 'AB', 15, 50.5, "
                    "'AAA010101AAA', 'MXN', 1)");
    Sql("INSERT INTO gl_journals_detail_documents (Id, Id_Detail, Company, CFD_CBB_Serie, CFD_CBB_Number) VALUES "
        "('d3', 'j1-2', 'co1', 'ZZ', 0)");
    Sql("INSERT INTO gl_journals_detail_payments (Id, Id_Detail, Company, Check_Number, Check_National_Bank_Issuer, "
        "Check_Origin_Account, Check_Date, Check_Beneficiary, Check_TaxId, Check_Amount, Check_Currency, "
        "Check_Exchange, Transfer_Origin_Account, Transfer_National_Bank_Issuer, Transfer_Target_Account, "
        "Transfer_National_Bank_Destination, Transfer_Date, Transfer_Beneficiary, Transfer_TaxId, Transfer_Amount, "
        "Transfer_Currency, Transfer_Exchange, Other_Payment, Other_Date, Other_Beneficiary, Other_TaxId, "
        "Other_Amount, Other_Currency, Other_Exchange) VALUES ('p1', 'j1-2', 'co1', '0001234', '002', '1234567890', "
        "'2024-05-11', 'Proveedor SA', 'AAA010101AAA', 10.5, 'MXN', 1, '1234567890', '002', '9876543210', '012', "
        "'2024-05-12', 'Proveedor SA', 'AAA010101AAA', 20.25, 'MXN', 1, '03', '2024-05-13', 'Proveedor SA', "
        "'AAA010101AAA', 30.75, '', 1)");
    Journal("j2", "EG", 2, 70, "5", "co1",
            ", Treasury_Type, Treasury_Check_Number, Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, "
            "Treasury_Date, Treasury_Beneficiary, Treasury_Beneficiary_Tax_Id, Treasury_Amount",
            ", 'Ch', '445', '014', '65501234567', '2024-05-20', 'Proveedor SA', 'AAA010101AAA', 300");
    Line("j2", 1, "a3", "300", "0");
    Line("j2", 2, "a1", "0", "250", "", "", "5", "c1");
    Line("j2", 3, "a1", "0", "50");
    Sql("UPDATE gl_journals_detail SET Description = '   ' WHERE Id = 'j2-3'");
    Journal("j3", "EG", 3, 71);
    Line("j3", 1, "a1", "1", "0");
    Journal("j4", "EG", 4, 70, "05", "co2");
    Journal("j5", "EG", 5, 70, "06");
    Line("j5", 1, "a1", "1", "0", "", "", "6");
  }
  std::string Document(const std::string& id) { return AttachedDocument(id); }
};

TEST_F(EContaJournals, MonthMatchesGoldenAndSchema) {
  SeedMonth();
  session_.ParametersDatabaseSet("[Currencies]\r\nUSD=usd,dolares\r\n");
  struct Case {
    std::vector<std::string> parameters;
    const char* golden;
    const char* number_attribute;
  } cases[] = {
      {{"2024", "5", "fc", "ABC1234567/12"}, "EKU9003173C9202405PL_FC.xml", "NumOrden=\"ABC1234567/12\""},
      {{"2024", "05", "DE", "AB123456789012"}, "EKU9003173C9202405PL_DE.xml", "NumTramite=\"AB123456789012\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string id = Request("SATPoliza1", c.parameters);
    EXPECT_EQ(process_.CreateXMLPolizas(id), "OK");
    EXPECT_EQ(Outcome(id), "70|OK");
    EXPECT_EQ(AttachmentInfo(id), "EKU9003173C9202405PL|");
    EXPECT_EQ(Scalar("SELECT Delivery_File IS NULL FROM process WHERE Id = '" + id + "'"), "1");
    const std::string document = Document(id);
    EXPECT_TRUE(document.starts_with("\xEF\xBB\xBF<Polizas xmlns=\"http://www.sat.gob.mx/")) << document.substr(0, 80);
    EXPECT_TRUE(document.ends_with("</Polizas>\r\n"));
    EXPECT_NE(document.find(c.number_attribute), std::string::npos);
    EXPECT_EQ(ValidateAgainst(document, EContaSchema("PolizasPeriodo/PolizasPeriodo_1_3.xsd")), "");
    // Journals of status 71, of another company and of another month stay out.
    EXPECT_EQ(document.find("NumUnIdenPol=\"3\""), std::string::npos);
    EXPECT_EQ(document.find("NumUnIdenPol=\"4\""), std::string::npos);
    EXPECT_EQ(document.find("NumUnIdenPol=\"5\""), std::string::npos);
    ExpectGolden(document, c.golden);
  }
}

// The month's journals are read by the index of company, year and month, and
// a line's CFDI by the index of its UUID: a history of other years adds
// nothing to the rows the request's statements examine (where the server
// keeps them per statement digest).
TEST_F(EContaJournals, AHistoryOfOtherYearsIsNotRead) {
  SeedMonth();
  session_.ParametersDatabaseSet("[Currencies]\r\nUSD=usd,dolares\r\n");
  if (Scalar("SELECT @@performance_schema") != "1") GTEST_SKIP() << "the server keeps no statement digests";
  Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Date, Month, Year, Status) "
      "SELECT CONCAT('old', LPAD(seq, 7, '0')), 'co1', 'DR', 10000 + seq, '2023-05-10', IF(seq % 2, '5', '05'), "
      "'2023', 70 FROM seq_1_to_3000");
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID) "
      "SELECT CONCAT('old', LPAD(seq, 7, '0')), 'co1', UUID() FROM seq_1_to_3000");
  Sql("ANALYZE TABLE gl_journals_master, electronic_invoice");
  auto examined = [&](const std::string& text) {
    return std::stol(Scalar("SELECT COALESCE(SUM(SUM_ROWS_EXAMINED), 0) FROM "
                            "performance_schema.events_statements_summary_by_digest WHERE DIGEST_TEXT LIKE '%" +
                            scratch_->Name(TSchemaDatabase::Company) + text + "%'"));
  };
  const std::string masters = "` . `gl\\_journals\\_master` WHERE ";
  const std::string invoices = "` . `electronic\\_invoice` `ei` WHERE `ei` . `UUID` = `jd` . `SAT\\_Cfdi\\_UUID`";
  const long masters_before = examined(masters), invoices_before = examined(invoices);
  const std::string id = Request("SATPoliza1", {"2024", "5", "fc", "ABC1234567/12"});
  EXPECT_EQ(process_.CreateXMLPolizas(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_LE(examined(masters) - masters_before, 20);
  EXPECT_LE(examined(invoices) - invoices_before, 100);
}

TEST_F(EContaJournals, ValueRules) {
  constexpr const char* kDollars = "[Currencies]\r\nUSD=usd,dolares\r\n";
  constexpr const char* kNotInCatalogue =
      "Error: PolizasPeriodo_1_3.xsd: Element 'CompNal', attribute 'Moneda': [facet 'enumeration'] The value "
      "'Dolares' is not an element of the set.";
  SeedMonth();
  struct Case {
    const char* name;
    const char* database_parameters;
    const char* company_parameters;
    const char* expected;
    bool present;
    // Codes that SAT's currency catalogue lacks ("usd", "Dolares") go as
    // stored, and the schema refuses the document.
    const char* outcome = "OK";
  } cases[] = {
      {"treasury cheque under each line", kDollars, "",
       "<Transaccion NumCta=\"102-01\" DesCta=\"Bancos\" Concepto=\"...\" Debe=\"0\" Haber=\"50\"><Cheque Num=\"445\" "
       "BanEmisNal=\"014\" CtaOri=\"65501234567\" Fecha=\"2024-05-20\" Benef=\"Proveedor SA\" RFC=\"AAA010101AAA\" "
       "Monto=\"300\" Moneda=\"MXN\" TipCamb=\"1.0\"/></Transaccion>", true},
      {"no lists: codes as stored", "", "", "Moneda=\"usd\" TipCamb=\"17.12\"", true, kNotInCatalogue},
      {"dollar list", "[Currencies]\r\nUSD=usd,dolares\r\n", "", "Moneda=\"USD\" TipCamb=\"17.12\"", true},
      {"invoice currency through the list", "[Currencies]\r\nUSD=usd,dolares\r\n", "",
       "<CompNal UUID_CFDI=\"A1B2C3D4-0000-4000-8000-000000000001\" RFC=\"AAA010101AAA\" MontoTotal=\"1160\" "
       "Moneda=\"USD\" TipCamb=\"17.25\"/>", true},
      {"rounded amounts", kDollars, "", "Debe=\"1160\" Haber=\"0\"", true},
      {"series of folio 0 left out", kDollars, "", "CFD_CBB_Serie=\"ZZ\"", false},
      {"reference in the concept", "[Currencies]\r\nUSD=usd,dolares\r\n[eConta]\r\nincludeReference=on\r\n", "",
       "Concepto=\"R-2  Poliza 2\"", true},
      {"reference as number", kDollars, "[processSATeConta1_3]\r\nGLNumberYourReference=true\r\n",
       "NumUnIdenPol=\"R-1\"", true},
      {"rate from the line", kDollars, "[processSATeConta1_3]\r\nTipCambFromUSDToLocal=true\r\n",
       "Moneda=\"USD\" TipCamb=\"0\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.ParametersDatabaseSet(c.database_parameters);
    Sql(std::string("UPDATE legal_entities SET Config_File = '") + c.company_parameters + "'");
    const std::string id = Request("SATPoliza1", {"2024", "05", "AF", "ABC1234567/12"});
    EXPECT_EQ(process_.CreateXMLPolizas(id), c.outcome);
    const std::string document = Document(id);
    EXPECT_EQ(document.find(c.expected) != std::string::npos, c.present) << document;
  }
}

// Optional attributes without a value are left out (the schema refuses an
// empty one), so the document goes out.
TEST_F(EContaJournals, EmptyOptionalValuesAreLeftOut) {
  SeedMonth();
  session_.ParametersDatabaseSet("[Currencies]\r\nUSD=usd,dolares\r\n");
  Sql("UPDATE gl_journals_detail_payments SET Other_Exchange = NULL, Check_Currency = '', Transfer_Currency = ''");
  Sql("UPDATE gl_journals_detail_documents SET CFD_CBB_Currency = '', Foreign_TaxId = ''");
  const std::string id = Request("SATPoliza1", {"2024", "05", "AF", "ABC1234567/12"});
  EXPECT_EQ(process_.CreateXMLPolizas(id), "OK");
  EXPECT_EQ(Outcome(id), "70|OK");
  const std::string document = Document(id);
  EXPECT_EQ(document.find("=\"\""), std::string::npos) << document;
  EXPECT_NE(document.find("<OtrMetodoPago MetPagoPol=\"03\" Fecha=\"2024-05-13\" Benef=\"Proveedor SA\" "
                          "RFC=\"AAA010101AAA\" Monto=\"30.75\" Moneda=\"MXN\"/>"),
            std::string::npos)
      << document;
  EXPECT_EQ(ValidateAgainst(document, EContaSchema("PolizasPeriodo/PolizasPeriodo_1_3.xsd")), "");
}

TEST_F(EContaJournals, RequestChecks) {
  SeedMonth();
  session_.ParametersDatabaseSet("[Currencies]\r\nUSD=usd,dolares\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    const char* outcome;
    const char* expected;  // a text of the document, when there is one
  } cases[] = {
      {"bad kind", {"2024", "05", "XX", ""}, "9|Error:Tipo de Solicitud Inválido. Valores permitidos AF,FC,DE,CO.", ""},
      // An optional attribute without value is left out: the schema refuses an empty one.
      {"empty procedure number", {"2024", "05", "DE", ""}, "70|OK", "TipoSolicitud=\"DE\"><Poliza"},
      {"account filter", {"2024", "05", "CO", "AB123456789012", "201-01"}, "70|OK", "NumUnIdenPol=\"2\""},
      {"account matching nothing", {"2024", "05", "CO", "AB123456789012", "999"}, "9|Error: La cuenta 999 no existe en la empresa", ""},
      {"contact filter", {"2024", "05", "CO", "AB123456789012", "", "AAA010101AAA"}, "70|OK", "NumUnIdenPol=\"1\""},
      {"month without journals", {"2024", "3", "AF", "ABC1234567/12"},
       "9|Error: PolizasPeriodo_1_3.xsd: Element 'Polizas': Missing child element(s). Expected is ( Poliza ).",
       "NumOrden=\"ABC1234567/12\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Request("SATPoliza1", c.parameters);
    process_.CreateXMLPolizas(id);
    EXPECT_EQ(Outcome(id), c.outcome);
    if (!*c.expected) {
      EXPECT_EQ(AttachmentCount(id), 0);
      continue;
    }
    const std::string document = Document(id);
    EXPECT_NE(document.find(c.expected), std::string::npos) << document;
    if (std::string(c.name) == "month without journals") {
      EXPECT_EQ(AttachmentInfo(id), "EKU9003173C9202403PL|");
      // A root without Poliza, as the Part makes it: the schema refuses it and the row ends at 9.
      EXPECT_NE(ValidateAgainst(document, EContaSchema("PolizasPeriodo/PolizasPeriodo_1_3.xsd")), "");
    }
  }
  // The account filter keeps only the journal with a line on it.
  const std::string filtered = Request("SATPoliza1", {"2024", "05", "CO", "AB123456789012", "201-01"});
  process_.CreateXMLPolizas(filtered);
  EXPECT_EQ(Document(filtered).find("NumUnIdenPol=\"1\""), std::string::npos);
  EXPECT_EQ(process_.CreateXMLPolizas("missing"), "Error: No recs");
}

TEST_F(EContaJournals, ProgressEveryHundredJournalsAndFailureByJournal) {
  for (int n = 1; n <= 250; ++n) {
    Journal("m" + std::to_string(n), "DR", n);
    Line("m" + std::to_string(n), 1, "a1", "1", "0");
  }
  std::vector<std::string> progress;
  const std::string id = Request("SATPoliza1", {"2024", "05", "AF", "ABC1234567/12"});
  process_.SetJournalObserver([&](int, int, bool after_progress) {
    if (after_progress) progress.push_back(Outcome(id));
  });
  EXPECT_EQ(process_.CreateXMLPolizas(id), "OK");
  EXPECT_EQ(progress, (std::vector<std::string>{"10|100/250", "10|200/250"}));
  EXPECT_EQ(Outcome(id), "70|OK");
  EXPECT_NE(scratch_->Scalar(TSchemaDatabase::Global, "SELECT ProcessServer_LastDateTime FROM entities"), std::nullopt);

  const std::string failing = Request("SATPoliza1", {"2024", "05", "AF", "ABC1234567/12"});
  process_.SetJournalObserver([&](int count, int, bool after_progress) {
    if (count == 57 && !after_progress) throw std::runtime_error("disco lleno");
  });
  process_.CreateXMLPolizas(failing);
  EXPECT_EQ(Outcome(failing), "9|Error al generar las Pólizas 57 disco lleno");
  EXPECT_EQ(AttachmentCount(failing), 0);
}

}  // namespace
}  // namespace brulon::test
