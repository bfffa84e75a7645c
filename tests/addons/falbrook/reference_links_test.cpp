// The line-by-line links of the reconciliation chain on three journals of
// company co1: the vendor payment "00123" (type KR) whose reference names a
// received CFDI, its clearing document "5000" with the bank line, and the
// sales journal "7000" whose references are remission numbers. Decoys of the
// same numbers (another type, "123", company co2) must stay untouched.
#include "base/date_time.h"
#include "falbrook_fixture.h"

namespace brulon::test {
namespace {

constexpr char kVendorTax[] = "PUN010101AB1";

class ReferenceLinksTest : public FalbrookTest {
 protected:
  void SetUp() override {
    FalbrookTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"electronic_invoice_detail", "treasury_our_account"});
    addon_.SetZRKUserSession(&session_);
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Name, Tax_Id, Country, Treasury_Beneficiary_Bank_Account, "
        "Treasury_Beneficiary_Bank_Id) VALUES "
        "('V100', 'co1', ' Proveedor Uno ', 'PUN010101AB1', 'MX', '012180001234567895', '012'), "
        "('V200', 'co1', 'Foreign Supplier Inc.', 'US123456789', 'US', 'DE89370400440532013000', '021'), "
        "('MX620026', 'co1', 'Proveedor Sin Transferencia', 'PST010101AA1', 'MX', '111', '014')");
    // Received CFDIs of the vendor: folio 457 as income and as expense, 458
    // only as expense, 459 only as CFDI 4.0, folio 0, and a 457 of co2.
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Number, UUID, Sender_TaxId, Receptor_TaxId, "
        "Total_Amount, Currency_Id, Currency_Exchange, xx_polizas, Status) VALUES "
        "('ei01', 'co1', 'ECfdi33EgR', 457, 'U-457-EG', 'PUN010101AB1', 'AAA010101AAA', 50, 'MXN', NULL, NULL, 70), "
        "('ei02', 'co1', 'ECfdi33InR', 457, 'U-457-IN', 'pun010101ab1', 'AAA010101AAA', 1160, 'MXN', NULL, "
        "'100123,', 70), "
        "('ei03', 'co1', 'ECfdi33InR', 457, 'U-457-IN2', 'PUN010101AB1', 'AAA010101AAA', 99, 'MXN', NULL, NULL, 70), "
        "('ei04', 'co1', 'ECfdi33EgR', 458, 'U-458-EG', 'PUN010101AB1', 'AAA010101AAA', 20, 'USD', 18.25, NULL, 70), "
        "('ei05', 'co1', 'ECfdi40InR', 459, 'U-459-40', 'PUN010101AB1', 'AAA010101AAA', 30, 'MXN', 1, NULL, 70), "
        "('ei06', 'co1', 'ECfdi33InR', 0, 'U-0', 'PUN010101AB1', 'AAA010101AAA', 1, 'MXN', 1, NULL, 70), "
        "('ei07', 'co2', 'ECfdi33InR', 460, 'U-460-CO2', 'PUN010101AB1', 'BBB010101BBB', 1, 'MXN', 1, NULL, 70)");
    // Issued CFDIs of remissions: 815 twice (the first counts), 2^32 + 815, 0.
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, UUID, Sender_TaxId, Receptor_TaxId, Total_Amount, "
        "Currency_Id, Currency_Exchange, Status) VALUES "
        "('ei10', 'co1', 'ECfdi33In', 'U-R815', 'AAA010101AAA', 'CLI010101AA1', 580, 'USD', 17.5, 70), "
        "('ei11', 'co1', 'ECfdi33In', 'U-R815-2', 'AAA010101AAA', 'CLI010101AA2', 1, 'MXN', 1, 70), "
        "('ei12', 'co1', 'ECfdi33In', 'U-R64', 'AAA010101AAA', 'CLI010101AA3', 2, 'MXN', 0, 70), "
        "('ei13', 'co1', 'ECfdi33In', 'U-R0', 'AAA010101AAA', 'CLI010101AA4', 3, 'MXN', 1, 70)");
    Sql("INSERT INTO electronic_invoice_detail (Id, Company, Electronic_Invoice_Id, Line, Detail_User_Field1) VALUES "
        "('d10', 'co1', 'ei10', 1, '815'), ('d11', 'co1', 'ei11', 1, '815'), ('d12', 'co1', 'ei12', 1, '4294968111'), "
        "('d13', 'co1', 'ei13', 1, '0'), ('d20', 'co2', 'ei10', 1, '816')");
    Sql("INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id) VALUES "
        "('569380', 'co1', '0123456789', '002'), ('569382', 'co1', '9876543210', '072'), "
        "('569390', 'co2', '5555555555', '014')");

    // 1. The vendor payment "00123" and its decoys.
    Line("L1", {{"NumUnidenPol", "00123"}, {"Tipo_Poliza", "KR"}, {"Numcta", "440010"}, {"xx_vendor", "V100"},
                {"xx_reference", "INV-00457"}, {"xx_ClrngDoc", "5000"}, {"Haber", "1160"}, {"xx_Curr", "MXN"}});
    Line("L2", {{"NumUnidenPol", "00123"}, {"Tipo_Poliza", "KR"}, {"Numcta", "600000"}});
    Line("L3", {{"NumUnidenPol", "00123"}, {"Tipo_Poliza", "KR"}, {"Numcta", "118000"}, {"UUID_CFDI", "OTHER"}});
    Line("X1", {{"NumUnidenPol", "123"}, {"Tipo_Poliza", "KR"}});
    Line("X2", {{"NumUnidenPol", "00123"}, {"Tipo_Poliza", "KZ"}});
    Line("X3", {{"NumUnidenPol", "00123"}, {"Tipo_Poliza", "KR"}}, "co2");
    // 2. Its clearing document: the bank line first, then a line with a CFDI of its own.
    Line("B1", {{"NumUnidenPol", "5000"}, {"Numcta", "569380"}, {"Haber", "19500"}, {"xx_Curr", "MXN"},
                {"Fecha_Poliza", "2024-05-15"}});
    Line("B2", {{"NumUnidenPol", "5000"}, {"Numcta", "440010"}, {"UUID_CFDI", "OTHER2"}, {"TipCamb_CFDI", "3"}});
    Line("B3", {{"NumUnidenPol", "5000"}, {"Numcta", "569382"}, {"Fecha_Poliza", "2024-05-16"}});
    Line("X5", {{"NumUnidenPol", "5000"}, {"Numcta", "569390"}}, "co2");
    // 3. The sales journal of remissions.
    Line("P1", {{"NumUnidenPol", "7000"}, {"Numcta", "400010"}, {"xx_reference", "R-000815"}});
    Line("P2", {{"NumUnidenPol", "7000"}, {"Numcta", "451010"}, {"xx_reference", "R-000816"}});
    Line("P3", {{"NumUnidenPol", "7000"}, {"Numcta", "704100"}, {"xx_reference", "R-4294968111"}});
    Line("P4", {{"NumUnidenPol", "7000"}, {"Numcta", "400010"}, {"xx_reference", "815"}, {"UUID_CFDI", "OWN-P4"}});
  }

  // A line of May 2024, values bound; a date is "2024-05-DD".
  void Line(const std::string& id, const std::vector<std::pair<std::string, std::string>>& fields,
            const std::string& company = "co1") {
    TFieldValues values{{"Id", Value(id)}, {"Company", Value(company)}, {"Anio", Value("2024")}, {"Mes", Value("05")},
                        {"Status", Value(0)}};
    for (const auto& [column, value] : fields)
      values.emplace_back(column, column == "Fecha_Poliza" ? Value::DateTime(*EncodeDate(2024, 5, std::stoi(value.substr(8))))
                                                           : Value(value));
    ASSERT_EQ(session_.InsertRow("gl_journals_import_detail", values), "OK");
  }
  // "UUID|RFC|total|currency|rate" of a line's own CFDI columns.
  std::string Cfdi(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', COALESCE(UUID_CFDI, ''), COALESCE(RFC_CFDI, ''), "
                  "COALESCE(CAST(MontoTotal_CFDI AS CHAR), ''), COALESCE(Moneda_CFDI, ''), "
                  "COALESCE(CAST(TipCamb_CFDI AS CHAR), '')) FROM gl_journals_import_detail WHERE Id='" + id + "'");
  }
  std::string Remark(const std::string& id) {
    return Scalar("SELECT COALESCE(xx_Observaciones, '') FROM gl_journals_import_detail WHERE Id='" + id + "'");
  }
  // The document rows of a line, "UUID|RFC|total|currency|rate|process" each.
  std::string Documents(const std::string& id) {
    return Scalar("SELECT COALESCE(GROUP_CONCAT(CONCAT_WS('|', UUID_CFDI, COALESCE(RFC_CFDI, ''), "
                  "CAST(MontoTotal_CFDI AS CHAR), COALESCE(Moneda_CFDI, ''), CAST(TipCamb_CFDI AS CHAR), "
                  "COALESCE(Process_Id, 'NULL')) ORDER BY UUID_CFDI SEPARATOR ' / '), '') "
                  "FROM gl_journals_import_detail_documents WHERE id_import_detail='" + id + "'");
  }
  // "xx_anio|xx_mes|xx_polizas" of an invoice.
  std::string Mark(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', COALESCE(xx_anio, ''), COALESCE(xx_mes, ''), COALESCE(xx_polizas, '')) "
                  "FROM electronic_invoice WHERE Id='" + id + "'");
  }
  // Every column a link may write, for the lines that must not change.
  std::string Untouched(const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "'" : ", '") + id + "'";
    return Scalar("SELECT COUNT(*) FROM gl_journals_import_detail WHERE Id IN (" + list +
                  ") AND UUID_CFDI IS NULL AND xx_Observaciones IS NULL AND CtaOri_Transfer IS NULL "
                  "AND Monto_Transfer IS NULL");
  }
  std::string Reception(const std::string& id, const std::string& clearing, const std::string& company = "co1") {
    return addon_.CFDI_Update_UniqueID_Reception(id, company, clearing);
  }

  Taddon_falbrook_processFiles addon_;
};

TEST_F(ReferenceLinksTest, ReferenceModeGivesTheVendorsIncomeCfdiToEveryLineOfTheJournalAsStored) {
  EXPECT_EQ(Reception("L1", "0"), "OK");
  // The income CFDI wins over the expense one of the same folio, the first
  // in the cache's order over a later one; its sender is the vendor in other letters.
  EXPECT_EQ(Cfdi("L1"), "U-457-IN|pun010101ab1|1160.00|MXN|1.00");
  EXPECT_EQ(Cfdi("L2"), "U-457-IN|pun010101ab1|1160.00|MXN|1.00");
  // A line holding another CFDI keeps it; this one becomes a document row,
  // at rate 1 since the line has none.
  EXPECT_EQ(Cfdi("L3"), "OTHER||||");
  EXPECT_EQ(Documents("L3"), "U-457-IN|PUN010101AB1|1160.00|MXN|1.00|");
  EXPECT_EQ(Documents("L1") + Documents("L2"), "");
  // Whole numbers in xx_polizas: "100123," does not hold "00123".
  EXPECT_EQ(Mark("ei02"), "2024|05|100123,00123,");
  EXPECT_EQ(Mark("ei01") + " " + Mark("ei03"), "|| ||");
  // Journal "123", type KZ and co2's "00123" are other journals.
  EXPECT_EQ(Untouched({"X1", "X2", "X3"}), "3");
  EXPECT_EQ(Remark("L1"), "");

  // Once more: nothing new.
  EXPECT_EQ(Reception("L1", "0"), "OK");
  EXPECT_EQ(Mark("ei02"), "2024|05|100123,00123,");
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 1);
}

TEST_F(ReferenceLinksTest, WhatAReferenceFindsOrTheRemarkNamingIt) {
  const struct {
    std::string reference, vendor, company, cfdi, remark;
  } cases[] = {
      {"458", "V100", "co1", "U-458-EG|PUN010101AB1|20.00|USD|18.25", ""},
      {"459", "V100", "co1", "", "Falta Comprobante 459 PUN010101AB1 - Proveedor Uno"},
      // No number: folio 0 is looked up nowhere, though a CFDI carries it.
      {"ABC", "V100", "co1", "", "Falta Comprobante 0 PUN010101AB1 - Proveedor Uno"},
      {"", "V100", "co1", "", "Falta Comprobante 0 PUN010101AB1 - Proveedor Uno"},
      {"457' OR '1'='1", "V100", "co1", "", "Falta Comprobante 45711 PUN010101AB1 - Proveedor Uno"},
      // Another vendor of the folio; no contact at all.
      {"457", "V200", "co1", "", "Falta Comprobante 457 US123456789 - Foreign Supplier Inc."},
      {"457", "NOBODY", "co1", "", "Falta Comprobante 457  - "},
      // co2's line: co1's contact is no vendor of it, and co1's CFDIs are not its own.
      {"460", "V100", "co2", "", "Falta Comprobante 460  - "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "C" + std::to_string(++n);
    // Quotes in the journal's number and type travel as values too.
    Line(id, {{"NumUnidenPol", "9'" + std::to_string(n)}, {"Tipo_Poliza", "K'"}, {"xx_vendor", c.vendor},
              {"xx_reference", c.reference}},
         c.company);
    EXPECT_EQ(Reception(id, "0", c.company), "OK") << c.reference;
    EXPECT_EQ(Cfdi(id), c.cfdi.empty() ? "||||" : c.cfdi) << c.reference;
    EXPECT_EQ(Remark(id), c.remark) << c.reference;
  }
  EXPECT_EQ(Mark("ei06") + " " + Mark("ei07"), "|| ||");
  // The journal lines of the folio are untouched by the misses.
  EXPECT_EQ(Untouched({"L1", "L2"}), "2");
}

TEST_F(ReferenceLinksTest, ALineIsOneUnitOfWork) {
  // The document row of L3 cannot be written: L1, L2 and the invoice stay as they were.
  Sql("DROP TABLE IF EXISTS gl_journals_import_detail_documents_kept");
  Sql("RENAME TABLE gl_journals_import_detail_documents TO gl_journals_import_detail_documents_kept");
  EXPECT_THROW(Reception("L1", "0"), std::runtime_error);
  Sql("RENAME TABLE gl_journals_import_detail_documents_kept TO gl_journals_import_detail_documents");
  EXPECT_EQ(Untouched({"L1", "L2"}), "2");
  EXPECT_EQ(Mark("ei02"), "||100123,");
  EXPECT_EQ(Reception("L1", "0"), "OK");
  EXPECT_EQ(Documents("L3"), "U-457-IN|PUN010101AB1|1160.00|MXN|1.00|");
}

TEST_F(ReferenceLinksTest, ARemarkLongerThanItsColumnIsCutToItsCharacters) {
  std::string name;
  for (int i = 0; i < 250; ++i) name += "Ñ";
  ASSERT_EQ(session_.UpdateRow("contacts_legal_entities", "V200", {{"Name", Value(name)}}), "OK");
  Line("C1", {{"NumUnidenPol", "91"}, {"xx_vendor", "V200"}, {"xx_reference", "1"}});
  EXPECT_EQ(Reception("C1", "0"), "OK");
  // "Falta Comprobante 1 US123456789 - " is 34 characters: 221 of the name fit.
  std::string expected = "Falta Comprobante 1 US123456789 - ";
  for (int i = 0; i < 221; ++i) expected += "Ñ";
  EXPECT_EQ(Remark("C1"), expected);
  EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(xx_Observaciones) FROM gl_journals_import_detail WHERE Id='C1'"), "255");
}

TEST_F(ReferenceLinksTest, ClearingModeCarriesTheLinesCfdiToItsClearingDocument) {
  ASSERT_EQ(Reception("L1", "0"), "OK");
  EXPECT_EQ(Reception("L1", "1"), "OK");
  EXPECT_EQ(Mark("ei02"), "2024|05|100123,00123,5000,");
  EXPECT_EQ(Cfdi("B1"), "U-457-IN|pun010101ab1|1160.00|MXN|1.00");
  EXPECT_EQ(Cfdi("B2"), "OTHER2||||3.00");
  EXPECT_EQ(Documents("B2"), "U-457-IN|pun010101ab1|1160.00|MXN|1.00|");
  EXPECT_EQ(Untouched({"X5"}), "1");
  EXPECT_EQ(Reception("L1", "1"), "OK");
  EXPECT_EQ(Mark("ei02"), "2024|05|100123,00123,5000,");
  EXPECT_EQ(Count("gl_journals_import_detail_documents", "id_import_detail='B2'"), 1);
}

TEST_F(ReferenceLinksTest, ClearingModeLeavesLinesWithoutWorkAndLendsAnUnknownCfdiTheLinesValues) {
  // Its own journal as clearing document, no UUID, no clearing document.
  Line("K1", {{"NumUnidenPol", "5000"}, {"xx_ClrngDoc", "5000"}, {"UUID_CFDI", "U-457-IN"}});
  Line("K2", {{"NumUnidenPol", "6000"}, {"xx_ClrngDoc", "5000"}});
  Line("K3", {{"NumUnidenPol", "6001"}, {"UUID_CFDI", "U-457-IN"}});
  Line("K4", {{"NumUnidenPol", "6002"}, {"xx_ClrngDoc", "x' OR '1'='1"}, {"UUID_CFDI", "U-457-IN"}});
  for (const char* id : {"K1", "K2", "K3", "K4"}) EXPECT_EQ(Reception(id, "1"), "OK") << id;
  EXPECT_EQ(Untouched({"B1", "B3"}), "2");
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 0);
  // The CFDI is marked with the clearing document it names, quote and all,
  // though that document has no lines.
  EXPECT_EQ(Mark("ei02"), "2024|05|100123,x' OR '1'='1,");

  // A CFDI that is not among co1's invoices: its lines still get the UUID.
  Line("K5", {{"NumUnidenPol", "6003"}, {"xx_ClrngDoc", "5000"}, {"UUID_CFDI", "U-460-CO2"}, {"RFC_CFDI", "XYZ"},
              {"Moneda_CFDI", "EUR"}, {"TipCamb_CFDI", "21.5"}});
  EXPECT_EQ(Reception("K5", "1"), "OK");
  EXPECT_EQ(Cfdi("B1"), "U-460-CO2|XYZ|0.00|EUR|21.50");
  EXPECT_EQ(Documents("B2"), "U-460-CO2|XYZ|0.00|EUR|21.50|");
  EXPECT_EQ(Mark("ei07"), "||");
}

TEST_F(ReferenceLinksTest, AnUnknownLineIsNoRecordAndAnotherCompanysLineIsNotRead) {
  EXPECT_EQ(Reception("NOPE", "0"), "Error: No recs");
  EXPECT_EQ(Reception("L1", "0", "co2"), "Error: No recs");
  EXPECT_EQ(addon_.CFDI_Update_Parts("P1", "co2"), "Error: No recs");
  EXPECT_EQ(addon_.CFDI_Update_Banks("L1", "co2"), "Error: No recs");
  EXPECT_EQ(Untouched({"L1", "P1"}), "2");
}

TEST_F(ReferenceLinksTest, RemissionsLinkTheFirstIssuedCfdiOrLeaveTheirRemark) {
  for (const char* id : {"P1", "P2", "P3", "P4"}) EXPECT_EQ(addon_.CFDI_Update_Parts(id, "co1"), "OK") << id;
  EXPECT_EQ(Cfdi("P1"), "U-R815|CLI010101AA1|580.00|USD|17.50");
  EXPECT_EQ(Remark("P2"), "Remisión 816 no tiene CFDI");
  EXPECT_EQ(Cfdi("P2"), "||||");
  // All 64 bits: 4294968111 is not remission 815. A rate of 0 counts as 1.
  EXPECT_EQ(Cfdi("P3"), "U-R64|CLI010101AA3|2.00|MXN|1.00");
  EXPECT_EQ(Cfdi("P4"), "OWN-P4||||");
  EXPECT_EQ(Documents("P4"), "U-R815|CLI010101AA1|580.00|USD|17.50|");
  EXPECT_EQ(Mark("ei10"), "2024|05|7000,");
  EXPECT_EQ(Mark("ei11"), "||");
  EXPECT_EQ(Mark("ei12"), "2024|05|7000,");

  // No number: remission 0 is looked up nowhere. co2's line sees only co2's remissions.
  Line("P5", {{"NumUnidenPol", "7001"}, {"xx_reference", "R-000"}});
  Line("P6", {{"NumUnidenPol", "7002"}, {"xx_reference", "R-000815"}}, "co2");
  EXPECT_EQ(addon_.CFDI_Update_Parts("P5", "co1"), "OK");
  EXPECT_EQ(addon_.CFDI_Update_Parts("P6", "co2"), "OK");
  EXPECT_EQ(Remark("P5"), "Remisión 0 no tiene CFDI");
  EXPECT_EQ(Remark("P6"), "Remisión 815 no tiene CFDI");
  EXPECT_EQ(Mark("ei13"), "||");

  // Once more: nothing new.
  EXPECT_EQ(addon_.CFDI_Update_Parts("P4", "co1"), "OK");
  EXPECT_EQ(Count("gl_journals_import_detail_documents"), 1);
  EXPECT_EQ(Mark("ei10"), "2024|05|7000,");
}

// "Cta|BancoOriNal|BancoOriExt|CtaDest|BancoDestNal|BancoDestExt|Fecha|Benef|RFC|Monto|Moneda|TipCamb".
std::string TransferColumns() {
  return "CONCAT_WS('|', COALESCE(CtaOri_Transfer, 'NULL'), COALESCE(BancoOriNal_Transfer, 'NULL'), "
         "COALESCE(BancoOriExt_Transfer, 'NULL'), COALESCE(CtaDest_Transfer, 'NULL'), "
         "COALESCE(BancoDestNal_Transfer, 'NULL'), COALESCE(BancoDestExt_Transfer, 'NULL'), "
         "COALESCE(DATE_FORMAT(Fecha_Transfer, '%Y-%m-%d'), 'NULL'), COALESCE(Benef_Transfer, 'NULL'), "
         "COALESCE(RFC_Transfer, 'NULL'), COALESCE(CAST(Monto_Transfer AS CHAR), 'NULL'), "
         "COALESCE(Moneda_Transfer, 'NULL'), COALESCE(CAST(TipCamb_Transfer AS CHAR), 'NULL'))";
}

TEST_F(ReferenceLinksTest, BankLinesGetTheTransferNodeOnThePaymentAndItsFirstBankLine) {
  ASSERT_EQ(session_.UpdateRow("gl_journals_import_detail", "L1", {{"RFC_CFDI", Value(kVendorTax)}}), "OK");
  EXPECT_EQ(addon_.CFDI_Update_Banks("L1", "co1"), "OK");
  const std::string transfer = "SELECT " + TransferColumns() + " FROM gl_journals_import_detail WHERE Id=";
  EXPECT_EQ(Scalar(transfer + "'L1'"),
            "0123456789|002||012180001234567895|012|NULL|2024-05-15| Proveedor Uno |PUN010101AB1|1160.00|MXN|1.00");
  // The bank line pays its own amount in its own currency.
  EXPECT_EQ(Scalar(transfer + "'B1'"),
            "0123456789|002||012180001234567895|012|NULL|2024-05-15| Proveedor Uno |PUN010101AB1|19500.00|MXN|1.00");
  // Only the first bank line; co2's account is no bank account of co1.
  EXPECT_EQ(Count("gl_journals_import_detail", "CtaOri_Transfer IS NOT NULL OR Monto_Transfer IS NOT NULL"), 2);
}

TEST_F(ReferenceLinksTest, AForeignVendorPaidInAnotherCurrency) {
  Line("F1", {{"NumUnidenPol", "8000"}, {"Numcta", "440010"}, {"xx_vendor", "V200"}, {"xx_ClrngDoc", "8100"},
              {"Haber", "19500"}, {"xx_ExchangeGL", "19.5"}, {"xx_AmountLCurr2", "-1000"}, {"xx_Curr", "USD"},
              {"RFC_CFDI", "XEXX010101000"}, {"BancoDestNal_Transfer", "999"}});
  Line("F2", {{"NumUnidenPol", "8100"}, {"Numcta", "569382"}, {"Haber", "-19500"}, {"xx_ExchangeGL", "1"},
              {"xx_AmountLCurr2", "-7"}, {"xx_Curr", "MXN"}, {"Fecha_Poliza", "2024-05-16"}});
  EXPECT_EQ(addon_.CFDI_Update_Banks("F1", "co1"), "OK");
  const std::string transfer = "SELECT " + TransferColumns() + " FROM gl_journals_import_detail WHERE Id=";
  // The destination bank abroad; the national column keeps what it held.
  EXPECT_EQ(Scalar(transfer + "'F1'"), "9876543210|072||DE89370400440532013000|999|021|2024-05-16|"
                                       "Foreign Supplier Inc.|XEXX010101000|1000.00|USD|19.50");
  EXPECT_EQ(Scalar(transfer + "'F2'"), "9876543210|072||DE89370400440532013000|NULL|021|2024-05-16|"
                                       "Foreign Supplier Inc.|XEXX010101000|-19500.00|MXN|1.00");
}

TEST_F(ReferenceLinksTest, BankLinesThatGetNoNode) {
  // The vendor of the setting (MX620026 by default), a vendor without a
  // contact, a clearing document without a bank line, none at all.
  Line("N1", {{"NumUnidenPol", "8001"}, {"xx_vendor", "MX620026"}, {"xx_ClrngDoc", "5000"}});
  Line("N2", {{"NumUnidenPol", "8002"}, {"xx_vendor", "V999"}, {"xx_ClrngDoc", "5000"}});
  Line("N3", {{"NumUnidenPol", "8003"}, {"xx_vendor", "V100"}, {"xx_ClrngDoc", "7000"}});
  Line("N4", {{"NumUnidenPol", "8004"}, {"xx_vendor", "V100"}});
  Line("N5", {{"NumUnidenPol", "8005"}, {"xx_vendor", "V100"}, {"xx_ClrngDoc", "5000' OR '1'='1"}});
  for (const char* id : {"N1", "N2", "N3", "N4", "N5"}) EXPECT_EQ(addon_.CFDI_Update_Banks(id, "co1"), "OK") << id;
  EXPECT_EQ(Untouched({"N1", "N2", "N3", "N4", "N5", "B1", "B3", "P1"}), "8");

  // Another vendor named by the setting: MX620026 gets its node, V100 none.
  Settings({"VendorWithoutTransfer= V100 "});
  Line("N6", {{"NumUnidenPol", "8006"}, {"xx_vendor", "V100"}, {"xx_ClrngDoc", "5000"}});
  EXPECT_EQ(addon_.CFDI_Update_Banks("N6", "co1"), "OK");
  EXPECT_EQ(addon_.CFDI_Update_Banks("N1", "co1"), "OK");
  EXPECT_EQ(Untouched({"N6"}), "1");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Benef_Transfer, CtaDest_Transfer) FROM gl_journals_import_detail "
                   "WHERE Id='N1'"),
            "Proveedor Sin Transferencia|111");
}

}  // namespace
}  // namespace brulon::test
