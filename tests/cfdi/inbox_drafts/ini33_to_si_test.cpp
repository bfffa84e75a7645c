// Sales invoices and credit notes of CFDI INIs against a scratch company
// database: the document with its lines, contact, number, links and
// attachment, duplicates, a failure midway, the fixed SAT values and the
// customer codes, and queue 4 with and without the split by sign.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/service_log.h"
#include "base/strings.h"
#include "inbox_queue_fixture.h"
#include "support/amount_edges.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// One concept section, where the amount serves as unit price, line amount and tax base. The tax
// amount stays at 16.00 whatever amount is passed, which matters for totals worked out from the
// lines. The blanks around "uno" are there so that trimming is seen in the stored value.
std::string Concept(int n, const std::string& amount) {
  const std::string s = "[Concepto" + std::to_string(n) + "]\r\n";
  return s + "Cantidad=1\r\nDescripcion=Producto " + std::to_string(n) +
         "\r\nClaveProdServ=01010101\r\nClaveUnidad=H87\r\nObjetoImp=01\r\nUnidad=Pieza\r\nValorUnitario=" + amount +
         "\r\nImporte=" + amount + "\r\nConceptoTexto01= uno \r\nImpuestosTraslado1Base=" + amount +
         "\r\nImpuestosTraslado1Impuestos=002\r\nImpuestosTraslado1TipoFactor=Tasa\r\n"
         "ImpuestosTraslado1TasaOCuota=0.160000\r\nImpuestosTraslado1Importe=16.00\r\n";
}

// An invoice A-123 of two concepts of 100.
std::string Invoice(const std::string& type = "I", const std::string& header = "", const std::string& receptor = "") {
  // The header lines close [Comprobante] and the receptor lines close [Receptor], so both must be
  // full lines ending in CRLF. The concepts come last, which lets a test add a third one by
  // appending it to the result. SubTotal and Total are fixed texts and do not follow such an
  // addition. Descuento and Moneda are empty on purpose, to show the values stored in their place.
  return "[Comprobante]\r\nVersion=3.3\r\nSerie=A\r\nFolio=123\r\nFecha=2024-03-05T14:07:09\r\nTipodecomprobante=" +
         type + "\r\nFormaPago=03\r\nMetodoPago=PUE\r\nExportacion=02\r\nSubTotal=200.00\r\nDescuento=\r\n"
         "Total=232.00\r\nMoneda=\r\n" + header +
         "[Emisor]\r\nRFC=EMI010101AAA\r\n"
         "[Receptor]\r\nRFC=CLI010101AAA\r\nNombre=Cliente Uno\r\nUsoCFDI=G01\r\nRegimenFiscalReceptor=612\r\n"
         "Pais=Canadá\r\n" + receptor +
         "[CfdiRelacionados]\r\nTipoRelacion=04\r\n[CfdiRelacionado1]\r\nUUID=U-ONE\r\n"
         "[Impuestos]\r\nTotalImpuestosTrasladados=32\r\n"
         "[Extras]\r\nExtrasNotas= nota \r\nExtrasTexto01=C-77\r\nExtrasTexto10=diez\r\n"
         "[EntregarEn]\r\nNombre= Bodega \r\nContacto=K1\r\nCorreo=a@b.mx\r\n" +
         Concept(1, "100") + Concept(2, "100");
}

// Adds to the queue fixture the currency, taxes and earlier invoices that an imported document
// refers to, with rows of a second company placed beside them to catch lookups that forget the
// company.
class Ini33ToSITest : public InboxQueueTest {
 protected:
  void SetUp() override {
    InboxQueueTest::SetUp();
    // A skip or fatal failure in the base SetUp ends that function but not this one, so without
    // this check the statements below would run with no database ready.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO currencies (Id, Company, Code) VALUES ('curmxn', 'co1', 'MXN')");
    // The tax of a line is found by rate, tax code and factor within the company. The row of co2
    // has the same three values as tiva16, so choosing it would show that the company was ignored.
    Sql("INSERT INTO taxes (Id, Company, SAT_TasaOCuota_ValorMaximo, SAT_Impuesto_Id, SAT_TipoFactor) VALUES "
        "('tiva16', 'co1', 0.16, '002', 'Tasa'), ('texento', 'co1', 0, '002', 'Exento'), "
        "('tother', 'co2', 0.16, '002', 'Tasa')");
    Sql("INSERT INTO electronic_invoice (Id, Company, UUID) VALUES ('ei1', 'co2', 'U-ONE'), ('ei2', 'co1', 'U-TWO'), "
        "('ei3', 'co1', 'U-TWO')");
    // A trigger belongs to the table's definition and outlives its rows. It is dropped here as
    // well as in TearDown, in case an interrupted run left it behind.
    Sql("DROP TRIGGER IF EXISTS fail_third_line");
  }
  void TearDown() override {
    // After a skipped SetUp there may be no scratch database to send the statement to.
    if (scratch_) Sql("DROP TRIGGER IF EXISTS fail_third_line");
    InboxQueueTest::TearDown();
  }
  // Calls the import directly, without a queue row. Success and refusal both come back as text,
  // which is why the tests compare answers and expect no exceptions.
  std::string Create(const std::string& text, const std::string& company = "co1") {
    return process_.Ini33ToSI(text, company);
  }
  // Reads from the document with the highest Number. Invoices and credit notes are numbered
  // separately, so this picks a definite row just as long as the test has written one kind of
  // document.
  std::string Master(const std::string& column) {
    return Scalar("SELECT " + column + " FROM purchases_sales_master ORDER BY Number DESC LIMIT 1");
  }
  // Checks the five tables an import writes to. A single leftover row in one of them means that a
  // refused document was not undone as a whole.
  void ExpectNothingWritten() {
    for (const char* table : {"purchases_sales_master", "purchases_sales_detail", "contacts_legal_entities",
                              "attachments", "purchases_sales_master_sat_cfdirelacionados"})
      EXPECT_EQ(Count(table), "0") << table;
  }
};

TEST_F(Ini33ToSITest, DocumentLinesContactNumberLinksAndAttachment) {
  const std::string ini = Invoice();
  ASSERT_EQ(Create(ini), "OK A-123");
  // CONCAT_WS skips NULL columns, so a NULL would shorten the text and fail the comparison instead
  // of passing as empty. The empty Descuento is stored as zero and the empty Moneda as the
  // company's MXN at an exchange of 1. With no idUnico in the INI, series and folio supply
  // Unique_Id.
  EXPECT_EQ(Master("CONCAT_WS('|', Type_Code, Number, Company, Unique_Id, Serie_Folio, Our_Reference, DateTime, "
                   "SAT_FormaPago_Id, SAT_Exportacion_Id, SAT_UsoCFDI_Id, Total_Subtotal, Total_Discount, "
                   "Currency_Exchange, Currency_Id, Total_Amount, Ext_Source_Total, SAT_TipoRelacion_Id, "
                   "Total_Tax_Sales, Ext_Source_Type, Notes, User_Field1, User_Field10, Delivery_Name, "
                   "Delivery_eMail)"),
            "SI|1|co1|A-123|A-123|A-123|2024-03-05 14:07:09|03|02|G01|200.000000|0.000000|1.0000|curmxn|232.000000|"
            "232.000000|04|32.000000|In133|nota|C-77|diez|Bodega|a@b.mx");
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers WHERE Company = 'co1'"), "1");
  // The lines are ordered inside GROUP_CONCAT because the database promises no order by itself.
  // Both find tiva16 through 0.160000, 002 and Tasa.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', Line, Quantity, Description, SAT_ClaveProdServ, SAT_ObjetoImp, "
                   "Document_Tax_Sales1_Id, Document_Tax_Sales1_Percentage, BaseItem_Currency_Id, "
                   "BaseItem_Currency_Exchange, Detail_User_Field1) ORDER BY Line) FROM purchases_sales_detail"),
            "1|1.000000|Producto 1|01010101|01|tiva16|0.160000|curmxn|1.000000|uno,"
            "2|1.000000|Producto 2|01010101|01|tiva16|0.160000|curmxn|1.000000|uno");
  // The UUID held once (by another company's invoice) is linked; one held twice is not.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', electronic_invoice_id, company) FROM "
                   "purchases_sales_master_sat_cfdirelacionados"),
            "ei1|co1");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', c.Tax_Id, c.Name, c.SAT_RegimenFiscal_Id, c.Company, COALESCE(c.Code, '')) "
                   "FROM contacts_legal_entities c JOIN purchases_sales_master m "
                   "ON m.Customer_Supplier_Contact_Legal_Entity_Id = c.Id"),
            "CLI010101AAA|Cliente Uno|612|co1|");
  // The last two columns are comparisons that yield 1 when true: the file name has the expected
  // pattern, and the attachment is linked to the document just created.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Description, File_Type, File_Version, File_Unzipped, Company, "
                   "File_Name LIKE 'In133%.In1', Link_Id = (SELECT Id FROM purchases_sales_master)) FROM attachments"),
            "In133|In1|1|0|co1|1|1");
  // In the single-byte code page, as its twin keeps it.
  EXPECT_EQ(Scalar("SELECT File FROM attachments"), Utf8ToAnsi(ini));
  // The session's entity parameters must be empty once the import has finished, so that they can't
  // carry over into the next document handled by the same session.
  EXPECT_EQ(session_.UserSessionParams().ParametersEntityINI, "");

  // The same INI again is refused and takes no number; the credit note of it is its own.
  EXPECT_EQ(Create(ini), "Error: El documento ya existe");
  // The counter still reads 1, so a refused duplicate doesn't leave a gap in the invoice numbers.
  EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers"), "1");
  // The lower-case e is accepted as a credit note. It has the same Unique_Id as the invoice, yet
  // it is no duplicate, because the check goes by document type as well, and it takes number 1
  // from its own counter. The customer is found again, so there is still one contact.
  ASSERT_EQ(Create(Invoice("e")), "OK A-123");
  EXPECT_EQ(Scalar("SELECT Number FROM purchases_sales_master WHERE Type_Code = 'SC'"), "1");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Sales_Invoice, Sales_CreditNote) FROM next_numbers"), "1|1");
  EXPECT_EQ(Count("contacts_legal_entities"), "1");
}

TEST_F(Ini33ToSITest, RefusalsLeaveNothing) {
  // Starting the counter at 41 makes a lost number visible: it would read 42 after a refusal that
  // failed to give it back.
  Sql("INSERT INTO next_numbers (Id, Company, Sales_Invoice) VALUES ('n1', 'co1', 41)");
  Sql("CREATE TRIGGER fail_third_line BEFORE INSERT ON purchases_sales_detail FOR EACH ROW "
      "BEGIN IF NEW.Line = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'third line refused'; END IF; END");
  struct Case {
    const char* name;
    std::string text;
    std::string answer_start;
  };
  // The first four cases are refused over the content of the INI, the last one by the database in
  // the middle of writing. The amount with a comma must be refused, as reading it up to the comma
  // would store 1 for 1,160.00.
  const std::vector<Case> cases = {
      {"a voucher type P", Invoice("P"), "Error:  (SYS)"},
      {"no voucher type", Invoice(""), "Error:  (SYS)"},
      {"a Total that is no number", StringReplaceAll(Invoice(), "Total=232.00", "Total=1,160.00"),
       "Error:  (SYS)[Comprobante] Total is not a number: '1,160.00'"},
      {"a TipoCambio that is no number", Invoice("I", "TipoCambio=uno\r\n"),
       "Error:  (SYS)[Comprobante] TipoCambio is not a number: 'uno'"},
      {"a third line the database refuses", Invoice() + Concept(3, "5"), "Error:  (SYS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Create(c.text);
    // Only the start is compared, because for some cases the rest of the answer is wording that
    // the table doesn't spell out.
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
    ExpectNothingWritten();
    EXPECT_EQ(Scalar("SELECT Sales_Invoice FROM next_numbers"), "41");
    EXPECT_EQ(session_.UserSessionParams().ParametersEntityINI, "");
  }
}

// The header amounts of the table of edges: -1234.56 is stored exactly; the
// others are refused by name, beyond the range of an amount or of the
// DECIMAL(15,6) column, before any statement quotes them.
TEST_F(Ini33ToSITest, HeaderAmountsAreExactOrRefusedByName) {
  Sql("INSERT INTO next_numbers (Id, Company, Sales_Invoice) VALUES ('n1', 'co1', 41)");
  for (const TAmountEdge& edge : kAmountEdges) {
    SCOPED_TRACE(edge.text);
    const std::string answer = Create(StringReplaceAll(Invoice(), "Total=232.00", "Total=" + std::string(edge.text)));
    // The one amount of the table that fits the column. Its rows are deleted afterwards because
    // the next rounds expect empty tables, and because the same A-123 would otherwise be refused
    // as a duplicate before its amount mattered.
    if (edge.text == "-1234.56") {
      EXPECT_EQ(answer, "OK A-123");
      EXPECT_EQ(Master("Total_Amount"), "-1234.560000");
      Sql("DELETE FROM purchases_sales_detail");
      Sql("DELETE FROM purchases_sales_master");
      Sql("DELETE FROM attachments");
      Sql("DELETE FROM purchases_sales_master_sat_cfdirelacionados");
      Sql("DELETE FROM contacts_legal_entities");
      continue;
    }
    // Two limits give two messages. An amount beyond the type's own range has no exact form, so
    // the INI's text is quoted. One that can be held but has more than the nine whole digits of
    // DECIMAL(15,6) is quoted in its exact form together with the column's name.
    const std::string reason = edge.exact.empty()
                                   ? "amount out of range: " + std::string(edge.text)
                                   : "amount out of range: " + std::string(edge.exact) +
                                         " for purchases_sales_master.Total_Amount DECIMAL(15,6)";
    EXPECT_TRUE(answer.starts_with("Error:  (")) << answer;
    EXPECT_NE(answer.find(reason), std::string::npos) << answer;
    // Without a statement in the message, the refusal is known to come from the check before
    // writing and not from the database.
    EXPECT_EQ(answer.find("SQL:"), std::string::npos) << answer;
    ExpectNothingWritten();
  }
}

// The contact of co2 has the same RFC as the customer in the INI. It must be neither used nor
// changed, and co1 gets a contact of its own.
TEST_F(Ini33ToSITest, ContactsOfTwoCompaniesStayApart) {
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Code) VALUES "
      "('k2', 'co2', 'CLI010101AAA', 'De la otra', 'X')");
  ASSERT_EQ(Create(Invoice()), "OK A-123");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Name, Code) FROM contacts_legal_entities WHERE Id = 'k2'"), "De la otra|X");
  EXPECT_EQ(Master("Customer_Supplier_Contact_Legal_Entity_Id") == "k2", false);
  // A new idUnico makes this a different document although series and folio are the same, and the
  // answer still names A-123. The count of 2 is the contact of co2 plus the one made by the first
  // import, which is reused here.
  ASSERT_EQ(Create(Invoice("I", "idUnico=SECOND\r\n")), "OK A-123");
  EXPECT_EQ(Count("contacts_legal_entities"), "2");

  // An INI without RFC never overwrites a contact.
  ASSERT_EQ(Create(StringReplaceAll(Invoice("I", "idUnico=THIRD\r\n"), "RFC=CLI010101AAA", "RFC=")), "OK A-123");
  EXPECT_EQ(Scalar("SELECT Name FROM contacts_legal_entities WHERE Company = 'co1' AND Tax_Id = 'CLI010101AAA'"),
            "Cliente Uno");
}

TEST_F(Ini33ToSITest, FixedSatValuesAndCustomerCodes) {
  // Two settings work together: the entity is listed for the fixed SAT values, and the emitter's
  // RFC is the one whose documents carry a customer code in ExtrasTexto01.
  ServerIni("[BrulonBackEnd]\r\nFixedSatDefaultsEntities=ent1\r\n");
  Parameters("[processInBox_SendToEInvoice]\r\nCustomerCodeEmitterRfc=EMI010101AAA\r\n");
  // K1 is the delivery contact named in the INI and C-77 the customer's code. The customer has an
  // outdated RFC, so finding it proves that the code was used for the search. C-88 exists in co2
  // alone and must not be found for co1.
  Sql("INSERT INTO contacts_legal_entities (Id, Company, Code, Tax_Id, Name, email) VALUES "
      "('kd', 'co1', 'K1', '', 'Entrega', 'bodega@c.mx'), ('kc', 'co1', 'C-77', 'OLD', 'Viejo', ''), "
      "('ko', 'co2', 'C-88', 'OLD', 'Otro', '')");
  Sql("INSERT INTO xx_contacts_external (Id, Company, Code, email) VALUES ('x1', 'co1', 'C-77', 'cliente@c.mx'), "
      "('x2', 'co2', 'C-88', 'ajeno@c.mx')");
  ASSERT_EQ(Create(Invoice()), "OK A-123");
  // The INI says 03, 02 and G01, and the fixed values 99, 01 and G03 take their place. The
  // delivery address gets the e-mail of contact K1 added after a semicolon.
  EXPECT_EQ(Master("CONCAT_WS('|', SAT_FormaPago_Id, SAT_Exportacion_Id, SAT_UsoCFDI_Id, Delivery_eMail, "
                   "Customer_Supplier_Contact_Legal_Entity_Id)"),
            "99|01|G03|a@b.mx;bodega@c.mx|kc");
  // The contact found by its code is brought up to date from the INI: RFC, name and country, with
  // Canadá turned into CAN. Its regime is the fixed 601 and not the INI's 612, and its e-mail
  // comes from the external contacts row with the same code and company.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Tax_Id, Name, Country, SAT_Pais_Id, SAT_UsoCFDI_Id, SAT_RegimenFiscal_Id, "
                   "email) FROM contacts_legal_entities WHERE Id = 'kc'"),
            "CLI010101AAA|Cliente Uno|CAN|CAN|P01|601|cliente@c.mx");
  // On the lines the product key is left blank despite the 01010101 in the INI, and the tax object
  // becomes 02 where the INI has 01.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', COALESCE(SAT_ClaveProdServ, ''), SAT_ObjetoImp)) "
                   "FROM purchases_sales_detail"),
            "|02,|02");

  // Known by its code, an INI without RFC leaves the contact as it is.
  ASSERT_EQ(Create(StringReplaceAll(Invoice("I", "idUnico=NR\r\n"), "RFC=CLI010101AAA", "RFC=")), "OK A-123");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Tax_Id, Name) FROM contacts_legal_entities WHERE Id = 'kc'"),
            "CLI010101AAA|Cliente Uno");

  // A foreign customer; a code the company lacks makes a new contact with it.
  const std::string foreign = StringReplaceAll(
      StringReplaceAll(Invoice("I", "idUnico=F1\r\n"), "RFC=CLI010101AAA", "RFC=XEXX010101000"), "Pais=Canadá",
      "Pais=Canada");
  ASSERT_EQ(Create(StringReplaceAll(foreign, "ExtrasTexto01=C-77", "ExtrasTexto01=C-88")), "OK A-123");
  EXPECT_EQ(Master("SAT_UsoCFDI_Id"), "S01");
  // Canada without its accent isn't recognised, so the name is stored as it came. The e-mail is
  // empty, since the external row for C-88 belongs to co2.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Tax_Id, Country, SAT_UsoCFDI_Id, SAT_RegimenFiscal_Id, Zip_Code, "
                   "COALESCE(email, '')) FROM contacts_legal_entities WHERE Company = 'co1' AND Code = 'C-88'"),
            "XEXX010101000|Canada|S01|616|64000|");

  // Blanks around the name are trimmed, but the spelling must be a known one: México and MEXICO
  // are accepted, méxico and the unaccented Canada give an empty code.
  for (const auto& [name, code] : std::vector<std::pair<std::string, std::string>>{
           {"Canadá", "CAN"}, {" MEXICO ", "MEX"}, {"México", "MEX"}, {"Texas", "USA"}, {"Canada", ""},
           {"méxico", ""}, {"", ""}})
    EXPECT_EQ(CountryToIso3(name), code) << name;
}

// An invoice whose row's end is refused once is created once, by the next cycle.
TEST_F(Ini33ToSITest, QueueFourIsDoneOnceWhenItsEndFails) {
  // The first callback queues the row and the second runs a full cycle. The listed tables are the
  // ones where a repeated import would show up as a second document or doubled lines.
  TQueueCheck check{"a CreateSI33 row",
                    {"purchases_sales_master", "purchases_sales_detail"},
                    {"SELECT GROUP_CONCAT(CONCAT_WS('|', Status, Last_Status)) FROM files_inbox"},
                    [&] { InboxRow("one", "CreateSI33", "", Invoice()); },
                    [&] { process_.Execute_Bulk(); }};
  check.queue_table = "files_inbox";
  ExpectDoneOnce(*scratch_, check);
}

TEST_F(Ini33ToSITest, QueueFourWithAndWithoutTheSplit) {
  // Two concepts of 100 and one of -50, so that the split by sign has lines for both an invoice
  // and a credit note.
  const std::string mixed = Invoice("I", "idUnico=M1\r\n") + Concept(3, "-50");
  InboxRow("one", "CreateSI33", "", Invoice());
  InboxRow("bad", "CreateSI33", "", Invoice("P"), 10, 1);
  // Both rows are handled in one cycle: the good one ends in status 70, the refused one in 9 with
  // its error text, and neither affects the other.
  process_.Execute_Bulk();
  EXPECT_EQ(Row("one", "CONCAT_WS('|', Status, Last_Status)"), "70|OK A-123");
  EXPECT_EQ(Row("bad", "Status"), "9");
  EXPECT_TRUE(Row("bad", "Last_Status").starts_with("Error:  (SYS)"));

  Parameters("[processInBox_SendToEInvoice]\r\nSeparateNegative=True\r\n");
  InboxRow("split", "CreateSI33", "", mixed, 10, 2);
  InboxRow("positive", "CreateSI33", "", Invoice("I", "idUnico=P1\r\n"), 10, 3);
  process_.Execute_Bulk();
  // With the split switched on the row's answer is a plain OK without series and folio, and that
  // holds for a document that has no negative line as well.
  EXPECT_EQ(Row("split", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  EXPECT_EQ(Row("positive", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  // The credit note turns the -50 line into 50 and adds its tax of 16.00, giving 66. The invoice
  // keeps 232 for its two positive lines. Both documents carry M1, which the duplicate check
  // allows for different types, and P1 gets no credit note.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', Type_Code, Unique_Id, Total_Amount) ORDER BY Type_Code, "
                   "Unique_Id) FROM purchases_sales_master WHERE Unique_Id IN ('M1', 'P1')"),
            "SC:M1:66.000000,SI:M1:232.000000,SI:P1:232.000000");

  // The invoice part refused: the credit note goes too, and its number.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Type_Code, Unique_Id) VALUES ('old', 'co1', 'SI', 'M2')");
  // Remembered so that the end of the test can show the counter back at this value after the
  // credit note is undone.
  const std::string credit_notes = Scalar("SELECT Sales_CreditNote FROM next_numbers");
  InboxRow("refused", "CreateSI33", "", StringReplaceAll(mixed, "idUnico=M1", "idUnico=M2"), 10, 4);
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  process_.Execute_Bulk();
  // Closed before the file is read, so that the log is complete on disk and later tests do not
  // write to it.
  CloseServiceLog();
  EXPECT_EQ(Row("refused", "CONCAT_WS('|', Status, Last_Status)"),
            "9|Error al generar SI conceptos positivos. Error: El documento ya existe");
  EXPECT_NE(ReadFile(log).find("row refused (entity ent1): Error al generar SI conceptos positivos. Error: El "
                               "documento ya existe"),
            std::string::npos)
      << ReadFile(log);
  // The one row counted is the invoice inserted by hand above. A second would be the credit note,
  // left over from a document whose other half failed.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM purchases_sales_master WHERE Unique_Id = 'M2'"), "1");
  EXPECT_EQ(Scalar("SELECT Sales_CreditNote FROM next_numbers"), credit_notes);
}

TEST_F(Ini33ToSITest, AddOnEntitiesGoThroughTheRegisteredRewrite) {
  ServerIni("[BrulonBackEnd]\r\nInboxAddonEntities=ent1\r\n");
  InboxRow("plain", "CreateSI33", "", Invoice());
  // The entity is listed for the add-on but no rewrite is registered yet. The text is then
  // imported unchanged, and being listed is no error by itself.
  process_.Execute_Bulk();
  EXPECT_EQ(Row("plain", "Last_Status"), "OK A-123");
  EXPECT_EQ(Master("Payment_Conditions"), "");

  // Writes the company it was given into the INI, so the stored Payment_Conditions proves two
  // things at once: the rewrite ran before the import, and it received the right company.
  RegisterInboxAddonRewrite([](TZRKUserSession&, const std::string& text, const std::string& company) {
    return StringReplaceAll(text, "Moneda=\r\n", "Moneda=\r\nCondicionesDePago=" + company + "\r\n");
  });
  InboxRow("addon", "CreateSI33", "", Invoice("I", "idUnico=AD\r\n"), 10, 1);
  process_.Execute_Bulk();
  // The registration lives outside the fixture, so it is cleared by hand; otherwise later tests
  // with a listed entity would pass through this rewrite.
  RegisterInboxAddonRewrite({});
  EXPECT_EQ(Row("addon", "Last_Status"), "OK A-123");
  EXPECT_EQ(Master("Payment_Conditions"), "co1");
}

}  // namespace
}  // namespace brulon::test
