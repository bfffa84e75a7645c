// Stored CFDI 3.3 made into purchase and sales documents: numbering, the
// counterpart, taxes and local taxes, auxiliaries, the link to the invoice,
// and a failure that leaves nothing but the registration.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "base/service_log.h"
#include "cfdi/extract/process_cfdis_to_si_pi.h"
#include "extract_fixture.h"
#include "net/rest_client.h"
#include "support/amount_edges.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr const char* kAdd33 = "/Services/ServiceCFDI/CfdiAddCfdi33";

// A received CFDI 3.3 of two concepts; `extra` goes into the Comprobante,
// `concept_taxes` into the first concept's Traslados.
std::string Cfdi33(const std::string& kind = "I", const std::string& extra = "",
                   const std::string& concept_taxes =
                       "<cfdi:Traslado Base=\"100\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
                       "Importe=\"16\"/>") {
  // The figures agree with each other: concepts 100 + 60 = 160, taxes 16 + 9.6 = 25.6, total
  // 185.6. They are fixed text, so a test that passes other taxes does not change the totals. The
  // apostrophes in the issuer's Rfc and name reach SQL and prove the quoting, and the currency is
  // MXP while the catalogue holds MXN. `extra` lands inside the closing Impuestos, ahead of its
  // Traslados, which is where Retenciones go.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
         "xmlns:implocal=\"http://www.sat.gob.mx/implocal\" Version=\"3.3\" Serie=\"F\" Folio=\"120\" "
         "Fecha=\"2024-05-14T10:20:30\" SubTotal=\"160\" Total=\"185.6\" Moneda=\"MXP\" TipoDeComprobante=\"" +
         kind + "\" FormaPago=\"03\" MetodoPago=\"PUE\">"
         "<cfdi:Emisor Rfc=\"PRO010101AB'\" Nombre=\"Proveedor O'Brien\"/>"
         "<cfdi:Receptor Rfc=\"DEM010101AAA\" Nombre=\"Demo\" UsoCFDI=\"G03\"/><cfdi:Conceptos>"
         "<cfdi:Concepto ClaveProdServ=\"01010101\" Cantidad=\"2\" ClaveUnidad=\"H87\" Descripcion=\" Uno \" "
         "ValorUnitario=\"50\" Importe=\"100\"><cfdi:Impuestos><cfdi:Traslados>" +
         concept_taxes +
         "</cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>"
         "<cfdi:Concepto ClaveProdServ=\"02020202\" Cantidad=\"1.5\" ClaveUnidad=\"E48\" Descripcion=\"Dos\" "
         "ValorUnitario=\"40\" Importe=\"60\"><cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base=\"60\" "
         "Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"9.6\"/></cfdi:Traslados>"
         "</cfdi:Impuestos></cfdi:Concepto></cfdi:Conceptos>"
         "<cfdi:Impuestos TotalImpuestosTrasladados=\"25.6\">" + extra +
         "<cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
         "Importe=\"25.6\"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>";
}

// Puts the complement just before the last closing tag; 19 is the length of that tag, which is
// written back after the insertion. The XML must contain the tag, because replace throws when
// rfind finds nothing. The string is taken by value, so the caller's text stays as it was.
std::string WithComplement(std::string xml, const std::string& complement) {
  xml.replace(xml.rfind("</cfdi:Comprobante>"), 19, "<cfdi:Complemento>" + complement + "</cfdi:Complemento></cfdi:Comprobante>");
  return xml;
}

// Common ground for the conversions of every CFDI version here. Company co1 is the one converted
// for, and co2 holds look-alike rows that a query without its company filter would pick up.
class CfdiToDocument : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // The fixed ids inserted below, such as n1 and iva16, and the tests' counts over whole tables
    // both depend on these tables starting empty.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"purchases_sales_master", "purchases_sales_detail", "next_numbers", "contacts_legal_entities",
                     "gl_auxiliaries", "taxes", "currencies", "gl_accounts", "items"});
    standin_.Start();
    standin_.SetMasterPin("pin-1");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    process_.SetZRKUserSession(&session_);
    // The registration answers the id of the stored row that holds the CFDI.
    standin_.Script(kAdd33, TStandinAnswer::Value("\"ei1\""));
    // co1's Config_File gives purchases status 10, measure PZA and default account acDef, the
    // values the purchase tests expect back. Its counters start at 100 for invoices and 7 for
    // purchase credit notes, so the first documents are 101 and 8. The ieps0 row has rate 0 and
    // serves as the fallback for an IEPS rate that is not in the catalogue.
    Sql("INSERT INTO legal_entities (Id, Config_File) VALUES ('co1', '[processCFDIs_to_PI]\\r\\nMaster_Status=10\\r\\n"
        "Detail_Measure_Id=PZA\\r\\nDetail_Auxiliary_Account_Id=acDef\\r\\n');"
        "INSERT INTO next_numbers (Id, Company, Purchase_Invoice, Purchase_CreditNote, Sales_Invoice) VALUES "
        "('n1', 'co1', 100, 7, 100), ('n2', 'co2', 500, 500, 500);"
        "INSERT INTO currencies (Id, Company, Code) VALUES ('mxn1', 'co1', 'MXN'), ('mxn2', 'co2', 'MXN');"
        "INSERT INTO taxes (Id, Company, Tax_Type, SAT_Impuesto_Id, SAT_TipoFactor, SAT_TasaOCuota_ValorMaximo) VALUES "
        "('iva16', 'co1', 'IVA', '002', 'Tasa', 0.16), ('other16', 'co2', 'IVA', '002', 'Tasa', 0.16), "
        "('ieps0', 'co1', 'IEPS', '003', 'Tasa', 0), ('isr10', 'co1', 'ISR', '001', 'Tasa', 0.1);"
        "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('acOther', 'co2', '601-1'), ('ac1', 'co1', '601-2')");
    // A marker for the session's own entity settings. Tests compare it after a conversion, so
    // settings of co1's Config_File that stayed behind in the session would show.
    session_.ParametersEntitySet("[mine]\nkey=kept\n");
  }

  // The row's UUID is built from its id, giving UUID-ei1 for ei1, and the lines are later checked
  // for that value. The raw amount 1856000 is 185.60 at four decimals, the Total of the sample
  // XML. An id other than ei1 needs the registration scripted anew to answer it.
  void StoredInvoice(const std::string& xml, const std::string& id = "ei1", int status = 71,
                     const std::string& type = "ECfdi33InR", const std::string& in1 = "") {
    Invoice(id, xml, status, type, "", {{"UUID", "UUID-" + id}, {"Total_Amount", TCurrency::FromRaw(1856000)},
                                        {"Sender_TaxId", "PRO010101AB'"}, {"Source_Text", in1}});
  }
  // Hands over the same XML twice, as text and as a file on disk. A refusal comes back as the
  // returned text, while some failures are thrown, so callers have to know which of the two they
  // expect.
  std::string Convert(const std::string& xml, const std::string& type = "PI", const std::string& in1 = "") {
    const std::string path = temp_.Write("cfdi.xml", xml).string();
    return process_.CFDI_Insert33("co1", type, "*", xml, path, in1, false);
  }
  // Nothing but the registration: no header, line, contact, auxiliary, counter step or link.
  void ExpectNothingWritten() {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "0");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_detail"), "0");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM contacts_legal_entities"), "0");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_auxiliaries"), "0");
    EXPECT_EQ(Scalar("SELECT CONCAT(Purchase_Invoice, '/', Purchase_CreditNote) FROM next_numbers WHERE Id = 'n1'"),
              "100/7");
    EXPECT_EQ(Scalar("SELECT COALESCE(Source_Id, 'NULL') FROM electronic_invoice WHERE Id = 'ei1'"), "NULL");
    EXPECT_EQ(session_.UserSessionParams().ParametersEntityINI, "[mine]\nkey=kept\n");
  }

  // GoogleTest builds a new fixture object for each test, so scripted answers and recorded calls
  // do not carry over from one test to the next.
  TApiStandin standin_;
  TprocessCFDIs_to_SI_PI process_;
};

TEST_F(CfdiToDocument, APurchaseInvoiceWithItsContactLinesAndLink) {
  const std::string xml = Cfdi33();
  StoredInvoice(xml);
  // Each auxiliary takes a different way: *rfc* becomes the CFDI's own contact, ctX is taken
  // literally, ACT(601-2) finds co1's account ac1, and ACT(601-1) exists only in co2, so that line
  // falls back to acDef. The apostrophe in the reference tests quoting again.
  const std::string result = Convert(xml, "PI", "[Concepto1]\nAux_CT=*rfc*\nAux_AC=ACT(601-1)\n"
                                                "[Concepto2]\nAux_CT=ctX\nAux_AC=ACT(601-2)\n[Extras]\nYourReference=R'1\n");
  ASSERT_TRUE(result.starts_with("OK ")) << result;
  // The answer is "OK " followed by the new document's id, so dropping three characters leaves the
  // id.
  const std::string id = result.substr(3);
  // Number 101 is the counter's 100 plus one. The time of day is dropped from the date, the
  // description is that of the last concept, MXP is resolved to the company's MXN row, and status
  // 10 comes from Config_File.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, DateTime, Your_Reference, COALESCE(Our_Reference, 'NULL'), "
                   "Description, Total_Subtotal, Total_Amount, Total_Tax_Sales, Total_Tax_Retentions, "
                   "Currency_Exchange, Currency_Id, SAT_MetodoPago_Id, SAT_UsoCFDI_Id, Status) "
                   "FROM purchases_sales_master WHERE Id = '" + id + "'"),
            "PI|101|2024-05-14 00:00:00|R'1|NULL|Dos|160.000000|185.600000|25.600000|0.000000|1.0000|mxn1|PUE|G03|10");
  // The counter keeps the last number used, not the next free one.
  EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
  // The new contact, with its GL auxiliary.
  const std::string contact = Scalar("SELECT Id FROM contacts_legal_entities WHERE Tax_Id = 'PRO010101AB'''");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Company, Name) FROM contacts_legal_entities WHERE Id = '" + contact + "'"),
            "co1|Proveedor O'Brien");
  // The auxiliary shares the contact's Id, which is how the two are tied together.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type, Description) FROM gl_auxiliaries WHERE Id = '" + contact + "'"),
            "2|Proveedor O'Brien");
  EXPECT_EQ(Scalar("SELECT Customer_Supplier_Contact_Legal_Entity_Id FROM purchases_sales_master"), contact);
  // Lines: taxes from the company's catalogue, auxiliaries within the company, the CFDI's link.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Quantity, Description, Document_Subtotal, "
                   "Document_Total_Amount, Document_Tax_Sales1_Id, Document_Tax_Sales1_Amount, "
                   "Auxiliary_Contact_Id, Auxiliary_Account_Id, Measure_Id, SAT_Cfdi_Id, SAT_Cfdi_UUID, "
                   "SAT_Cfdi_TaxId) ORDER BY Line SEPARATOR ' ') FROM purchases_sales_detail"),
            "1/2.000000/ Uno /100.000000/116.000000/iva16/16.000000/" + contact + "/acDef/PZA/ei1/UUID-ei1/"
            "PRO010101AB' 2/1.500000/Dos/60.000000/69.600000/iva16/9.600000/ctX/ac1/PZA/ei1/UUID-ei1/PRO010101AB'");
  // The invoice row points back to the document made from it.
  EXPECT_EQ(Scalar("SELECT Source_Id FROM electronic_invoice WHERE Id = 'ei1'"), id);
  EXPECT_EQ(session_.UserSessionParams().ParametersEntityINI, "[mine]\nkey=kept\n");
  // The same CFDI again: refused while its document lives, nothing advanced.
  const std::string again = Convert(xml);
  EXPECT_TRUE(again.starts_with("XML cargado previamente en documento PI 101 ")) << again;
  EXPECT_EQ(Scalar("SELECT Purchase_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "1");
}

// A kind E CFDI becomes a purchase credit note, which has its own counter and its own default
// account on the contact.
TEST_F(CfdiToDocument, ACreditNoteLocalTaxesRetentionsAndTheIepsFallback) {
  // Two contacts share the Tax_Id, and the one of co2 carries accounts named "no", so choosing the
  // wrong company shows in the lines. c1 has one account for invoices and another for credits, and
  // acCredit is the one expected.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, GL_CFDI_Default_Account_Purchases, "
      "GL_CFDI_Default_Account_Purchases_Credit) VALUES ('c2', 'co2', 'PRO010101AB''', 'x', 'no', 'no'), "
      "('c1', 'co1', 'PRO010101AB''', 'Proveedor', 'acInv', 'acCredit')");
  // The IEPS rate 0.265 has no row in the catalogue, the two retentions add up to 10 + 16 = 26,
  // and the local taxes leave a net 30 - 10 = 20.
  const std::string xml = WithComplement(
      Cfdi33("E",
             "<cfdi:Retenciones><cfdi:Retencion Impuesto=\"001\" Importe=\"10\"/>"
             "<cfdi:Retencion Impuesto=\"002\" Importe=\"16\"/></cfdi:Retenciones>",
             "<cfdi:Traslado Base=\"100\" Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.265\" "
             "Importe=\"26.5\"/>"),
      "<implocal:ImpuestosLocales version=\"1.0\"><implocal:TrasladosLocales Importe=\"30\"/>"
      "<implocal:RetencionesLocales Importe=\"10\"/></implocal:ImpuestosLocales>");
  StoredInvoice(xml);
  const std::string result = Convert(xml);
  ASSERT_TRUE(result.starts_with("OK ")) << result;
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Total_Tax_Retentions) FROM purchases_sales_master"),
            "PC|8|26.000000");
  // The credit note moves its own counter from 7 to 8 and leaves the invoice counter at 100.
  EXPECT_EQ(Scalar("SELECT CONCAT(Purchase_Invoice, '/', Purchase_CreditNote) FROM next_numbers WHERE Id = 'n1'"),
            "100/8");
  // The net local tax of 20 goes to the first line, whose subtotal becomes 100 + 20 = 120, and the
  // document's whole retention of 26 is put there too; the second line keeps 60 and 0. The unknown
  // IEPS rate ends at ieps0. The contact's acCredit wins over acDef from Config_File.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Document_Unit_Cost_Price, Document_Subtotal, "
                   "Document_Tax_Retentions_Total, Auxiliary_Account_Id, Auxiliary_Contact_Id, "
                   "Document_Tax_Sales1_Id) ORDER BY Line SEPARATOR ' ') FROM purchases_sales_detail"),
            "1/70.000000/120.000000/26.000000/acCredit/c1/ieps0 2/40.000000/60.000000/0.000000/acCredit/c1/iva16");
  // Still the two contacts inserted above: the issuer was found by company and Tax_Id, so none was
  // created.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM contacts_legal_entities"), "2");
}

TEST_F(CfdiToDocument, RefusalsAndFailuresLeaveNothing) {
  // One concept with four transferred taxes, which the conversion refuses by throwing rather than
  // by dropping one of them.
  const std::string four =
      Cfdi33("I", "",
             "<cfdi:Traslado Base=\"1\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"1\"/>"
             "<cfdi:Traslado Base=\"1\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.080000\" Importe=\"1\"/>"
             "<cfdi:Traslado Base=\"1\" Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.080000\" Importe=\"1\"/>"
             "<cfdi:Traslado Base=\"1\" Impuesto=\"003\" TipoFactor=\"Tasa\" TasaOCuota=\"0.090000\" Importe=\"1\"/>");
  StoredInvoice(four);
  // The registration has already been answered when the conversion gives up, so this also checks
  // that the later work leaves no row and no counter step behind.
  EXPECT_THROW(Convert(four), std::runtime_error);
  ExpectNothingWritten();
  // Month 13 makes the date invalid; ten characters are replaced because that is the length of the
  // date without its time. The stored row still holds the previous XML, as the conversion works
  // from the text it is given.
  std::string bad_date = Cfdi33();
  bad_date.replace(bad_date.find("2024-05-14"), 10, "2024-13-14");
  EXPECT_THROW(Convert(bad_date), std::runtime_error);
  ExpectNothingWritten();

  EXPECT_EQ(Convert(Cfdi33(), "SC"), "Error: param0 SI/PI");
  // Emptied here so that the next check sees just the calls made for the payment CFDI.
  standin_.ClearCalls();
  // Kind P is a payment, which makes no document: the answer is a bare "OK" without an id, and the
  // API server is not called, not even for a token.
  EXPECT_EQ(Convert(Cfdi33("P")), "OK");
  EXPECT_TRUE(standin_.Calls().empty());
  // ScriptOnce affects a single call, after which the answer scripted in SetUp applies again.
  standin_.ScriptOnce(kAdd33, TStandinAnswer::Json("{\"error\": {\"message\": \"no\"}}"));
  const std::string refused = Convert(Cfdi33());
  EXPECT_TRUE(refused.starts_with("error ")) << refused;
  // "error " has six characters and ten more follow it.
  EXPECT_EQ(refused.size(), 16u);
  ExpectNothingWritten();
}

// The table of amount edges as a concept's Importe: beyond the range of an
// amount or of its DECIMAL column the conversion is refused by name and
// writes nothing; -1234.56 is stored exactly.
TEST_F(CfdiToDocument, ConceptAmountsAreExactOrRefusedByName) {
  // Returns one text for either way a conversion can end: its answer, or "raised " plus the
  // exception's message. The loop below can then look for the same words without caring how the
  // refusal arrived.
  auto convert = [&](std::string_view amount) {
    std::string xml = Cfdi33();
    xml.replace(xml.find("Importe=\"60\""), 12, "Importe=\"" + std::string(amount) + "\"");
    // Each round stores ei1 again, and the row of the round before would be in its way.
    Sql("DELETE FROM electronic_invoice");
    StoredInvoice(xml);
    try {
      return Convert(xml);
    } catch (const std::exception& error) {
      return std::string("raised ") + error.what();
    }
  };
  for (const TAmountEdge& edge : kAmountEdges) {
    if (edge.text == "-1234.56") continue;  // below, as it writes a document
    SCOPED_TRACE(edge.text);
    const std::string answer = convert(edge.text);
    EXPECT_NE(answer.find("amount out of range: "), std::string::npos) << answer;
    // A message with "SQL:" would mean the amount had got as far as the database and was refused
    // there, not by the converter's own range check.
    EXPECT_EQ(answer.find("SQL:"), std::string::npos) << answer;
    ExpectNothingWritten();
  }
  // Runs after the loop because it writes a document, and ExpectNothingWritten would fail from
  // then on.
  const std::string answer = convert("-1234.56");
  EXPECT_EQ(answer.substr(0, 2), "OK") << answer;
  // The column has six decimals, so the exact value reads back with four zeros after the cents.
  EXPECT_EQ(Scalar("SELECT Document_Subtotal FROM purchases_sales_detail WHERE Line = 2"), "-1234.560000");
}

TEST_F(CfdiToDocument, TheLocalRoadEndsEveryRowAt70WithItsResult) {
  // The id is the one scripted for the registration; the bulk run takes the XML from this row.
  StoredInvoice(Cfdi33(), "ei1");
  Invoice("other", "<x/>", 71, "ECfdi32InR");  // no road for received 3.2
  // A row without a road does not spoil the run's answer; it is passed over and keeps its 71, as
  // checked below.
  EXPECT_EQ(process_.Execute_EInvoices_Bulk_to_SI_PI(), "OK");
  // The space after OK is part of the comparison: the new document's id follows it in Last_Status.
  EXPECT_EQ(Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '/', LEFT(Last_Status, 3)) FROM electronic_invoice "
                   "WHERE Id = 'ei1'"),
            "70/OK ");
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM electronic_invoice WHERE Id = 'other'"), "71");
  EXPECT_EQ(Scalar("SELECT Type_Code FROM purchases_sales_master"), "PI");
  // A failing conversion ends at 70 all the same, its reason kept.
  Sql("DELETE FROM next_numbers WHERE Company = 'co1'");
  // The second row needs its own registration answer, or its document would be tied to ei1. With
  // co1's counters deleted, the conversion cannot get a number and fails.
  standin_.Script(kAdd33, TStandinAnswer::Value("\"ei2\""));
  StoredInvoice(Cfdi33(), "ei2");
  // The bulk run reports a failing row in its answer, each such text led by a bar, besides writing
  // it to the row.
  EXPECT_TRUE(process_.Execute_EInvoices_Bulk_to_SI_PI().starts_with("|Error: "));
  EXPECT_EQ(Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '/', LEFT(Last_Status, 6)) FROM electronic_invoice "
                   "WHERE Id = 'ei2'"),
            "70/Error:");
  // The one document is that of the first run; the failed row added none.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "1");
  // The working files are gone after a conversion that succeeded and one that failed. is_empty
  // throws if the directory itself is missing, so the directory has to remain.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.Path() / "tmp"));
}

// A received CFDI 4.0: the header here, the rest by the API server.
std::string Cfdi40(const std::string& kind) {
  // 100 + 16 - 10 = 106. There are no concepts, because the lines are the API server's part; the
  // header takes its tax totals from Impuestos.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
         "Version=\"4.0\" Serie=\"S\" Folio=\"9\" Fecha=\"2024-06-01T08:00:00\" SubTotal=\"100\" Total=\"106\" "
         "Moneda=\"MXN\" TipoCambio=\"1\" TipoDeComprobante=\"" + kind + "\"><cfdi:Emisor Rfc=\"PRO010101AB1\"/>"
         "<cfdi:Impuestos><cfdi:Retenciones><cfdi:Retencion Impuesto=\"001\" Importe=\"10\"/></cfdi:Retenciones>"
         "<cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" Importe=\"16\"/></cfdi:Traslados></cfdi:Impuestos>"
         "</cfdi:Comprobante>";
}

// Adds the server's three 4.0 steps, each scripted to succeed, so a test overrides just the step
// it wants to fail.
class Cfdi40ToDocument : public CfdiToDocument {
 protected:
  void SetUp() override {
    CfdiToDocument::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Script(kAdd40, TStandinAnswer::Value("\"ei4\""));
    standin_.Script(kAddToDocument, TStandinAnswer::Json("{\"result\": true}"));
    standin_.Script(kApprove, TStandinAnswer::Json("{\"value\": \"approved\"}"));
    Invoice("ei4", Cfdi40("E"), 71, "ECfdi40EgR");
    // Two attachments that differ in type and description, so the copies on the document can be
    // told apart.
    Sql("INSERT INTO attachments (Id, Company, Link_Id, File_Name, File_Type, Description) VALUES "
        "('at1', 'co1', 'ei4', 'a.xml', 'std', 'uno'), ('at2', 'co1', 'ei4', 'b.pdf', 'pdf', 'dos')");
  }
  // Unlike the 3.3 helper, this one names the stored row ei4 in the call and always passes a
  // description through Extras.
  std::string Convert40(const std::string& xml) {
    const std::string path = temp_.Write("cfdi40.xml", xml).string();
    return process_.CFDI_Insert40("co1", "PI", "ei4", xml, path, "[Extras]\nDescription=Compra\n", false);
  }
  static constexpr const char* kAdd40 = "/Services/ServiceCFDI/CfdiAddCfdi40";
  static constexpr const char* kAddToDocument = "/Services/ServicePS/DocumentAddCfdi40";
  static constexpr const char* kApprove = "/Services/ServicePS/DocumentApprove";
};

// The control runs from registration through the header written here to the server's completion
// and approval, and the test checks both the calls and the rows.
TEST_F(Cfdi40ToDocument, TheHeaderThenTheServerCompletesAndApproves) {
  session_.ParametersDatabaseSet("[PurchasesSales]\nInsert_XML_Transactions=False\n");
  const std::string result = Convert40(Cfdi40("E"));
  ASSERT_TRUE(result.starts_with("OK ")) << result;
  const std::string id = result.substr(3);
  std::vector<std::string> paths;
  for (const TRecordedCall& call : standin_.Calls()) paths.push_back(call.path);
  // The whole order is compared. A token is created before the registration and again before the
  // completion, and the approval follows on the second one. The header has to exist before the
  // completion, as its id is sent with that call.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate", kAdd40, "/Auth/AuthTokens/TokenCreate",
                                             kAddToDocument, kApprove}));
  const TRecordedCall add = standin_.CallsTo(kAddToDocument).front();
  EXPECT_EQ(add.parameters.at("To_PSM_Id"), id);
  EXPECT_EQ(add.parameters.at("From_Cfdi_Id"), "ei4");
  EXPECT_EQ(add.parameters.at("GroupByCfdi"), "true");
  // S9 is Serie and Folio joined, Compra comes from Extras, and the number is 7 + 1 = 8. The
  // contact stays NULL, since this step writes the header alone, and status 10 shows that the
  // completion succeeded.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Your_Reference, Description, Total_Tax_Sales, "
                   "Total_Tax_Retentions, COALESCE(Customer_Supplier_Contact_Legal_Entity_Id, 'NULL'), Status) "
                   "FROM purchases_sales_master"),
            "PC|8|S9|Compra|16.000000|10.000000|NULL|10");
  EXPECT_EQ(Scalar("SELECT Source_Id FROM electronic_invoice WHERE Id = 'ei4'"), id);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_detail"), "0");
  // Both attachments of the invoice give the zipped XML, each with its own data.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', File_Name, File_Type, Description) ORDER BY Description) "
                   "FROM attachments WHERE Link_Id = '" + id + "'"),
            "cfdi40.xml/pdf/dos,cfdi40.xml/std/uno");
  const std::string zipped = Scalar("SELECT HEX(File) FROM attachments WHERE Link_Id = '" + id + "' LIMIT 1");
  std::string bytes;
  // Turns the hex text back into bytes, two digits at a time; HEX keeps the binary content intact
  // on its way through a text result.
  for (size_t i = 0; i + 1 < zipped.size(); i += 2) bytes += static_cast<char>(std::stoi(zipped.substr(i, 2), nullptr, 16));
  const std::filesystem::path zip = temp_.Write("copy.zip", bytes);
  // unzip's test mode reads the archive and checks its sums without extracting, and returns 0 when
  // it is sound. The command has to be installed on the machine that runs the tests.
  EXPECT_EQ(std::system(("unzip -tq " + zip.string() + " > /dev/null").c_str()), 0);
  EXPECT_EQ(session_.UserSessionParams().ParametersEntityINI, "[mine]\nkey=kept\n");
}

// Completion and approval fail in turn, and the header's status tells how far each conversion got.
TEST_F(Cfdi40ToDocument, AFailedCompletionIsTheResultAndTheHeaderStaysAt0) {
  standin_.ScriptOnce(kAddToDocument, TStandinAnswer::Json("{\"result\": false}"));
  const std::string failed = Convert40(Cfdi40("I"));
  // The server's JSON is passed on in the answer, and either spacing after the colon is accepted.
  EXPECT_TRUE(failed.starts_with("{\"result\":false} ") || failed.starts_with("{\"result\": false} ")) << failed;
  EXPECT_TRUE(standin_.CallsTo(kApprove).empty());
  // The header was committed before the completion was asked for, so it survives the failure at
  // status 0.
  EXPECT_EQ(Scalar("SELECT CONCAT(Type_Code, '/', Status) FROM purchases_sales_master"), "PI/0");
  // Removes the first header and the link to it; with them in place the second conversion would
  // meet the document of the first.
  Sql("DELETE FROM purchases_sales_master; UPDATE electronic_invoice SET Source_Id = NULL");
  standin_.ScriptOnce(kApprove, TStandinAnswer::Json("{\"error\": \"no se aprueba\"}"));
  const std::string refused = Convert40(Cfdi40("I"));
  EXPECT_NE(refused.find("no se aprueba"), std::string::npos) << refused;
  // The number is 102, because 101 was used by the deleted header and is not given back. Status 10
  // is set once the completion succeeds, so a refused approval does not return the document to 0.
  EXPECT_EQ(Scalar("SELECT CONCAT(Type_Code, '/', Number, '/', Status) FROM purchases_sales_master"), "PI/102/10");
}

// The local road's rows whose end is refused once, or whose server stops
// after the registration: the CFDI's registration is recorded on its row
// before the row's unit, so the next cycle makes each document once without
// registering the CFDI again. A CFDI 3.3 document is written in the unit of
// its row's end; a CFDI 4.0 row finds the outcome its first run wrote before
// the end, and the server completes and approves its document once.
TEST_F(Cfdi40ToDocument, TheLocalRoadMakesEachDocumentOnceWhenItsEndIsRefused) {
  const std::vector<std::string> tables = {"purchases_sales_master", "purchases_sales_detail", "next_numbers",
                                           "contacts_legal_entities", "gl_auxiliaries", "attachments"};
  // The results that must be equal after an undisturbed run and a disturbed one. Random ids would
  // differ between runs, so the document's id is replaced by fixed words when Last_Status names
  // the linked document.
  const std::vector<std::string> figures = {
      "SELECT GROUP_CONCAT(CONCAT_WS('/', Type_Code, Number, Status) ORDER BY Number) FROM purchases_sales_master",
      // A new document has a new id each run: its row's outcome is shown by what it names.
      "SELECT GROUP_CONCAT(CONCAT_WS('/', e.Id, e.Status, IF(e.Last_Status = CONCAT('OK ', m.Id), 'OK and its "
      "document', e.Last_Status)) ORDER BY e.Id) FROM electronic_invoice e LEFT JOIN purchases_sales_master m ON "
      "m.Id = e.Source_Id"};
  // Starts each run afresh: the recorded calls are dropped so that the counts belong to that run,
  // and the counters are inserted again, next_numbers being one of the tables given to the check.
  auto counters = [&] {
    standin_.ClearCalls();
    Sql("INSERT INTO next_numbers (Id, Company, Purchase_Invoice, Purchase_CreditNote, Sales_Invoice) VALUES "
        "('n1', 'co1', 100, 7, 100)");
  };
  // Describes the calls to the API server as text, so that a repeated registration, completion or
  // approval shows as a difference. Both registration routes are added up, which lets the 3.3 and
  // the 4.0 check share it.
  auto calls = [&] {
    return std::to_string(standin_.CallsTo(kAdd33).size() + standin_.CallsTo(kAdd40).size()) + " registrations, " +
           std::to_string(standin_.CallsTo(kAddToDocument).size()) + " completions, " +
           std::to_string(standin_.CallsTo(kApprove).size()) + " approvals";
  };
  TQueueCheck v33("a received CFDI 3.3", tables, figures, [&] {
    counters();
    StoredInvoice(Cfdi33());
  }, [&] { process_.Execute_EInvoices_Bulk_to_SI_PI(); });
  v33.queue_table = "electronic_invoice";
  // 70 is the status at which a row is done, whether its conversion succeeded or failed.
  v33.final_statuses = "70";
  v33.outside = calls;
  TQueueCheck v40("a received CFDI 4.0", tables, figures, [&] {
    counters();
    Invoice("ei4", Cfdi40("E"), 71, "ECfdi40EgR");
    Sql("INSERT INTO attachments (Id, Company, Link_Id, File_Name, File_Type, Description) VALUES "
        "('at1', 'co1', 'ei4', 'a.xml', 'std', 'uno')");
  }, [&] { process_.Execute_EInvoices_Bulk_to_SI_PI(); });
  v40.queue_table = "electronic_invoice";
  v40.final_statuses = "70";
  v40.outside = calls;
  for (const TQueueCheck& check : {v33, v40}) {
    ExpectDoneOnce(*scratch_, check);
    // Stopped at the document's first write, after the registration.
    ExpectSurvivesAStop(*scratch_, check, session_.ZRKDatabase(), [](std::string_view statement) {
      // Matches the insert of a header or of a line, whichever comes first, and ignores the
      // registration and the other tables.
      return statement.find("INSERT INTO") != std::string_view::npos &&
             statement.find("purchases_sales_") != std::string_view::npos;
    });
  }
  // Stopped once the 4.0 header's unit is committed, before the API server
  // completed it: the next cycle completes and approves that header, with no
  // second header, registration or "XML cargado previamente".
  bool header = false, committed = false;
  // Two flags follow the statements: the header's insert sets the first, the next COMMIT sets the
  // second. That COMMIT itself still answers false and goes through; the statement after it is the
  // one stopped. Without the first flag, an earlier COMMIT, such as that of the recorded
  // registration, would end the run too soon.
  ExpectSurvivesAStop(*scratch_, v40, session_.ZRKDatabase(), [&](std::string_view statement) {
    if (committed) return true;
    if (statement.find("INSERT INTO") != std::string_view::npos &&
        statement.find("purchases_sales_master") != std::string_view::npos)
      header = true;
    else if (header && statement.find("COMMIT") != std::string_view::npos)
      committed = true;
    return false;
  });
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "1");
  // The 1 in the middle is the truth of the comparison: Last_Status is "OK " plus the id of the
  // document the row links to.
  EXPECT_EQ(Scalar("SELECT CONCAT(e.Status, '/', e.Last_Status = CONCAT('OK ', m.Id), '/', m.Status) FROM "
                   "electronic_invoice e JOIN purchases_sales_master m ON m.Id = e.Source_Id WHERE e.Id = 'ei4'"),
            "70/1/10");
}

// A 4.0 row whose server stopped after its header's commit, found by the
// next cycle from the mark the header's unit left on the row: the document
// is finished once, completed only when the API server had not yet written
// its lines (which carry the registered CFDI), and a mark whose document was
// reversed since gets a new header.
TEST_F(Cfdi40ToDocument, AStoredHeaderIsFinishedByTheNextCycle) {
  // `completed` tells whether the document already has a line carrying the CFDI, and `documents`
  // lists id and status of what must exist afterwards, d40 first.
  struct Case {
    const char* name;
    int header_status;
    bool completed;
    const char* calls;
    const char* documents;
  };
  // With status 0 and no line, both server steps are due; with a line, the approval alone. At 75
  // the old document is left as it is and a new header passes through both steps. No case
  // registers the CFDI again, because the mark already names it.
  const Case cases[] = {
      {"a header not yet completed", 0, false, "0 registrations, 1 completions, 1 approvals", "d40/10"},
      {"a header the server completed", 0, true, "0 registrations, 0 completions, 1 approvals", "d40/10"},
      {"a reversed header", 75, false, "0 registrations, 1 completions, 1 approvals", "d40/75,new/10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test and therefore one database, and each needs the ids ei4 and d40
    // free.
    Sql("DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail; DELETE FROM electronic_invoice");
    Invoice("ei4", Cfdi40("E"), 71, "ECfdi40EgR");
    // Rebuilds the state a stop leaves behind: the link and a text that ends in the registered
    // CFDI's id and the document's id. The next cycle recognises the row by this, so the text has
    // to match what the converter writes.
    Sql("UPDATE electronic_invoice SET Source_Id = 'd40', Last_Status = 'Documento creado, falta completarlo: ei4 "
        "d40' WHERE Id = 'ei4'");
    Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, Status) VALUES ('d40', 'co1', 'PC', 7, " +
        std::to_string(c.header_status) + ")");
    if (c.completed)
      Sql("INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, SAT_Cfdi_Id) VALUES "
          "('d40-1', 'co1', 'd40', 1, 'ei4')");
    standin_.ClearCalls();
    process_.Execute_EInvoices_Bulk_to_SI_PI();
    EXPECT_EQ(std::to_string(standin_.CallsTo(kAdd40).size()) + " registrations, " +
                  std::to_string(standin_.CallsTo(kAddToDocument).size()) + " completions, " +
                  std::to_string(standin_.CallsTo(kApprove).size()) + " approvals",
              c.calls);
    // The new header's id is not known beforehand and is shown as "new"; the ordering puts d40
    // first, so the list reads the same each time.
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(IF(Id = 'd40', Id, 'new'), '/', Status) ORDER BY Id = 'd40' DESC) "
                     "FROM purchases_sales_master"),
              c.documents);
    // The join goes through Source_Id, so for the reversed header this also proves that the row
    // now links to the new document: d40 would show 75, not 10.
    EXPECT_EQ(Scalar("SELECT CONCAT(e.Status, '/', e.Last_Status = CONCAT('OK ', e.Source_Id), '/', m.Status) FROM "
                     "electronic_invoice e JOIN purchases_sales_master m ON m.Id = e.Source_Id WHERE e.Id = 'ei4'"),
              "70/1/10");
  }
}

// A sales CFDI 3.2 of three concepts to a foreign customer.
std::string Cfdi32(const std::string& folio = "120") {
  // Three concepts of 100 make 300, and 300 + 160 - 26 = 434. The receptor's Rfc is the generic
  // one for foreign customers, which many customers share. The transferred tax is split into 100
  // and 60 under "IVA" and "iva" at one rate, to be added up whatever the letter case.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
         "version=\"3.2\" serie=\"A\" folio=\"" + folio + "\" fecha=\"2016-03-04T05:06:07\" subTotal=\"300\" "
         "total=\"434\" Moneda=\"mxp\" metodoDePago=\"Transferencia\" formaDePago=\"Una exhibición\" "
         "NumCtaPago=\"1234\" motivoDescuento=\"pronto pago\"><cfdi:Emisor rfc=\"DEM010101AAA\" nombre=\"Demo\"/>"
         "<cfdi:Receptor rfc=\"XEXX010101000\" nombre=\"Foreign 'Buyer'\"/><cfdi:Conceptos>"
         "<cfdi:Concepto cantidad=\"1\" descripcion=\" Uno \" valorUnitario=\"100\" importe=\"100\"/>"
         "<cfdi:Concepto cantidad=\"2\" descripcion=\"Dos\" valorUnitario=\"50\" importe=\"100\"/>"
         "<cfdi:Concepto cantidad=\"4\" descripcion=\"Tres\" valorUnitario=\"25\" importe=\"100\"/>"
         "</cfdi:Conceptos><cfdi:Impuestos><cfdi:Retenciones><cfdi:Retencion impuesto=\"ISR\" importe=\"10\"/>"
         "<cfdi:Retencion impuesto=\"IVA\" importe=\"16\"/></cfdi:Retenciones><cfdi:Traslados>"
         "<cfdi:Traslado impuesto=\"IVA\" tasa=\"16.00\" importe=\"100\"/>"
         "<cfdi:Traslado impuesto=\"iva\" tasa=\"16.00\" importe=\"60\"/></cfdi:Traslados></cfdi:Impuestos>"
         "</cfdi:Comprobante>";
}

// Sales by default, with settings at database level instead of in the company's Config_File.
class Cfdi32ToDocument : public CfdiToDocument {
 protected:
  void SetUp() override {
    CfdiToDocument::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Script(kAdd32, TStandinAnswer::Value("\"ei32\""));
    Invoice("ei32", Cfdi32(), 71, "ECfdi32In", "", {{"UUID", "U32"}, {"Receptor_TaxId", "XEXX010101000"}});
    // cOther has the generic Rfc but another name, so a match by Tax_Id alone would put the sale
    // on the wrong customer. The taxes carry a type and a percentage, as 3.2 names its taxes by
    // word and not by catalogue key. x16 and itOther are co2's twins of t16 and it1.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES ('cOther', 'co1', 'XEXX010101000', "
        "'Another foreigner');"
        "INSERT INTO taxes (Id, Company, Tax_Type, Percentage) VALUES ('t16', 'co1', 'IVA', 16), "
        "('tIsr', 'co1', 'ISRRET', 10), ('tIvaRet', 'co1', 'IVARET', 10.6667), ('x16', 'co2', 'IVA', 16);"
        "INSERT INTO items (Id, Company, Item_Number) VALUES ('itOther', 'co2', 'A1'), ('it1', 'co1', 'A1')");
    session_.ParametersDatabaseSet("[processCFDIs_to_SI]\nDetail_Auxiliary_Account_Id=acDef\nDetail_Item_Id=itDef\n");
  }
  // No row id is passed; the conversion learns it from the registration's answer, ei32.
  std::string Convert32(const std::string& xml, const std::string& in1 = "", bool consolidate = false,
                        const std::string& type = "SI") {
    const std::string path = temp_.Write("cfdi32.xml", xml).string();
    return process_.CFDI_Insert32("co1", type, xml, path, in1, consolidate);
  }
  static constexpr const char* kAdd32 = "/Services/ServiceCFDI/CfdiAddCfdi32";
};

// Covers the concept overrides beside the defaults: concept 1 sets everything, concept 2 just its
// account, and concept 3 nothing.
TEST_F(Cfdi32ToDocument, LinesTaxesAuxiliariesAndTheHeader) {
  const std::string result =
      Convert32(Cfdi32(), "[Concepto1]\nImp_Tra1_Impuesto=IVA\nImp_Tra1_Tasa=16\nImp_Tra1_Importe=16\n"
                          "Aux_CT=*rfc*\nAux_AC=ACT(601-2)\nAux_IT=SKU(A1)\n[Concepto2]\nAux_AC=acX\n"
                          "[Extras]\nOurReference=OR-1\n");
  // The 3.2 road answers without the document's id, unlike 3.3 and 4.0.
  EXPECT_EQ(result, "OK");
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
  // A new contact was made although cOther has the same Rfc, because the name differs.
  const std::string contact = Scalar("SELECT Id FROM contacts_legal_entities WHERE Name = 'Foreign ''Buyer'''");
  EXPECT_EQ(contact.size(), 10u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM gl_auxiliaries"), "0");
  // The header's 160 and 26 come from the XML's own Impuestos, not from the lines, which carry a
  // tax of just 16. Status 12 is what a sale gets when no Master_Status is set for it.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Our_Reference, Description, Total_Tax_Sales, "
                   "Total_Tax_Retentions, Currency_Id, Currency_Exchange, Payment_Method, Payment_Account_Number, "
                   "Discount_Reason, Status, Customer_Supplier_Contact_Legal_Entity_Id) FROM purchases_sales_master"),
            "SI|101|OR-1|Tres|160.000000|26.000000|mxn1|1.0000|Transferencia|1234|pronto pago|12|" + contact);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Quantity, Document_Total_Amount, "
                   "COALESCE(Document_Tax_Sales1_Id, ''), Document_Tax_Sales1_Amount, "
                   "COALESCE(Document_Tax_Retention1_Id, '-'), COALESCE(Document_Tax_Retention2_Amount, '-'), "
                   "Document_Tax_Retentions_Total, Auxiliary_Contact_Id, Auxiliary_Account_Id, Item_Id, "
                   "COALESCE(SAT_Cfdi_UUID, '-')) ORDER BY Line SEPARATOR ' ') FROM purchases_sales_detail"),
            "1/1.000000/116.000000/t16/16.000000/tIsr/16.000000/26.000000/" + contact + "/ac1/it1/U32 "
            "2/2.000000/100.000000//0.000000/-/-/0.000000/" + contact + "/acX/itDef/U32 "
            "3/4.000000/100.000000//0.000000/-/-/0.000000/" + contact + "/acDef/itDef/U32");
  EXPECT_EQ(Scalar("SELECT Source_Id FROM electronic_invoice WHERE Id = 'ei32'"),
            Scalar("SELECT Id FROM purchases_sales_master"));
  // Again: the CFDI already sits in that document.
  EXPECT_EQ(Convert32(Cfdi32()), "XML en documento no.101");
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
}

// A stored CFDI 3.2 whose row's end is refused, or whose server stops after
// the registration, is made into its document once and registered once.
TEST_F(Cfdi32ToDocument, AStoredRowIsRegisteredAndMadeOnce) {
  TQueueCheck check("a stored CFDI 3.2",
                    {"purchases_sales_master", "purchases_sales_detail", "next_numbers", "contacts_legal_entities"},
                    {"SELECT GROUP_CONCAT(CONCAT_WS('/', Type_Code, Number) ORDER BY Number) FROM purchases_sales_master",
                     "SELECT GROUP_CONCAT(CONCAT_WS('/', Status, Last_Status)) FROM electronic_invoice"},
                    [&] {
                      standin_.ClearCalls();
                      // Sales_Invoice is the one counter a sale draws from.
                      Sql("INSERT INTO next_numbers (Id, Company, Sales_Invoice) VALUES ('n1', 'co1', 100)");
                      Invoice("ei32", Cfdi32(), 71, "ECfdi32In", "", {{"UUID", "U32"}});
                    },
                    [&] { process_.Execute_EInvoices_Bulk_to_SI_PI(); });
  check.queue_table = "electronic_invoice";
  check.final_statuses = "70";
  // For 3.2 the registration is the one server call this check counts.
  check.outside = [&] { return std::to_string(standin_.CallsTo(kAdd32).size()) + " registrations"; };
  ExpectDoneOnce(*scratch_, check);
  ExpectSurvivesAStop(*scratch_, check, session_.ZRKDatabase(), [](std::string_view statement) {
    return statement.find("INSERT INTO") != std::string_view::npos &&
           statement.find("purchases_sales_") != std::string_view::npos;
  });
  // Last_Status is a bare OK without an id, so this check can compare the text directly, where the
  // 3.3 and 4.0 one has to mask it.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '/', Last_Status) FROM electronic_invoice"), "70/OK");
}

// When the look for documents already holding the CFDI fails, the row's
// answer is the fixed text and the database's goes to the log with the
// row's Id; nothing is written.
TEST_F(Cfdi32ToDocument, AFailedDuplicateQueryAnswersItsTextAndLogsTheCause) {
  // Puts a 3.3 row beside the 3.2 one from SetUp, so both roads meet the same failing query.
  StoredInvoice(Cfdi33());
  const auto log = temp_.Path() / "service.log";
  // Renaming the column makes the duplicate query fail inside the database while the connection
  // and the other tables keep working.
  Sql("ALTER TABLE purchases_sales_detail RENAME COLUMN SAT_Cfdi_Id TO SAT_Cfdi_Id_gone");
  OpenServiceLog(log);
  const std::string answer32 = process_.Execute_EInvoices_to_SI_PI("ei32");
  const std::string answer33 = process_.Execute_EInvoices_to_SI_PI("ei1");
  // Closed before the file is read below, so the lines written so far are in it.
  CloseServiceLog();
  // Put back before the checks, because the schema outlives this test and the counts below need a
  // sound table.
  Sql("ALTER TABLE purchases_sales_detail RENAME COLUMN SAT_Cfdi_Id_gone TO SAT_Cfdi_Id");
  EXPECT_EQ(answer32, "No se puede verificar el UUID en otros documentos, error en query ");
  EXPECT_TRUE(answer33.starts_with("No se puede verificar el UUID en otros documentos, error en query  ")) << answer33;
  // The column's name appears only in the database's own message, so it shows where that message
  // went: absent from the answer, present in the log.
  EXPECT_EQ(answer33.find("SAT_Cfdi_Id"), std::string::npos);
  const std::string logged = ReadFile(log);
  for (const char* row : {"ei32", "ei1"})
    EXPECT_NE(logged.find(std::string(" row ") + row + " (entity ent1): the documents holding the CFDI were not read: "),
              std::string::npos)
        << logged;
  EXPECT_NE(logged.find("SAT_Cfdi_Id"), std::string::npos) << logged;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "0");
  // A duplicate check that could not be made counts as a refusal, and both counters stay at 100.
  EXPECT_EQ(Scalar("SELECT CONCAT(Sales_Invoice, '/', Purchase_Invoice) FROM next_numbers WHERE Id = 'n1'"), "100/100");
}

TEST_F(Cfdi32ToDocument, ConsolidatedLineAndTheStatusException) {
  // The list has a comma before and after each id, so a whole id can be matched rather than a part
  // of a longer one. Contact cP then gets status 5 in place of the 10 from Config_File.
  session_.ParametersDatabaseSet("[processCFDIs_to_PI]\nMaster_Status_ContactLegalEntity_Exception_List_Id=,cP,\n"
                                 "Master_Status_ContactLegalEntity_Exception=5\n");
  // On a purchase the counterpart is the issuer, whose Rfc this is. The name "x" differs from the
  // XML's, yet the contact is reused: an ordinary Rfc is enough, unlike the generic foreign one.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES ('cP', 'co1', 'DEM010101AAA', 'x')");
  EXPECT_EQ(Convert32(Cfdi32(), "", true, "PI"), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Type_Code, Number, Your_Reference, Status, "
                   "Customer_Supplier_Contact_Legal_Entity_Id) FROM purchases_sales_master"),
            "PI|101|A120|5|cP");
  // The three concepts become one line of quantity 1 with the trimmed descriptions joined by
  // commas. Its subtotal is 300, the two IVA entries add up to 100 + 60 = 160 under the single tax
  // t16, and the total is 460.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Quantity, Description, Document_Subtotal, "
                   "Document_Tax_Sales1_Id, Document_Tax_Sales1_Amount, Document_Total_Amount) SEPARATOR ' ') "
                   "FROM purchases_sales_detail"),
            "1/1.000000/Uno, Dos, Tres/300.000000/t16/160.000000/460.000000");
}

TEST_F(Cfdi32ToDocument, NumberingByFolio) {
  session_.ParametersDatabaseSet("[processCFDIs_to_SI]\nNext_Number_IsCFDIFolio=TRUE\n");
  // Folio 120 lies beyond the counter's 100, so the counter is raised to it.
  EXPECT_EQ(Convert32(Cfdi32("120")), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(Number, '/', (SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1')) "
                   "FROM purchases_sales_master"),
            "120/120");
  Sql("DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail; "
      "UPDATE next_numbers SET Sales_Invoice = 100 WHERE Id = 'n1'");
  // Folio 90 lies below the counter, which must not go back: the document takes 90 and the counter
  // moves on by one to 101.
  EXPECT_EQ(Convert32(Cfdi32("90")), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT(Number, '/', (SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1')) "
                   "FROM purchases_sales_master"),
            "90/101");
  // Deletes the lines and keeps the header. The CFDI is no longer found in a document, so the
  // refusal that follows comes from number 90 being taken.
  Sql("DELETE FROM purchases_sales_detail");
  EXPECT_EQ(Convert32(Cfdi32("90")), "Error: Ya existe previamente");
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master"), "1");
  EXPECT_EQ(Convert32(Cfdi32(), "", false, "SC"), "Error: param0 SI/PI");
  // A quantity that is no number fails the whole conversion.
  std::string bad = Cfdi32("130");
  // Twelve characters cover the attribute with its quotes, and the folio is a free one, so the
  // quantity is the sole reason to fail.
  bad.replace(bad.find("cantidad=\"2\""), 12, "cantidad=\"x\"");
  EXPECT_THROW(Convert32(bad), std::runtime_error);
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Id = 'n1'"), "101");
  // The lines were deleted above, so 0 means that the failed conversion left none, not even that
  // of the first concept, which was valid.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_detail"), "0");
}

}  // namespace
}  // namespace brulon::test
