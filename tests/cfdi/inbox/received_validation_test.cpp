// Local validation of received CFDI 3.3 and 3.2 rows, on documents sealed
// by openssl over the authority's original string and stamped by the test PKI.
#include "cfdi/inbox/received_validation.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/seal/sat_certificate_download.h"
#include "inbox_fixture.h"
#include "support/queue_check.h"
#include "support/seal_test_support.h"
#include "support/sealed_document.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// Records the extractor calls; the taxes extractor fails when told to.
class RecordingExtraction : public TCfdiExtraction {
 public:
  // The extractor holds the caller's list by reference, so the calls outlive the object that a
  // factory hands over. The `fail` flag touches the 3.3 taxes alone; the other extractors answer
  // "OK" whatever it says.
  RecordingExtraction(std::vector<std::string>& calls, bool fail) : calls_(calls), fail_(fail) {}
  std::string CFDIs_Update_Taxes_32(const std::string& id) override { return Call("Taxes_32 " + id); }
  std::string CFDIs_Update_Taxes_33(const std::string& id) override {
    // The call is recorded first and its "OK" dropped, so a failing extractor still shows in the
    // list.
    Call("Taxes_33 " + id);
    return fail_ ? "Error: sin conceptos" : "OK";
  }
  std::string CFDIs_Update_Taxes_40(const std::string& id) override { return Call("Taxes_40 " + id); }
  std::string CFDIs_Update_ComplementoGasolina(const std::string& id) override { return Call("Gasolina " + id); }
  std::string CFDIs_Update_ComplementoValesdeDespensa(const std::string& id) override { return Call("Vales " + id); }
  std::string CFDIs_Update_ComplementoNomina(TCfdi33&, const std::string& id) override { return Call("Nomina " + id); }
  std::string CFDIs_Update_CFDIs_Relacionados(const std::string& id) override {
    return Call("Relacionados " + id);
  }
  std::string CFDIs_Update_ComplementoPago(const std::string& id) override { return Call("Pago " + id); }
  std::string CFDIs_Update_ComplementoNomina40(TCfdi40&, const std::string& id) override {
    return Call("Nomina40 " + id);
  }

 private:
  // Each entry is the extractor's word, a space and the row's id, as in "Gasolina a-plain", so one
  // flat list shows both which rows were extracted and in what order.
  std::string Call(std::string text) {
    calls_.push_back(std::move(text));
    return "OK";
  }
  std::vector<std::string>& calls_;
  bool fail_;
};

// UTF-16 LE with its byte-order mark, of ASCII and Latin-1 text.
std::string Utf16(const std::string& utf8) {
  // A Latin-1 byte equals its code point, so a zero byte after it makes a whole little-endian code
  // unit: "ñ" is F1 in Latin-1 and becomes F1 00. The zero has to be appended as a char, since in
  // a literal it would end the string.
  std::string out = "\xFF\xFE";
  for (char c : Utf8ToAnsi(utf8)) {
    out += c;
    out += '\0';
  }
  return out;
}

// Gives each test two companies, a certificates directory holding the test roots and the PAC
// certificate, and helpers that queue a row, run one cycle and read the row back. The test
// documents are addressed to XAXX010101000, which is the RFC of co1, so the same XML is ours under
// co1 and foreign under co2.
class ReceivedValidationTest : public InboxTest {
 protected:
  void SetUp() override {
    InboxTest::SetUp();
    // A skip or a fatal failure in the base SetUp ends only that function. Without this return the
    // lines below would go on using a database that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    // What the extractors wrote for an earlier test: ids of the same second
    // would collide with this test's.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"electronic_invoice_detail", "electronic_invoice_pago_master", "electronic_invoice_pago_detail",
                     "electronic_invoice_cfdis_relacionados"});
    // The PAC certificate is stored under its own number plus ".cer". Tests that need it absent
    // remove exactly this path, and the download test expects it to come back there.
    const fs::path certificates = temp_.Path() / "certificates";
    fs::create_directories(certificates);
    fs::copy(TestPki::Get().Roots(), certificates / "SAT Root");
    fs::copy_file(TestPki::Get().Path("pac.cer"), certificates / (std::string(kTestPacNumber) + ".cer"));
    controller_.SetCertificatesDirectory(certificates.string() + "/");
    Sql("UPDATE legal_entities SET Tax_Id = 'XAXX010101000' WHERE Id = 'co1'");
    Sql("UPDATE legal_entities SET Tax_Id = 'AAA010101AAA' WHERE Id = 'co2'");
  }

  void Row(const std::string& id, const std::string& type_code, const std::string& source_text,
           const std::string& extra_columns = "", const std::string& extra_values = "", const std::string& company = "co1") {
    // Status 10 is the pending state that the queue picks up. The text travels as base64 so that
    // quotes, byte-order marks and zero bytes survive inside the SQL literal. The extra columns
    // and values are pasted in directly, so each must begin with its own comma, as ", XML" does.
    Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Status, Source_Text" + extra_columns +
        ") VALUES ('" + id + "', '" + company + "', '" + type_code + "', 10, FROM_BASE64('" +
        BytesToBase64(source_text) + "')" + extra_values + ")");
  }
  // Runs one cycle with a fresh process object. Each extractor the factory makes writes to the
  // same `extractor_calls_`, which is not emptied between runs, so a second Run in one test adds
  // to the calls of the first.
  template <class Process>
  void Run(bool failing_extractor = false) {
    Process process;
    process.SetZRKUserSession(&session_);
    process.SetExtractionFactory([this, failing_extractor](TZRKUserSession&) {
      return std::make_unique<RecordingExtraction>(extractor_calls_, failing_extractor);
    });
    process.Execute_Bulk();
  }
  std::string Outcome(const std::string& id) {
    // CONCAT_WS skips NULLs, so a row that was never processed reads "10 ECfdi33InR" with nothing
    // after the type code, while a finished one ends in its message.
    return Scalar("SELECT CONCAT_WS(' ', Status, Type_Code, Last_Status) FROM electronic_invoice WHERE Id = '" + id +
                  "'");
  }

  std::vector<std::string> extractor_calls_;
};

TEST_F(ReceivedValidationTest, SealedCfdi33FromEveryTextFormReachesSeventy) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  // The document must hold a non-ASCII letter. In pure ASCII its ANSI and UTF-8 bytes would be the
  // same, and the row "c-ansi" would prove nothing about conversion.
  ASSERT_NE(xml.find("Compañía"), std::string::npos);
  // The "?" stands where the kind of document is still open; the run has to settle it as "In" from
  // TipoDeComprobante "I".
  Row("a-plain", "ECfdi33?R", xml);
  // There are two layers of base64 here: Row adds one that the database removes on insert, and the
  // one behind the "(B64)" mark stays in Source_Text for the process to undo.
  Row("b-bom", "ECfdi33InR", "(B64)" + BytesToBase64("\xEF\xBB\xBF" + xml));
  Row("c-ansi", "ECfdi33InR", "(B64)" + BytesToBase64(Utf8ToAnsi(xml)));
  // Source_Text is empty in this row, so the document can only come from the XML column.
  Row("d-xmlcol", "ECfdi33InR", "", ", XML", ", FROM_BASE64('" + BytesToBase64(xml) + "')");
  // A retry time one minute ahead keeps the row out of this cycle: it must stay at 10 with no
  // message.
  Row("e-later", "ECfdi33InR", xml, ", Next_Retry", ", NOW() + INTERVAL 1 MINUTE");
  Row("f-other", "ECfdi33InR", xml, "", "", "co2");
  Run<TProcessCfdi33Validation>();

  for (const char* id : {"a-plain", "b-bom", "c-ansi", "d-xmlcol"})
    EXPECT_EQ(Outcome(id), "70 ECfdi33InR OK") << id << Scalar("SELECT Validation FROM electronic_invoice WHERE Id = '" + std::string(id) + "'");
  EXPECT_EQ(Outcome("e-later"), "10 ECfdi33InR");
  EXPECT_EQ(Outcome("f-other"), "9 ECfdi33InR CFDI no corresponde a nuestro RFC");
  // Read from the ANSI row on purpose: the receiver's name comes back right only if its bytes were
  // converted before the columns were filled. Number is the numeric form of Folio, here 101 for
  // both.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Serie, Folio, Number, DateTime, UUID, Sender_TaxId, Receptor_TaxId, "
                   "Receptor_Name, Currency_Id, MetodoPago, SubTotal, Total_Amount, Impuestos_Traslado_IVA) "
                   "FROM electronic_invoice WHERE Id = 'c-ansi'"),
            "T|101|101|2024-03-05 10:00:00|6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B|" + TestPkiDocument("3.3").rfc_emisor + "|XAXX010101000|"
            "Compañía Ñandú|MXN|PUE|1000.000000|1160.000000|160.000000");
  // The comparison is made on the stored bytes inside the database, which answers 1 when they are
  // equal.
  EXPECT_EQ(Scalar("SELECT XML = FROM_BASE64('" + BytesToBase64(xml) + "') FROM electronic_invoice WHERE Id = 'a-plain'"), "1");
  EXPECT_NE(Scalar("SELECT Validation FROM electronic_invoice WHERE Id = 'a-plain'").find("\"Status\""),
            std::string::npos);
  // Four valid rows times four extractors make 16 calls, grouped by row. The whole list is
  // compared, so a call for the postponed or the foreign row, a missing call or a changed order
  // fails the test.
  std::vector<std::string> expected;
  for (const char* id : {"a-plain", "b-bom", "c-ansi", "d-xmlcol"})
    for (const char* extractor : {"Taxes_33 ", "Gasolina ", "Relacionados ", "Vales "})
      expected.push_back(extractor + std::string(id));
  EXPECT_EQ(extractor_calls_, expected);

  // An extractor's failure leaves the row valid, with the error beside "OK".
  Sql("DELETE FROM electronic_invoice");
  Row("g", "ECfdi33InR", xml);
  Run<TProcessCfdi33Validation>(true);
  EXPECT_EQ(Outcome("g"), "70 ECfdi33InR OK|Error: sin conceptos");
}

TEST_F(ReceivedValidationTest, SealedPaymentReceiptGetsItsPaymentsExtracted) {
  DocumentFacts facts = TestPkiDocument("3.3");
  // The type is changed before sealing, so the seal covers it and the row can reach 70. Type "P"
  // turns the open "ECfdi33?R" into "ECfdi33PaR".
  facts.tipo = "P";
  Row("p", "ECfdi33?R", SealedDocument(facts));
  // The queries below read both payment tables without a WHERE, so rows left by another test would
  // be mistaken for this receipt's.
  Sql("DELETE FROM electronic_invoice_pago_detail");
  Sql("DELETE FROM electronic_invoice_pago_master");
  TProcessCfdi33Validation process;  // with the built-in extractors
  process.SetZRKUserSession(&session_);
  process.Execute_Bulk();
  EXPECT_EQ(Outcome("p"), "70 ECfdi33PaR OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', FormaDePagoP, MonedaP, Monto) FROM electronic_invoice_pago_master"),
            "03|MXN|1160.00");
  // The payment of 1160.00 covers the whole of the related invoice with folio 100, which leaves an
  // outstanding balance of 0.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', IdDocumento, Folio, ImpPagado, ImpSaldoInsoluto) "
                   "FROM electronic_invoice_pago_detail"),
            "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D|100|1160.000000|0.000000");
}

// The built-in extraction gives a valid invoice its related CFDIs, and
// replaces what an earlier pass left of them.
TEST_F(ReceivedValidationTest, SealedInvoiceGetsItsRelatedCfdisExtracted) {
  DocumentFacts facts = TestPkiDocument("3.3");
  facts.relacionado = "1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D";
  Row("r", "ECfdi33InR", SealedDocument(facts));
  Sql("DELETE FROM electronic_invoice_cfdis_relacionados");
  Sql("DELETE FROM electronic_invoice_detail");  // an earlier test's lines may hold the ids of this second
  // The stale row belongs to the same invoice 'r' but differs in relation type and UUID.
  // GROUP_CONCAT below reads the whole table, so if it survived it would appear as a second entry
  // after a comma.
  Sql("INSERT INTO electronic_invoice_cfdis_relacionados (Id, TipoRelacion, UUID, Electronic_Invoice_Id, Company) "
      "VALUES ('old', '04', 'STALE', 'r', 'co1')");
  TProcessCfdi33Validation process;  // with the built-in extractors
  process.SetZRKUserSession(&session_);
  process.Execute_Bulk();
  EXPECT_EQ(Outcome("r"), "70 ECfdi33InR OK");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', TipoRelacion, UUID, Electronic_Invoice_Id, Company)) "
                   "FROM electronic_invoice_cfdis_relacionados"),
            "01|1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D|r|co1");
}

TEST_F(ReceivedValidationTest, ClassificationColumnsAndRefusals) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  // Two transfers of tax 002 must add up to 16.00 + 4.00 = 20.00 even though the second code has a
  // leading space. The retention of 10.666666 has more decimals than are kept: it is stored as
  // 10.666700, rounded to four places in a column that shows six.
  const std::string taxes =
      "<cfdi:Impuestos TotalImpuestosTrasladados=\"20.00\"><cfdi:Retenciones><cfdi:Retencion Impuesto=\"001\" "
      "Importe=\"10.666666\"/></cfdi:Retenciones><cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" "
      "TasaOCuota=\"0.160000\" Importe=\"16.00\"/><cfdi:Traslado Impuesto=\" 002\" TipoFactor=\"Tasa\" "
      "TasaOCuota=\"0.160000\" Importe=\"4.00\"/></cfdi:Traslados></cfdi:Impuestos>";
  const std::string document_taxes =
      "<cfdi:Impuestos TotalImpuestosTrasladados=\"160.00\"><cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" "
      "TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"160.00\"/></cfdi:Traslados></cfdi:Impuestos>";
  // ReplacedAll has nothing to replace when the text is not found, and the "taxes" case would then
  // run on unaltered taxes. This check stops the test first.
  ASSERT_NE(xml.find(document_taxes), std::string::npos);
  struct Case {
    std::string id, type_code, text, outcome;
  };
  // The sealed copies are altered after sealing, so none can pass, yet the type code is still
  // settled. " t" counts as "T" despite case and space. With the sender's RFC also set to ours,
  // the certificate no longer matches it and that check is named before the seal; the invoice then
  // loses its final "R" while the "T" document keeps it. An empty outcome means that only status 9
  // is required.
  const Case cases[] = {
      {"p-received", "ECfdi33PaR", ReplacedAll(xml, "TipoDeComprobante=\"I\"", "TipoDeComprobante=\"P\""),
       "9 ECfdi33PaR CFDI con errores: Sello (Firmado, CadenaOriginal: ||3.3|T|101|2024-03-05T10:00:00|03|...)"},
      {"t-issued", "ECfdi33?R",
       ReplacedAll(ReplacedAll(xml, "TipoDeComprobante=\"I\"", "TipoDeComprobante=\" t\""), "Rfc=\"" + TestPkiDocument("3.3").rfc_emisor + "\"",
                   "Rfc=\"XAXX010101000\""),
       "9 ECfdi33TrR CFDI con errores: NoCertificado (Certificado del emisor corresponde al RFC)"},
      {"both-sides", "ECfdi33InR", ReplacedAll(xml, "Rfc=\"" + TestPkiDocument("3.3").rfc_emisor + "\"", "Rfc=\"XAXX010101000\""),
       "9 ECfdi33In CFDI con errores: NoCertificado (Certificado del emisor corresponde al RFC)"},
      {"taxes", "ECfdi33InR", ReplacedAll(ReplacedAll(xml, document_taxes, taxes), "Folio=\"101\"", "Folio=\"A-15\""),
       "9 ECfdi33InR CFDI con errores: Sello (Firmado, CadenaOriginal: ||3.3|T|A-15|2024-03-05T10:00:00|03...)"},
      {"no-cfdi", "ECfdi33InR", "<no/>", "9 ECfdi33InR Except:Load Xml"},
      {"dtd", "ECfdi33InR",
       "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"xxxxxxxxxx\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;\">]>" +
           xml.substr(xml.find("<cfdi:Comprobante")),
       ""},
      {"deep", "ECfdi33InR", [] {
         // 20,000 elements are opened inside each other and none is closed, so the text is both
         // extremely deep and not well formed. The row must end at 9 without bringing the process
         // down.
         std::string nested;
         for (int i = 0; i < 20000; ++i) nested += "<cfdi:Addenda>";
         return "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\">" + nested;
       }(), ""},
      {"utf16", "ECfdi33InR", "(B64)" + BytesToBase64(Utf16(xml)), ""},
  };
  for (const Case& c : cases) Row(c.id, c.type_code, c.text);
  // The limit of two seconds covers the whole batch of eight rows, the deep one and the one with
  // entities included. A steady clock is used because a change of the system time cannot move it.
  const auto started = std::chrono::steady_clock::now();
  Run<TProcessCfdi33Validation>();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  for (const Case& c : cases) {
    if (c.outcome.empty())
      EXPECT_EQ(Outcome(c.id).substr(0, 2), "9 ") << c.id << ": " << Outcome(c.id);
    else
      EXPECT_EQ(Outcome(c.id), c.outcome) << c.id;
  }
  // The header is filled although the row was refused. "A-15" is kept as Folio, but it is not a
  // number, so Number becomes 0.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Folio, Number, Impuestos_Traslado_IVA, Impuestos_Retencion_ISR) FROM "
                   "electronic_invoice WHERE Id = 'taxes'"),
            "A-15|0|20.000000|10.666700");
  EXPECT_TRUE(extractor_calls_.empty());
}

// A Total that fits the fixed-point type but not its DECIMAL(15,6) column,
// or one that fits no amount, keeps the row's validation result and the
// header columns that fit, and ends the row naming the amount.
TEST_F(ReceivedValidationTest, AmountsNoColumnHoldsKeepTheValidationAndSayWhich) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  const std::string tax = "<cfdi:Impuestos TotalImpuestosTrasladados=\"160.00\"><cfdi:Traslados><cfdi:Traslado "
                          "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"160.00\"/>";
  // Each amount of 600000000 fits DECIMAL(15,6), which has nine digits before the point, but their
  // sum of 1200000000 needs ten. The text stops before the closing tags, as `tax` does, so the
  // replacement leaves the XML well formed.
  const std::string two_taxes = "<cfdi:Impuestos TotalImpuestosTrasladados=\"160.00\"><cfdi:Traslados><cfdi:Traslado "
                                "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"600000000\"/>"
                                "<cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
                                "Importe=\"600000000\"/>";
  ASSERT_NE(xml.find(tax), std::string::npos);
  // Each altered copy fails its seal, the first check that fails.
  const std::string kSeal = "9 ECfdi33InR CFDI con errores: Sello (Firmado, CadenaOriginal: ||3.3|T|101|2024-03-05T10:00:00|03|...)";
  const std::string kErrors = kSeal + "|";
  // An amount that can be read but is too wide is reported with its column: 1000000000 is just
  // above the largest value, 999999999.999999. 1E30 and the 18-digit SubTotal are refused on
  // reading, so their messages name no column. -999999999.99 still fits, and its row shows the
  // seal error alone.
  struct Case {
    std::string id, text, outcome;
  } cases[] = {
      {"billion", ReplacedAll(xml, "Total=\"1160.00\"", "Total=\"1000000000.00\""),
       kErrors + "amount out of range: 1000000000 for electronic_invoice.Total_Amount DECIMAL(15,6)"},
      {"e30", ReplacedAll(xml, "Total=\"1160.00\"", "Total=\"1E30\""), kErrors + "amount out of range: 1E30"},
      {"digits18", ReplacedAll(xml, "SubTotal=\"1000.00\"", "SubTotal=\"123456789012345678.123456\""),
       kErrors + "amount out of range: 123456789012345678.123456"},
      {"taxsum", ReplacedAll(xml, tax, two_taxes),
       kErrors + "amount out of range: 1200000000 for electronic_invoice.Impuestos_Traslado_IVA DECIMAL(15,6)"},
      {"negative", ReplacedAll(xml, "Total=\"1160.00\"", "Total=\"-999999999.99\""), kSeal},
  };
  for (const Case& c : cases) Row(c.id, "ECfdi33InR", c.text);
  Run<TProcessCfdi33Validation>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Outcome(c.id), c.outcome);
    EXPECT_NE(Scalar("SELECT Validation FROM electronic_invoice WHERE Id = '" + c.id + "'").find("\"Status\""),
              std::string::npos);
    // These columns have nothing to do with the refused amount and must be filled in every case.
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Serie, Folio, Sender_TaxId) FROM electronic_invoice WHERE Id = '" + c.id + "'"),
              "T|101|" + TestPkiDocument("3.3").rfc_emisor);
  }
  // Only the refused column stays NULL; the other amounts are written. IFNULL shows it as "-",
  // because CONCAT_WS would skip a NULL and leave the reader unsure which value is absent.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', IFNULL(Total_Amount, '-'), SubTotal, Impuestos_Traslado_IVA) "
                   "FROM electronic_invoice WHERE Id = 'billion'"),
            "-|1000.000000|160.000000");
  // The mirror case: the tax sum is the value left out, and the Total of 1160 is stored.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Total_Amount, IFNULL(Impuestos_Traslado_IVA, '-')) "
                   "FROM electronic_invoice WHERE Id = 'taxsum'"),
            "1160.000000|-");
  EXPECT_EQ(Scalar("SELECT Total_Amount FROM electronic_invoice WHERE Id = 'negative'"), "-999999999.990000");
  EXPECT_TRUE(extractor_calls_.empty());
}

TEST_F(ReceivedValidationTest, Cfdi32TwinAndBatchSize) {
  const std::string xml32 = SealedDocument(TestPkiDocument("3.2"));
  Row("r32", "ECfdi32?R", xml32);
  // The 3.2 queue also takes the unversioned code "ECfdi?R". A 3.3 document under it fails to load
  // as 3.2, and the row ends at 9 with its code unchanged.
  Row("r33", "ECfdi?R", SealedDocument(TestPkiDocument("3.3")));
  Run<TProcessCfdi32Validation>();
  EXPECT_EQ(Outcome("r32"), "70 ECfdi32InR OK");
  EXPECT_EQ(extractor_calls_, (std::vector<std::string>{"Taxes_32 r32", "Gasolina r32"}));
  // The first 20 characters reach as far as "Except:Loa", enough to tell a loading error without
  // fixing the rest of the message.
  EXPECT_EQ(Outcome("r33").substr(0, 20), "9 ECfdi?R Except:Loa");

  // The 3.3 queue leaves "ECfdi?R"; 151 pending rows take two batches.
  Sql("DELETE FROM electronic_invoice");
  // Counting from 1000 gives every id four digits, so text order and insertion order agree.
  // "<no/>" fails on loading, which ends each row quickly.
  for (int i = 0; i < 151; ++i) Row("n" + std::to_string(1000 + i), "ECfdi33InR", "<no/>");
  Run<TProcessCfdi33Validation>();
  // One cycle takes 150 rows: 151 - 150 leaves 1 pending, and the second cycle takes that one.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status = 10"), "1");
  Run<TProcessCfdi33Validation>();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice WHERE Status = 10"), "0");
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

// A PAC certificate that is not on disk is fetched with the settings of
// section "SATCertificates" of server.ini, here from the loopback HTTPS
// double after the FTP repository refuses the connection.
TEST_F(ReceivedValidationTest, PacCertificateIsFetchedWithTheServerSettings) {
  // This is the copy made in SetUp. Once it is removed, the file can be there at the end only if
  // the run downloaded and kept it.
  const fs::path kept = fs::path(controller_.CertificatesDirectory()) / (std::string(kTestPacNumber) + ".cer");
  fs::remove(kept);
  const fs::path served = temp_.Path() / "https";
  // The host "h" is a filler, since only the path from "/rccf/" on is used. The + 1 drops the
  // leading slash; with it the path would be absolute, and `served / relative` would discard
  // `served`.
  const std::string address = SatCertificateHttpsAddress("h", kTestPacNumber);
  const std::string relative = address.substr(address.find("/rccf/") + 1);
  fs::create_directories((served / relative).parent_path());
  fs::copy_file(TestPki::Get().Path("pac.cer"), served / relative);
  // The double has to be running before server.ini is written, because its host goes into the
  // HTTPSHost setting.
  ServerProcess https({"/usr/bin/python3", SupportScript("https_double.py"), served.string(),
                       TestPki::Get().Path("tls/server.pem").string(), TestPki::Get().Path("tls/server.key").string(),
                       (temp_.Path() / "https.log").string()});
  // CAFile names the test authority, so that the double's certificate can be verified. Nothing is
  // expected to listen on port 1, so the FTP attempt fails at once and the HTTPS one follows.
  temp_.Write("server.ini", "[SATCertificates]\nFTPHost=127.0.0.1:1\nHTTPSHost=" + https.Host() + "\nCAFile=" +
                                TestPki::Get().Path("tls/ca.pem").string() +
                                "\nConnectTimeoutMs=2000\nTimeoutMs=5000\n");
  controller_.SetConfigDirectory(temp_.Path().string() + "/");

  Row("fetched", "ECfdi33InR", SealedDocument(TestPkiDocument("3.3")));
  Run<TProcessCfdi33Validation>();
  EXPECT_EQ(Outcome("fetched"), "70 ECfdi33InR OK");
  EXPECT_TRUE(fs::exists(kept));
}

// A refused row names the first check that failed, so that a document whose
// PAC certificate cannot be had reads apart from a tampered one; a document
// whose concepts do not add up to its SubTotal (a waybill's SubTotal 0) is
// kept as it stands, and its row says so.
TEST_F(ReceivedValidationTest, RowsNameTheirFirstFailingCheckAndTheirLinesSum) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  DocumentFacts waybill = TestPkiDocument("3.3");
  // The SubTotal is set before sealing, so the seal is good and only the arithmetic is off. The
  // row "tampered" is the opposite: its description is changed after sealing.
  waybill.subtotal = "0";
  Row("tampered", "ECfdi33InR", ReplacedAll(xml, "Café molido", "Café tostado"));
  Row("subtotal", "ECfdi33InR", SealedDocument(waybill));
  Run<TProcessCfdi33Validation>();
  // rfind with position 0 looks only at the start, so this is a prefix test; the rest of the
  // original string is left open.
  EXPECT_EQ(Outcome("tampered").rfind("9 ECfdi33InR CFDI con errores: Sello (Firmado, CadenaOriginal: ||3.3|", 0), 0u)
      << Outcome("tampered");
  // The concepts add up to 1000.00 against a SubTotal of 0.00. That is a remark behind "OK" and
  // not a refusal, so the row still reaches 70.
  EXPECT_EQ(Outcome("subtotal"),
            "70 ECfdi33InR OK|Los conceptos suman 1000.00 y el SubTotal es 0.00; el CFDI se guarda como está");
  EXPECT_EQ(Scalar("SELECT SubTotal FROM electronic_invoice WHERE Id = 'subtotal'"), "0.000000");

  // No PAC certificate on disk, and no repository that answers.
  fs::remove(fs::path(controller_.CertificatesDirectory()) / (std::string(kTestPacNumber) + ".cer"));
  temp_.Write("server.ini", "[SATCertificates]\nFTPHost=127.0.0.1:1\nHTTPSHost=127.0.0.1:1\n"
                            "ConnectTimeoutMs=2000\nTimeoutMs=5000\n");
  controller_.SetConfigDirectory(temp_.Path().string() + "/");
  // The same document as in the passing tests: its seal holds, and the only thing that has changed
  // is that the PAC certificate cannot be obtained. The two earlier rows are at 9 and 70, so this
  // run takes this row alone.
  Row("untouched", "ECfdi33InR", xml);
  Run<TProcessCfdi33Validation>();
  EXPECT_EQ(Outcome("untouched"),
            "9 ECfdi33InR CFDI con errores: TimbreFiscalDigital.NoCertificadoSAT (Descarga certificado desde el SAT)");
}

// A receipt whose end is refused once waits and is validated and extracted
// once by the next cycle; a CFDI of another company ends alone at 9 while
// the next row is validated.
TEST_F(ReceivedValidationTest, ARowIsDoneOnceAndABadOneEndsAlone) {
  DocumentFacts facts = TestPkiDocument("3.3");
  facts.tipo = "P";
  const std::string receipt = SealedDocument(facts);
  // One process object serves all the cycles below, so any state it carried from one cycle to the
  // next would show. The lambdas capture it and the receipt by reference, and both must outlive
  // the checks.
  TProcessCfdi33Validation process;  // with the built-in extractors
  process.SetZRKUserSession(&session_);
  // The two payment tables are watched because a second extraction of the same receipt would leave
  // its extra rows there.
  TQueueCheck once = {"a payment receipt",
                      {"electronic_invoice_pago_master", "electronic_invoice_pago_detail"},
                      {"SELECT GROUP_CONCAT(CONCAT_WS(' ', Status, Type_Code, Last_Status)) FROM electronic_invoice"},
                      [&] { Row("p", "ECfdi33?R", receipt); },
                      [&] { process.Execute_Bulk(); }};
  once.queue_table = "electronic_invoice";
  ExpectDoneOnce(*scratch_, once);

  Sql("DELETE FROM electronic_invoice");
  ExpectBadRowEndsAlone(*scratch_, {"another company's CFDI before ours",
                                    [&] {
                                      // The same receipt is queued twice, first under co2, whose
                                      // RFC it does not carry, then under co1. The refusal of the
                                      // first must not stop the second.
                                      Row("a-other", "ECfdi33InR", receipt, "", "", "co2");
                                      Row("b-ours", "ECfdi33?R", receipt);
                                    },
                                    [&] { process.Execute_Bulk(); },
                                    {{"SELECT GROUP_CONCAT(CONCAT_WS(' ', Id, Status, Last_Status) ORDER BY Id) "
                                      "FROM electronic_invoice",
                                      "a-other 9 CFDI no corresponde a nuestro RFC,b-ours 70 OK"}}});
}

// The database goes away while a row's company is read: the row waits at 10
// instead of ending refused, and the next cycle validates it.
TEST_F(ReceivedValidationTest, ARowWaitsWhileTheDatabaseIsAway) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  TProcessCfdi33Validation process;
  process.SetZRKUserSession(&session_);
  process.SetExtractionFactory([this](TZRKUserSession&) {
    return std::make_unique<RecordingExtraction>(extractor_calls_, false);
  });
  // The check takes `legal_entities`, the table with the company's RFC, as the point of the
  // outage. While it lasts the row must read just "10": a message after the status would mean that
  // something had been written to Last_Status. After the next cycle it must read "70 OK".
  TAwayCheck check{"a received CFDI 3.3",
                   [&] {
                     Sql("DELETE FROM electronic_invoice");
                     Row("a", "ECfdi33InR", xml);
                   },
                   [&] { process.Execute_Bulk(); },
                   "legal_entities",
                   "",
                   "SELECT CONCAT_WS(' ', Status, Last_Status) FROM electronic_invoice WHERE Id = 'a'",
                   "10",
                   "70 OK"};
  // The outage has to hit the session's own connection, since that is the one the process was
  // given.
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
}

}  // namespace
}  // namespace brulon::test
