// The addenda references of issued CFDIs into their user fields, on
// hand-made CFDI 3.2 documents that the authority's schema accepts, and the
// documents that cannot be read as CFDI 3.x skipped with a log line.
#include <algorithm>
#include <fstream>
#include <optional>

#include "falbrook_fixture.h"
#include "support/schema_set.h"

namespace brulon::test {
namespace {

// Cfdi32 pastes both strings into attribute values as they are, so neither may hold a quote, an
// ampersand or an angle bracket unless it is already escaped.
struct TConcept {
  std::string unidad;
  std::string descripcion;
};

// A CFDI 3.2 of the company with these concepts and, unless nullopt, an
// addenda with this content.
std::string Cfdi32(const std::vector<TConcept>& concepts, const std::optional<std::string>& addenda) {
  // The totals are fixed at 100.00 plus 16.00 of tax however many concepts follow. With three
  // concepts the amounts no longer add up, which the schema does not check.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" serie=\"A\" folio=\"100\" "
      "fecha=\"2024-05-10T10:00:00\" sello=\"c2VsbG8=\" formaDePago=\"PAGO EN UNA SOLA EXHIBICION\" "
      "noCertificado=\"30001000000300023708\" certificado=\"Y2VydA==\" subTotal=\"100.00\" total=\"116.00\" "
      "tipoDeComprobante=\"ingreso\" metodoDePago=\"03\" LugarExpedicion=\"Monterrey, Nuevo Leon\">\n"
      "  <cfdi:Emisor rfc=\"AAA010101AAA\" nombre=\"Compania Uno\"><cfdi:RegimenFiscal Regimen=\"601\"/></cfdi:Emisor>\n"
      "  <cfdi:Receptor rfc=\"XAXX010101000\"/>\n"
      "  <cfdi:Conceptos>\n";
  // Concepts are written in vector order, and the position counted from 1 is the Line that a
  // concept's detail row must carry in SeedCfdi.
  for (const TConcept& c : concepts)
    xml += "    <cfdi:Concepto cantidad=\"1\" unidad=\"" + c.unidad + "\" descripcion=\"" + c.descripcion +
           "\" valorUnitario=\"100.00\" importe=\"100.00\"/>\n";
  xml +=
      "  </cfdi:Conceptos>\n"
      "  <cfdi:Impuestos totalImpuestosTrasladados=\"16.00\"><cfdi:Traslados>"
      "<cfdi:Traslado impuesto=\"IVA\" tasa=\"16.00\" importe=\"16.00\"/></cfdi:Traslados></cfdi:Impuestos>\n";
  // An absent addenda and an empty one give different documents: nullopt writes no element, while
  // "" writes an element without content. The content goes in raw, so a case has to escape its own
  // text, as in "R &amp; D".
  if (addenda) xml += "  <cfdi:Addenda>" + *addenda + "</cfdi:Addenda>\n";
  return xml + "</cfdi:Comprobante>\n";
}

// cfdv32.xsd with the customer's addenda elements declared (the schema's
// wildcard is strict), their content left open.
std::string ValidateCfdi32(const std::string& xml) {
  // Both statics are built on the first call and kept for later ones. The folder must come before
  // the wrapper, whose initializer writes into it, and must outlive it because only the path is
  // kept.
  static TempFolder folder;
  static const std::filesystem::path wrapper = [] {
    std::string xsd =
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
        "  <xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"" +
        SchemaSet::Get().Path("sitio_internet/cfd/3/cfdv32.xsd").string() +
        "\"/>\n"
        "  <xs:complexType name=\"Open\"><xs:sequence><xs:any processContents=\"lax\" minOccurs=\"0\" "
        "maxOccurs=\"unbounded\"/></xs:sequence><xs:anyAttribute processContents=\"lax\"/></xs:complexType>\n";
    // A case that uses another root element inside its addenda needs that name added here,
    // otherwise the strict wildcard rejects the document.
    for (const char* name : {"AddendaA", "AddendaP", "AddendaM", "OtraAddenda"})
      xsd += "  <xs:element name=\"" + std::string(name) + "\" type=\"Open\"/>\n";
    return folder.Write("addenda.xsd", xsd + "</xs:schema>\n");
  }();
  // The result is the validator's message, and callers take an empty string to mean that the
  // document is valid.
  return SchemaSet::Get().Validate(xml, wrapper.string());
}

// None of these units is remision, so the descriptions 1, 2 and 3 must not be taken as note
// numbers. In the first case the lines read 45, 77 and 0 instead.
const std::vector<TConcept> kThreePieces = {{"pieza", "1"}, {"pieza", "2"}, {"pieza", "3"}};
// A value that differs from both empty and NULL, so a test can tell a field left alone from one
// that was cleared.
const char* const kOld = "old";

class UserFieldsTest : public FalbrookTest {
 protected:
  // An issued CFDI with its user fields at "old" and these concept lines.
  void SeedCfdi(const std::string& id, const std::optional<std::string>& xml, const std::vector<int>& lines = {}) {
    TFieldValues values{{"Id", Value(id)},
                        {"Company", Value("co1")},
                        {"Sender_TaxId", Value("AAA010101AAA")},
                        {"DateTime", Value::DateTime(Now())},
                        {"XML", xml ? Value(*xml) : Value()}};
    // User_Field1 is left out on purpose: it starts as NULL, and any other value after a run shows
    // that the fill wrote it.
    for (int field = 2; field <= 7; ++field) values.emplace_back("User_Field" + std::to_string(field), Value(kOld));
    ASSERT_EQ(session_.InsertRow("electronic_invoice", values), "OK");
    // Only the listed lines get a detail row, and its Detail_User_Field1 is not set. A failed
    // ASSERT here leaves this helper but not the calling test.
    for (int line : lines)
      ASSERT_EQ(session_.InsertRow("electronic_invoice_detail", {{"Id", Value(id + "-" + std::to_string(line))},
                                                                 {"Electronic_Invoice_Id", Value(id)},
                                                                 {"Line", Value(line)},
                                                                 {"Company", Value("co1")}}),
                "OK");
  }
  // Index 0 holds User_Field1. In the expected values a database null reads "NULL" and a cleared
  // field reads as an empty string.
  std::vector<std::string> UserFields(const std::string& id) {
    std::vector<std::string> fields;
    for (int field = 1; field <= 7; ++field)
      fields.push_back(Scalar("SELECT User_Field" + std::to_string(field) + " FROM electronic_invoice WHERE Id='" +
                              id + "'"));
    return fields;
  }
  std::vector<std::string> DeliveryNotes(const std::string& id) {
    std::vector<std::string> notes;
    const int lines = Count("electronic_invoice_detail", "Electronic_Invoice_Id='" + id + "'");
    for (int line = 1, found = 0; found < lines; ++line) {
      const std::string where = "Electronic_Invoice_Id='" + id + "' AND Line=" + std::to_string(line);
      if (Count("electronic_invoice_detail", where) == 0) continue;
      ++found;
      notes.push_back(Scalar("SELECT Detail_User_Field1 FROM electronic_invoice_detail WHERE " + where));
    }
    return notes;
  }
  // Each call uses a new addon object, so nothing held in one can pass from case to case. The
  // returned text is expected to be empty for filled and for skipped CFDIs alike.
  std::string Fill(const std::string& id) {
    Taddon_falbrook_processFiles addon;
    addon.SetZRKUserSession(&session_);
    return addon.CFDI_Xml_FillUserFields(id);
  }
};

TEST_F(UserFieldsTest, AddendaFillTheCfdiAndItsLines) {
  // The attributes stand in the order of the fields they fill: numeroDoc goes to User_Field2, and
  // so on up to tipoDoc in User_Field7.
  const std::string document =
      "<Documento numeroDoc=\"F-100\" referencia=\"9001\" division=\"NORTE\" referenciaFactura=\"RF-1\" "
      "claveCliente=\"C-77\" tipoDoc=\"FA\"/>";
  const std::vector<std::string> filled = {"F-100", "9001", "NORTE", "RF-1", "C-77", "FA"};
  // Expected for User_Field2 to User_Field7 when the addenda has no Documento: the seeded values
  // stay.
  const std::vector<std::string> kept(6, kOld);
  auto with = [](std::string kind, const std::vector<std::string>& rest) {
    std::vector<std::string> fields = {std::move(kind)};
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
  };
  struct Case {
    const char* name;
    std::vector<TConcept> concepts;
    std::optional<std::string> addenda;
    std::vector<int> lines;                // the concept lines that exist
    // The first entry is the kind of addenda, with "<Remisiones>" appended when it has that list.
    // Without a Documento the other six keep "old", but a Documento that lacks an attribute clears
    // its field. When AddendaP wins, the values may still come from the Documento in AddendaM, and
    // "&amp;" is stored still escaped.
    std::vector<std::string> fields;       // User_Field1 to User_Field7
    // With a list, entries go to concepts by position: "0045" gives 45, and a third concept
    // without an entry gives 0. "12A" also gives 0. 4294967297 is 2^32 + 1 and would turn into 1
    // if it were cut to 32 bits.
    std::vector<std::string> notes;        // Detail_User_Field1 of the existing lines
  } cases[] = {
      {"a list of two for three concepts",
       kThreePieces,
       "<AddendaP>" + document + "<Remisiones><Remision remision=\"0045\"/><Remision remision=\"77\"/></Remisiones></AddendaP>",
       {1, 2, 3},
       with("<AddendaP><Remisiones>", filled),
       {"45", "77", "0"}},
      {"AddendaP wins over an earlier AddendaM",
       {{"pieza", "1"}},
       "<AddendaM><Documento numeroDoc=\"M-1\" referencia=\"R &amp; D\" division=\"SUR\" referenciaFactura=\"\" "
       "claveCliente=\"C-1\" tipoDoc=\"NC\"/></AddendaM><AddendaP><Dato/></AddendaP>",
       {1},
       {"<AddendaP>", "M-1", "R &amp; D", "SUR", "", "C-1", "NC"},
       {"NULL"}},
      {"a missing division clears User_Field4",
       {{"pieza", "1"}},
       "<AddendaA><Documento numeroDoc=\"A-9\" referencia=\"9002\" claveCliente=\"C-2\" tipoDoc=\"FA\"/></AddendaA>",
       {1},
       {"<AddendaA>", "A-9", "9002", "", "", "C-2", "FA"},
       {"NULL"}},
      {"no list: the concepts whose unit is remision",
       {{"REMISION", "0123"}, {"pieza", "5"}},
       std::nullopt,
       {1, 2},
       with("SinAddenda", kept),
       {"123", "NULL"}},
      {"no list and a first concept of another unit: no line",
       {{"pieza", "7"}, {"remision", "8"}},
       "",
       {1, 2},
       with("SinAddenda", kept),
       {"NULL", "NULL"}},
      {"no number reads 0; 64 bits are kept",
       kThreePieces,
       "<OtraAddenda><Remisiones><Remision folio=\"1\"/><Remision remision=\"12A\"/>"
       "<Remision remision=\"4294967297\"/></Remisiones></OtraAddenda>",
       {1, 2, 3},
       with("AddendaOtra<Remisiones>", kept),
       {"0", "0", "4294967297"}},
      {"a concept without its line",
       kThreePieces,
       "<AddendaP><Remisiones><Remision remision=\"1\"/><Remision remision=\"2\"/><Remision remision=\"3\"/>"
       "</Remisiones></AddendaP>",
       {1, 3},
       with("<AddendaP><Remisiones>", kept),
       {"1", "3"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = Cfdi32(c.concepts, c.addenda);
    // Checks the hand-made document first, so a later mismatch is not caused by a malformed
    // fixture.
    EXPECT_EQ(ValidateCfdi32(xml), "");
    const std::string id = "uf" + std::to_string(++n);
    SeedCfdi(id, xml, c.lines);
    EXPECT_EQ(Fill(id), "");
    EXPECT_EQ(UserFields(id), c.fields);
    EXPECT_EQ(DeliveryNotes(id), c.notes);
    // Filling may only update detail rows. In the last case concept 2 has no row, and none may be
    // created for it.
    EXPECT_EQ(Count("electronic_invoice_detail", "Electronic_Invoice_Id='" + id + "'"),
              static_cast<int>(c.lines.size()));
  }
}

TEST_F(UserFieldsTest, CfdisThatAreNotCfdi3xAreSkippedAndLogged) {
  const std::string v40 = ReadFile(std::string(BRULON_FIXTURES_DIR) + "/cfdi/cfdi40-valid.xml");
  ASSERT_FALSE(v40.empty());
  std::string no_concepts = Cfdi32({{"pieza", "1"}}, "<AddendaP/>");
  // The trailing space in the search text keeps it from matching the enclosing "<cfdi:Conceptos>".
  // The erase runs through the "/>" that closes the single concept, hence the 2 added, and leaves
  // an empty Conceptos element.
  const size_t from = no_concepts.find("<cfdi:Concepto ");
  no_concepts.erase(from, no_concepts.find("/>", from) + 2 - from);
  struct Case {
    const char* id;
    // For sknull the empty string only marks that a row exists; the loop below stores a database
    // null in its place.
    std::optional<std::string> xml;  // nullopt: no row at all
    std::string reason;              // the start of the logged reason
  } cases[] = {
      {"sk40", v40, "not a CFDI 3.x: "},
      {"skempty", std::string(" \r\n"), "its XML is empty"},
      {"sknull", std::string(), "its XML is empty"},
      {"skbroken", std::string("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\">"),
       "its XML is not well-formed: "},
      {"sknocon", no_concepts, "it has no concepts"},
      {"skmissing", std::nullopt, "no such electronic invoice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Empties the log before each case, so the single line expected below can only come from this
    // one.
    std::ofstream(log_file_, std::ios::trunc).close();
    if (c.xml) SeedCfdi(c.id, std::string(c.id) == "sknull" ? std::nullopt : c.xml, {1});
    EXPECT_EQ(Fill(c.id), "");
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    const std::string prefix = "CFDI_Xml_FillUserFields " + std::string(c.id) + " skipped: ";
    // Compares only the beginning, because some reasons end in a colon and go on with details that
    // the test does not fix.
    EXPECT_EQ(log[0].substr(0, prefix.size() + c.reason.size()), prefix + c.reason);
    if (!c.xml) continue;
    // A skipped CFDI must be left untouched: User_Field1 is still null, the rest still "old", and
    // its line has no note.
    EXPECT_EQ(UserFields(c.id), std::vector<std::string>({"NULL", kOld, kOld, kOld, kOld, kOld, kOld}));
    EXPECT_EQ(DeliveryNotes(c.id), std::vector<std::string>({"NULL"}));
  }
}

TEST_F(UserFieldsTest, StepA00_01FillsTheYearsCfdisAndClosesItsRow) {
  Settings({"OwnTaxId=AAA010101AAA"});
  SeedCfdi("good", Cfdi32(kThreePieces, "<AddendaP><Remisiones><Remision remision=\"815\"/></Remisiones></AddendaP>"),
           {1, 2});
  SeedCfdi("v40", ReadFile(std::string(BRULON_FIXTURES_DIR) + "/cfdi/cfdi40-valid.xml"));
  const std::string row = Queue("FLBCfdiFillUF", "co1", {"2024", ""});
  // Goes through the queue and Execute_Bulk instead of calling the fill directly, so the choice of
  // CFDIs and the closing of the row are covered too.
  Taddon_falbrook_processFiles addon;
  addon.SetZRKUserSession(&session_);
  addon.Execute_Bulk();
  // The unreadable CFDI does not fail the row.
  EXPECT_EQ(Outcome(row), "70|");
  EXPECT_EQ(UserFields("good")[0], "<AddendaP><Remisiones>");
  EXPECT_EQ(DeliveryNotes("good"), std::vector<std::string>({"815", "0"}));
  std::vector<std::string> log = LogLines();
  // Counts matching lines instead of the whole log, since the bulk run may log other things as
  // well.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("CFDI_Xml_FillUserFields v40 skipped: "); }),
            1);
}

}  // namespace
}  // namespace brulon::test
