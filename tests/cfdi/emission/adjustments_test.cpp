// The INI rewrites before sending and the customer adjustments.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/date_time.h"
#include "base/ini_files.h"
#include "cfdi/emission/cfdi_addenda.h"
#include "emission_fixture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// Rates are padded with zeros, not rounded or cut: 0.16 becomes 0.160000, while 0.1600001 keeps
// its seven decimals. Text that is no number, such as Exento, passes through unchanged.
TEST(FixTaxDecimals, RatesGetSixDecimals) {
  struct Case {
    std::string in, out;
  } cases[] = {{"0.16", "0.160000"}, {"16", "16.000000"}, {"0", "0.000000"}, {"0.160000", "0.160000"},
               {"0.1600001", "0.1600001"}, {"Exento", "Exento"}};
  for (const Case& c : cases) {
    const std::string doc = "[Concepto1]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=" + c.in + "\r\n\r\n";
    // The default "?" equals none of the expected values, so a key lost in the rewrite fails the
    // test.
    EXPECT_EQ(IniTextReadString(TProcessCfdiEmission::FixTaxDecimals(doc), "Concepto1", "ImpuestosTraslado1TasaOcuota",
                                "?"),
              c.out);
  }
}

// Concepto2 is absent, so the numbered concepts end after Concepto1 and the 0.16 in Concepto3
// stays as it is. The Impuestos section does not belong to that run and is still padded, 0.08 to
// 0.080000. An empty rate stays empty.
TEST(FixTaxDecimals, StopsAtAGapAndKeepsRepeatedPaymentSections) {
  const std::string doc =
      "[Concepto1]\r\nCantidad=1\r\nImpuestosRetencion1TasaOCuota=0.1\r\nImpuestosTraslado2TasaOcuota=\r\n\r\n"
      "[Concepto3]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=0.16\r\n\r\n"
      "[Impuestos]\r\nImpuestosTraslado1TasaOcuota=0.08\r\n\r\n"
      "[PagosDoctoRelacionado]\r\nIdDocumento=a\r\n\r\n[PagosDoctoRelacionado]\r\nIdDocumento=b\r\n\r\n";
  const std::string fixed = TProcessCfdiEmission::FixTaxDecimals(doc);
  // The whole text is compared because a read by section name could not show that the second
  // PagosDoctoRelacionado section survived.
  EXPECT_EQ(fixed,
            "[Concepto1]\r\nCantidad=1\r\nImpuestosRetencion1TasaOCuota=0.100000\r\nImpuestosTraslado2TasaOcuota=\r\n\r\n"
            "[Concepto3]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=0.16\r\n\r\n"
            "[Impuestos]\r\nImpuestosTraslado1TasaOcuota=0.080000\r\n\r\n"
            "[PagosDoctoRelacionado]\r\nIdDocumento=a\r\n\r\n[PagosDoctoRelacionado]\r\nIdDocumento=b\r\n\r\n");
}

TEST(ApplyTestingData, WritesTheClockAndTheTestTaxpayer) {
  // Fecha is written from the clock, so the clock is fixed to make the expected text exact.
  SetClockForTests(EncodeDateTime({2024, 3, 5, 7, 8, 9, 0}));
  const std::string out = TProcessCfdiEmission::ApplyTestingData(
      "[Comprobante]\r\nFecha=2020/01/01T00:00:00\r\n\r\n[Emisor]\r\nRfc=AAA010101AAA\r\n\r\n", "EKU9003173C9");
  // Ends the fixed time before the assertion, so tests that run later in the process do not
  // inherit it.
  SetClockForTests(std::nullopt);
  // The existing Rfc is replaced under the spelling RFC rather than joined by a second key, and
  // the missing Receptor section is added at the end.
  EXPECT_EQ(out,
            "[Comprobante]\r\nFecha=2024/03/05T07:08:09\r\n\r\n[Emisor]\r\nRFC=EKU9003173C9\r\n\r\n"
            "[Receptor]\r\nRFC=EKU9003173C9\r\n\r\n");
}

// A plain substring search would find 12 inside 123. Doubled, leading and trailing blanks must not
// hide an id, and an empty id matches nothing.
TEST(EntityLists, MatchWholeIds) {
  EXPECT_FALSE(EntityListHas("123 456", "12"));
  EXPECT_TRUE(EntityListHas(" 123  456 ", "456"));
  EXPECT_FALSE(EntityListHas("123", ""));
}

// Covers three document types. An invoice line whose discount equals its amount gets a zero tax
// entry, a payment's tax row with a zero base is blanked, and a transfer is returned as it came.
TEST(AddendaIniTaxFix, FullyDiscountedConceptsAndZeroBasePayments) {
  const std::string invoice =
      "[Comprobante]\r\nTipoDeComprobante=I\r\n\r\n[Concepto1]\r\nImporte=100.00\r\nDescuento=100\r\n\r\n"
      "[Concepto2]\r\nImporte=50.00\r\n\r\n[Impuestos]\r\n\r\n";
  const std::string fixed = AddendaIniTaxFix(invoice);
  TMemIniFile ini;
  ini.SetText(fixed);
  // Importe=100.00 and Descuento=100 differ as text but are equal as amounts, which is what makes
  // Concepto1 fully discounted.
  EXPECT_EQ(ini.ReadString("Concepto1", "Impuestostraslado1base", ""), "100.00");
  EXPECT_EQ(ini.ReadString("Concepto1", "ObjetoImp", ""), "02");
  EXPECT_EQ(ini.ReadString("Concepto1", "Impuestostraslado1tasaocuota", ""), "0.000000");
  // Concepto2 has no discount and must still hold its one original key, Importe.
  EXPECT_FALSE(ini.FindSection("Concepto2")->items.size() > 1);
  // The base in the totals is 150.00, equal to 100.00 + 50.00 of both lines, although Concepto2
  // received no tax entry of its own.
  EXPECT_EQ(ini.ReadString("Impuestos", "Impuestostraslado1base", ""), "150.00");
  EXPECT_EQ(ini.ReadString("Impuestos", "Totalimpuestostrasladados", ""), "0.00");

  const std::string prefix = "[PagosDoctoRelacionado1.1_ImpuestosDR_TrasladosDR_TrasladoDR";
  const std::string payment = "[Comprobante]\r\nTipoDeComprobante=P\r\n\r\n" + prefix +
                              "1]\r\nBaseDR=100.00\r\nImporteDR=16.00\r\n\r\n" + prefix +
                              "2]\r\nBaseDR=0.00\r\nImpuestoDR=002\r\nImporteDR=0.00\r\n\r\n";
  const std::string payment_fixed = AddendaIniTaxFix(payment);
  EXPECT_NE(payment_fixed.find(prefix + "1]\r\nBaseDR=100.00\r\nImporteDR=16.00\r\n"), std::string::npos);
  // The zero-base row keeps its section, but its values are emptied and the two missing keys are
  // added empty.
  EXPECT_NE(payment_fixed.find(prefix + "2]\r\nBaseDr=\r\nImpuestoDR=\r\nImporteDR=\r\nTipoFactorDR=\r\nTasaOCuotaDR=\r\n"),
            std::string::npos)
      << payment_fixed;
  // Concepto1 is fully discounted here too, so it is the type T that keeps the text unchanged.
  const std::string transfer = "[Comprobante]\r\nTipoDeComprobante=T\r\n[Concepto1]\r\nImporte=1\r\nDescuento=1\r\n";
  EXPECT_EQ(AddendaIniTaxFix(transfer), transfer);
}

// The Pradelin addenda on the scratch database: the entity is in the list.
class Pradelin : public EmissionTest {
 protected:
  // Adds to the emission fixture the settings and the rows an addenda is built from: invoice,
  // sales document, contact and group code.
  void SetUp() override {
    EmissionTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it is
    // checked again before the scratch database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Takes the place of the base fixture's server.ini, whose Pradelin_Entities names ent9, while
    // the session is logged in as ent1.
    temp_.Write("server.ini",
                "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n[Addenda]\nPradelin_Entities=ent0 ent1\n"
                "TaxFix_Entities=ent2\nBank1_Code=B1\nBank2_Code=B2\nBank3_Code=B3\nBankName1=Banco Uno\n"
                "BankName2=Banco Dos\nAgreement1=C1\nAgreement2=C2\nAgreement3=C3\nAccount1=K1\nAccount2=K2\n"
                "Account3=K3\nCurrencyA=MXN\nCurrencyB=USD\nCurrencyC=EUR\nSpecialCompany=co2\n");
    // Unique_Id FA100 is Tipo FA joined to FolioInterno 100, the values in Document(). Source_Id
    // leads on to the sales document ps1, which in turn points to contact c1 and group code g3.
    Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Source_Id) VALUES ('x1', 'co1', 'FA100', 'ps1')");
    Sql("INSERT INTO purchases_sales_master (Id, User_Group_Code1, Customer_Supplier_Contact_Legal_Entity_Id, "
        "User_Field3, User_Field4, User_Field5, User_Field6, Currency_Id) VALUES "
        "('ps1', 'g3', 'c1', 'P-1', '2024-01-01', '2024-12-31', 'Nota \"uno\" & <dos>', 'JPY')");
    Sql("INSERT INTO contacts_legal_entities (Id, User_Field1, User_Field2) VALUES ('c1', 'REF1', 'REF2')");
    Sql("INSERT INTO group_codes (Id, Item) VALUES ('g3', 'B3')");
  }
  std::string Document(const std::string& type, const std::string& extra = "") {
    return "[Comprobante]\r\nTipoDeComprobante=" + type + "\r\nTipo=FA\r\nFolioInterno=100\r\n\r\n" + extra;
  }
};

TEST_F(Pradelin, TheAddendaAndItsSections) {
  const std::string out = AddendaDispatch(session_, Document("I"), "co1");
  TMemIniFile ini;
  ini.SetText(out);
  const std::string addenda = ini.ReadString("ReachCore_CustomData", "Value", "");
  // Group item B3 gives Banco Dos. The currency JPY is none of CurrencyA, CurrencyB and CurrencyC,
  // so CIE and TRASN stay empty while REF still comes from the contact. Quotes, ampersand and
  // angle brackets in the remark must come out as entities.
  EXPECT_EQ(addenda,
            "<PRADELIN OBSERVACIONES=\"Nota &quot;uno&quot; &amp; &lt;dos&gt;\"><DATOS POLIZA=\"P-1\" "
            "INICIO=\"2024-01-01\" HASTA=\"2024-12-31\" /><BANCO NOMBRE=\"Banco Dos\" CIE=\"\" REF=\"REF1\" "
            "TRASN=\"\" /></PRADELIN>")
      << addenda;
  EXPECT_EQ(ini.ReadString("ReachCore_TransactionProperties", "Key", ""), "tipoDocumento");
  EXPECT_EQ(ini.ReadString("ReachCore_TransactionProperties", "Value", ""), "FACTURA");
  TempFolder folder;
  const auto file = folder.Write("addenda.xml", addenda);
  // xmllint parses the addenda on its own, which shows that it is complete XML and not merely the
  // expected characters.
  EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0) << "well-formed";
}

// A credit note adds a GLOBAL element for its related document, and a payment gets its document
// kind but no addenda.
TEST_F(Pradelin, CreditNotesPaymentsAndMissingInvoices) {
  TMemIniFile ini;
  ini.SetText(AddendaDispatch(
      session_, Document("E", "[CfdiRelacionados]\r\nTipoRelacionDescripcion=Nota\r\n\r\n[CfdiRelacionado1]\r\n"
                              "UUID=U-1\r\nFecha=2024-01-02\r\nTotal=10.00\r\n\r\n"),
      "co1"));
  EXPECT_NE(ini.ReadString("ReachCore_CustomData", "Value", "")
                .find("<GLOBAL FOLIO=\"U-1\" RELACION=\"Nota\" FECHA=\"2024-01-02\" IMPORTE=\"10.00\"/></PRADELIN>"),
            std::string::npos);
  EXPECT_EQ(ini.ReadString("ReachCore_TransactionProperties", "Value", ""), "NOTA DE CREDITO");

  ini.SetText(AddendaDispatch(session_, Document("P"), "co1"));
  EXPECT_FALSE(ini.SectionExists("ReachCore_CustomData"));
  EXPECT_EQ(ini.ReadString("ReachCore_TransactionProperties", "Value", ""), "PAGO");

  // No invoice has this folio, so the text must come back unchanged. Its quotes have to count as
  // plain text in the query: read as SQL, the condition would match a row and an addenda would
  // appear.
  const std::string unknown = "[Comprobante]\r\nTipoDeComprobante=I\r\nTipo=FA\r\nFolioInterno=1' OR '1'='1\r\n";
  EXPECT_EQ(AddendaDispatch(session_, unknown, "co1"), unknown);
}

// Items B1 and B2 give Banco Uno with agreement and account 1 or 2, even for a currency that is
// not configured. B3 gives Banco Dos, where currency and company decide the number: USD with co1
// takes C2 and K2, MXN with the special company co2 takes C3, K3 and REF2. Without a group code
// the bank is Banco Uno, with C1 for MXN and C2 for EUR. The unknown item B9 leaves all four
// values empty.
TEST_F(Pradelin, BankRows) {
  struct Case {
    const char* group, *item, *currency, *company, *expected;
  } cases[] = {
      {"g3", "B1", "JPY", "co1", "NOMBRE=\"Banco Uno\" CIE=\"C1\" REF=\"REF1\" TRASN=\"K1\""},
      {"g3", "B2", "MXN", "co1", "NOMBRE=\"Banco Uno\" CIE=\"C2\" REF=\"REF1\" TRASN=\"K2\""},
      {"g3", "B3", "MXN", "co2", "NOMBRE=\"Banco Dos\" CIE=\"C3\" REF=\"REF2\" TRASN=\"K3\""},
      {"g3", "B3", "USD", "co1", "NOMBRE=\"Banco Dos\" CIE=\"C2\" REF=\"REF1\" TRASN=\"K2\""},
      {"", "", "MXN", "co1", "NOMBRE=\"Banco Uno\" CIE=\"C1\" REF=\"REF1\" TRASN=\"K1\""},
      {"", "", "EUR", "co1", "NOMBRE=\"Banco Uno\" CIE=\"C2\" REF=\"REF1\" TRASN=\"K2\""},
      {"g3", "B9", "MXN", "co1", "NOMBRE=\"\" CIE=\"\" REF=\"\" TRASN=\"\""},
  };
  for (const Case& c : cases) {
    // The updates need no WHERE, since SetUp put a single row in each of these tables.
    Sql(std::string("UPDATE purchases_sales_master SET User_Group_Code1 = '") + c.group + "', Currency_Id = '" +
        c.currency + "'");
    Sql(std::string("UPDATE group_codes SET Item = '") + c.item + "'");
    Sql(std::string("UPDATE electronic_invoice SET Company = '") + c.company + "'");
    const std::string out = AddendaDispatch(session_, Document("I"), c.company);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.item << " " << c.currency << "\n" << out;
  }
}

TEST_F(Pradelin, OtherEntitiesGetTheirDocumentByteForByte) {
  // The entity ent is the beginning of ent0 and ent1 in the list, so a match on part of an id
  // would show here.
  session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent");
  // The comment line, the blanks around the equals sign and the missing final line break would be
  // lost if the text were parsed and written out again.
  const std::string doc = "; nota\r\n[Comprobante]\r\nTipoDeComprobante=I\r\n Tipo = FA \r\nFolioInterno=100";
  EXPECT_EQ(AddendaDispatch(session_, doc, "co1"), doc);
}

}  // namespace
}  // namespace brulon::test
