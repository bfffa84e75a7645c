// Header values, tax totals and concept lines of stored CFDIs against an
// independent walk of the same XML with pugixml.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "base/dataset.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "extract_fixture.h"
#include "support/amount_edges.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// Children and attributes by local name, whatever the prefix.
std::string_view LocalName(std::string_view name) {
  // "cfdi:Traslado" gives "Traslado", and a name without a colon is returned whole. The result is
  // a view into the argument and must not outlive it.
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
// Looks at direct children only and keeps document order, which the comparison of lines and tax
// slots relies on.
std::vector<pugi::xml_node> Children(pugi::xml_node parent, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : parent.children())
    if (LocalName(child.name()) == name) found.push_back(child);
  return found;
}
// A missing child gives a null pugixml node. Reading attributes or children of one is harmless and
// yields empty values, so callers need no check.
pugi::xml_node Child(pugi::xml_node parent, std::string_view name) {
  auto found = Children(parent, name);
  return found.empty() ? pugi::xml_node() : found.front();
}
// Goes down one level of names at a time and gathers the matches under every node of the level
// before, in document order. A missing level leaves the result empty. Since each step takes direct
// children only, the header's Impuestos never mixes with those inside a concept.
std::vector<pugi::xml_node> Path(pugi::xml_node node, std::initializer_list<std::string_view> names) {
  std::vector<pugi::xml_node> level{node};
  for (std::string_view name : names) {
    std::vector<pugi::xml_node> next;
    for (pugi::xml_node n : level)
      for (pugi::xml_node c : Children(n, name)) next.push_back(c);
    level = next;
  }
  return level;
}

// Turns attribute text into the number the column should hold. With six decimals 0.1066667 becomes
// 106666.7, then 106667, then 0.106667.
double Rounded(const char* text, int decimals) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Empty text, which is what pugixml gives for a missing attribute, and text with anything after
  // the number both count as 0. So Descuento="x" is expected as 0, not as an error.
  if (end == text || *end != '\0') return 0;
  const double scale = std::pow(10.0, decimals);
  return std::nearbyint(value * scale) / scale;
}
// Amounts keep the six decimals of the CFDI and of the columns.
double AmountOf(pugi::xml_node node, const char* attribute) { return Rounded(node.attribute(attribute).value(), 6); }
double RateOf(pugi::xml_node node, const char* attribute) { return Rounded(node.attribute(attribute).value(), 6); }

// Strips blanks at both ends, so " 002" is counted as "002". For text of blanks alone the first
// erase empties the string, and the second then starts at npos + 1, which is 0, and does nothing.
std::string Code(const char* text) {
  std::string code(text);
  code.erase(0, code.find_first_not_of(' '));
  code.erase(code.find_last_not_of(' ') + 1);
  return code;
}

// Compares what the extraction stored with values worked out again from the XML by the helpers
// above, which share no code with the extraction methods.
class Taxes : public ExtractTest {
 protected:
  // The SQL keeps its *database* and *currentid* marks, and the id is handed over separately
  // instead of being pasted into the text.
  TQuery Open(const std::string& sql, const std::string& id) {
    TQuery query("check");
    statements::Open(session_, query, sql, "check", id);
    return query;
  }

  // Every value the extraction stores for invoice `id`, as the XML has it.
  void ExpectAsPlainWalk(const std::string& id, const std::string& xml) {
    pugi::xml_document plain;
    // The ASSERTs here leave this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(plain.load_string(xml.c_str()));
    pugi::xml_node root = plain.document_element();
    TQuery invoice = Open("SELECT * FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'", id);
    ASSERT_FALSE(invoice.IsEmpty());
    EXPECT_DOUBLE_EQ(invoice.AsFloat("SubTotal"), AmountOf(root, "SubTotal")) << id;
    EXPECT_EQ(invoice.AsString("MetodoPago"), root.attribute("MetodoPago").value()) << id;
    EXPECT_EQ(invoice.AsString("FormaPago"), root.attribute("FormaPago").value()) << id;
    // A missing attribute is expected as an empty string. The hand-made document has no Folio, so
    // the "old folio" stored beforehand must be overwritten with nothing.
    EXPECT_EQ(invoice.AsString("Folio"), root.attribute("Folio").value()) << id;
    double sums[4] = {0, 0, 0, 0};  // IVA, IEPS, withheld IVA, withheld ISR
    // The document's own Impuestos node, a direct child of the root. Without one the paths below
    // are empty and the four sums stay 0.
    pugi::xml_node impuestos = Child(root, "Impuestos");
    for (pugi::xml_node t : Path(impuestos, {"Traslados", "Traslado"})) {
      // In the hand-made document " 002" counts as IVA once trimmed, so the sum is 80 + 40.00004 =
      // 120.00004. The transferred 001 of 10 matches neither code and is left out.
      const std::string code = Code(t.attribute("Impuesto").value());
      if (code == "002") sums[0] += AmountOf(t, "Importe");
      if (code == "003") sums[1] += AmountOf(t, "Importe");
    }
    // Withheld taxes use code 001 for ISR. The withheld 003 of 7 in the hand-made document goes
    // into neither sum.
    for (pugi::xml_node r : Path(impuestos, {"Retenciones", "Retencion"})) {
      const std::string code = Code(r.attribute("Impuesto").value());
      if (code == "002") sums[2] += AmountOf(r, "Importe");
      if (code == "001") sums[3] += AmountOf(r, "Importe");
    }
    // Sums of doubles can differ in their last bits from the stored decimal. The tolerance is far
    // below the sixth decimal, so a wrong stored digit still fails.
    EXPECT_NEAR(invoice.AsFloat("Impuestos_Traslado_IVA"), sums[0], 1e-9) << id;
    EXPECT_NEAR(invoice.AsFloat("Impuestos_Traslado_IEPS"), sums[1], 1e-9) << id;
    EXPECT_NEAR(invoice.AsFloat("Impuestos_Retencion_IVA"), sums[2], 1e-9) << id;
    EXPECT_NEAR(invoice.AsFloat("Impuestos_Retencion_ISR"), sums[3], 1e-9) << id;

    TQuery lines = Open(
        "SELECT * FROM *database*.[electronic_invoice_detail] WHERE [Electronic_Invoice_Id]='*currentid*' "
        "ORDER BY [Line]",
        id);
    const auto conceptos = Path(root, {"Conceptos", "Concepto"});
    // Stops here on a mismatch because the loop steps through rows and concepts in parallel. The
    // count also shows that the line planted by the caller was removed.
    ASSERT_EQ(lines.RecordCount(), conceptos.size()) << id;
    lines.First();
    for (size_t i = 0; i < conceptos.size(); ++i, lines.Next()) {
      pugi::xml_node c = conceptos[i];
      EXPECT_EQ(lines.AsInteger("Line"), static_cast<int64_t>(i + 1));
      EXPECT_EQ(lines.AsString("Company"), "co1");
      EXPECT_EQ(lines.AsString("Id").size(), 10u);
      EXPECT_DOUBLE_EQ(lines.AsFloat("Cantidad"), RateOf(c, "Cantidad"));
      EXPECT_EQ(lines.AsString("Unidad"), c.attribute("Unidad").value());
      EXPECT_EQ(lines.AsString("NoIdentificacion"), c.attribute("NoIdentificacion").value());
      EXPECT_EQ(lines.AsString("Description"), c.attribute("Descripcion").value());
      EXPECT_DOUBLE_EQ(lines.AsFloat("ValorUnitario"), AmountOf(c, "ValorUnitario"));
      EXPECT_DOUBLE_EQ(lines.AsFloat("Importe"), AmountOf(c, "Importe"));
      EXPECT_DOUBLE_EQ(lines.AsFloat("Descuento"), AmountOf(c, "Descuento"));
      EXPECT_EQ(lines.AsString("SAT_ClaveProdServ"), c.attribute("ClaveProdServ").value());
      EXPECT_EQ(lines.AsString("SAT_ClaveUnidad"), c.attribute("ClaveUnidad").value());
      auto traslados = Path(c, {"Impuestos", "Traslados", "Traslado"});
      auto retenciones = Path(c, {"Impuestos", "Retenciones", "Retencion"});
      // A line has room for three Traslados and two Retenciones. Further ones are not looked for:
      // the fourth Traslado of the hand-made document, 26.5 of IEPS, reaches the header total but
      // no slot.
      const std::pair<std::string, std::vector<pugi::xml_node>*> slots[] = {
          {"Impuestos_Traslado1", &traslados}, {"Impuestos_Traslado2", &traslados},
          {"Impuestos_Traslado3", &traslados}, {"Impuestos_Retencion1", &retenciones},
          {"Impuestos_Retencion2", &retenciones}};
      for (size_t s = 0; s < 5; ++s) {
        const std::string& slot = slots[s].first;
        // Slots 0 to 2 index the Traslados directly; slots 3 and 4 become 0 and 1 of the
        // Retenciones.
        const size_t index = s < 3 ? s : s - 3;
        const auto& taxes = *slots[s].second;
        // A slot without a tax must be NULL, which keeps it apart from a tax whose amount is 0.
        if (index >= taxes.size()) {
          EXPECT_TRUE(lines.FieldByName(slot + "_Clave").IsNull()) << id << " " << slot;
          EXPECT_TRUE(lines.FieldByName(slot + "_Importe").IsNull()) << id << " " << slot;
          continue;
        }
        pugi::xml_node tax = taxes[index];
        // The code is compared as written, without the trimming used for the header sums.
        EXPECT_EQ(lines.AsString(slot + "_Clave"), tax.attribute("Impuesto").value()) << id << " " << slot;
        // An Exento carries no TasaOCuota and no Importe, so both are expected as 0 here.
        EXPECT_DOUBLE_EQ(lines.AsFloat(slot + "_Porcentaje"), RateOf(tax, "TasaOCuota")) << id << " " << slot;
        EXPECT_DOUBLE_EQ(lines.AsFloat(slot + "_Importe"), AmountOf(tax, "Importe")) << id << " " << slot;
        EXPECT_DOUBLE_EQ(lines.AsFloat(slot + "_Base"), AmountOf(tax, "Base")) << id << " " << slot;
        EXPECT_EQ(lines.AsString(slot + "_TipoFactor"), tax.attribute("TipoFactor").value()) << id << " " << slot;
      }
    }
  }
};

// A small stamped 4.0: IVA at 16 % and 8 %, a code with a blank, a withheld
// IEPS and a transferred ISR that no total takes, a concept with four
// Traslados, an Exento, the usual withheld IVA rate, no Folio.
constexpr const char* kHandMade40 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" Serie="A" SubTotal="1000.123456"
 Total="1100" FormaPago="03" MetodoPago="PUE" TipoDeComprobante="I" Moneda="MXN">
 <cfdi:Emisor Rfc="AAA010101AAA" Nombre="Emisor O'Hara"/>
 <cfdi:Receptor Rfc="XAXX010101000" Nombre="Público" UsoCFDI="S01"/>
 <cfdi:Conceptos>
  <cfdi:Concepto ClaveProdServ="01010101" NoIdentificacion="SKU'1" Cantidad="1.234567" ClaveUnidad="H87"
   Unidad="PZA" Descripcion="Cuatro traslados" ValorUnitario="810.00005" Importe="1000" Descuento="x">
   <cfdi:Impuestos>
    <cfdi:Traslados>
     <cfdi:Traslado Base="500" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="80"/>
     <cfdi:Traslado Base="500" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="40"/>
     <cfdi:Traslado Base="100" Impuesto="002" TipoFactor="Exento"/>
     <cfdi:Traslado Base="100" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.265" Importe="26.5"/>
    </cfdi:Traslados>
    <cfdi:Retenciones>
     <cfdi:Retencion Base="1000" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="106.67"/>
     <cfdi:Retencion Base="1000" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="100"/>
    </cfdi:Retenciones>
   </cfdi:Impuestos>
  </cfdi:Concepto>
 </cfdi:Conceptos>
 <cfdi:Impuestos TotalImpuestosTrasladados="120" TotalImpuestosRetenidos="206.67">
  <cfdi:Retenciones>
   <cfdi:Retencion Impuesto="002" Importe="106.67"/>
   <cfdi:Retencion Impuesto="001" Importe="100"/>
   <cfdi:Retencion Impuesto="003" Importe="7"/>
  </cfdi:Retenciones>
  <cfdi:Traslados>
   <cfdi:Traslado Base="500" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="80"/>
   <cfdi:Traslado Base="500" Impuesto=" 002" TipoFactor="Tasa" TasaOCuota="0.080000" Importe="40.00004"/>
   <cfdi:Traslado Base="100" Impuesto="003" TipoFactor="Tasa" TasaOCuota="0.265" Importe="26.5"/>
   <cfdi:Traslado Base="100" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.1" Importe="10"/>
  </cfdi:Traslados>
 </cfdi:Impuestos>
</cfdi:Comprobante>)";

// Makes the 3.3 twin of a 4.0 text by changing the namespace and the Version attribute; amounts
// and structure stay the same. The search resumes behind the inserted text, so a replacement is
// never scanned again.
std::string As33(std::string xml) {
  auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
      xml.replace(at, from.size(), to);
  };
  replace("http://www.sat.gob.mx/cfd/4", "http://www.sat.gob.mx/cfd/3");
  replace("Version=\"4.0\"", "Version=\"3.3\"");
  return xml;
}

TEST_F(Taxes, StoredValuesEqualAPlainWalkOfTheXml) {
  struct Case {
    const char* id;
    std::string xml;
    bool v40;
  };
  // The flag picks the method to call. The hand-made document runs through both, as 4.0 and as its
  // 3.3 twin, and must give the same figures.
  const Case cases[] = {
      {"f33", CfdiFixture("cfdi33-valid.xml"), false},
      {"f40", CfdiFixture("cfdi40-valid.xml"), true},
      {"d33", CfdiFixture("created-with-discounts-33.xml"), false},
      {"d40", CfdiFixture("created-with-discounts-40.xml"), true},
      {"h40", kHandMade40, true},
      {"h33", As33(kHandMade40), false},
      // Every attribute in single quotes, and a description and an item
      // number as long as the schema allows (1000 and 100 characters).
      {"q40", ReadFile(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/model/fixtures/cfdi40-single-quoted-version.xml"),
       true},
      {"l40", ReadFile(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/extract/fixtures/cfdi40-longest-texts.xml"), true},
  };
  for (const Case& c : cases) {
    // Stops before an empty text is stored: it would have nothing to compare.
    ASSERT_FALSE(c.xml.empty()) << c.id;
    // The type code is ECfdi40 for the 3.3 documents too, so this test does not depend on it
    // matching the version.
    Invoice(c.id, c.xml, 70, "ECfdi40", "old folio");
    // Lines of an earlier run go.
    Sql(std::string("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Line) VALUES ('old") + c.id +
        "', '" + c.id + "', 9)");
    EXPECT_EQ(c.v40 ? process_.CFDIs_Update_Taxes_40(c.id) : process_.CFDIs_Update_Taxes_33(c.id), "OK") << c.id;
    ExpectAsPlainWalk(c.id, c.xml);
  }
  // The hand-made document's figures, spelled out.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', SubTotal, Impuestos_Traslado_IVA, Impuestos_Traslado_IEPS, "
                   "Impuestos_Retencion_IVA, Impuestos_Retencion_ISR, COALESCE(Folio, 'NULL')) "
                   "FROM electronic_invoice WHERE Id = 'h40'"),
            "1000.123456|120.000040|26.500000|106.670000|100.000000|");
  // Descuento="x" is stored as 0, and the third Traslado, the Exento, has its base of 100 with
  // rate and amount 0. CONCAT_WS skips NULLs, so eight values in the answer also prove that these
  // columns hold real zeros.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Cantidad, ValorUnitario, Descuento, Impuestos_Retencion1_Porcentaje, "
                   "Impuestos_Traslado3_TipoFactor, Impuestos_Traslado3_Porcentaje, Impuestos_Traslado3_Importe, "
                   "Impuestos_Traslado3_Base) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'h40'"),
            "1.234567|810.000050|0.000000|0.106667|Exento|0.000000|0.000000|100.000000");
  // Running again gives the same values with new line ids.
  const std::string first_id = Scalar("SELECT Id FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'h40'");
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("h40"), "OK");
  // A second run removes the lines and inserts them anew, so line ids do not last from one
  // extraction to the next.
  EXPECT_NE(Scalar("SELECT Id FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'h40'"), first_id);
  ExpectAsPlainWalk("h40", kHandMade40);
}

// A value longer than the schema allows (an 11-digit ClaveProdServ, a
// 3.2 description of no bounded length) is stored cut to its column, and the
// answer says what was cut, which the row's status then shows.
TEST_F(Taxes, WhatIsCutToItsColumnIsNamed) {
  std::string xml = ReadFile(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/extract/fixtures/cfdi40-longest-texts.xml");
  // One digit group longer than the ten the column holds. The description in the same fixture
  // already has its full 1000 characters, so the answer must name the code alone.
  ReplaceAllText(xml, "ClaveProdServ=\"81112306\"", "ClaveProdServ=\"81112306123\"");
  Invoice("k40", xml, 70, "ECfdi40", "");
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("k40"),
            "Stored with texts cut to their columns: electronic_invoice_detail SAT_ClaveProdServ of row 1 (11 "
            "characters, 81112306123) cut to 10");
  // The cut keeps the front of the text: 81112306123 becomes 8111230612.
  EXPECT_EQ(Scalar("SELECT SAT_ClaveProdServ FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'k40'"),
            "8111230612");
  // Exactly as long as the column, so it is stored whole and not reported.
  EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(Description) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = "
                   "'k40'"),
            "1000");
}

// Real 4.0 concepts carry six-decimal amounts (a price of 500 with IVA
// included is 431.034483): kept as such, two lines add to 862.068966, which is
// the SubTotal 862.07 to the cent (with four decimals they made 862.0690).
TEST_F(Taxes, SixDecimalLineAmountsAddToTheSubTotal) {
  // The tax follows from the price: 431.034483 x 0.16 = 68.96551728, which is 68.965517 with six
  // decimals.
  const std::string line =
      R"(<cfdi:Concepto ClaveProdServ="01010101" Cantidad="1" ClaveUnidad="H87" Descripcion="Uno" )"
      R"(ValorUnitario="431.034483" Importe="431.034483" ObjetoImp="02"><cfdi:Impuestos><cfdi:Traslados>)"
      R"(<cfdi:Traslado Base="431.034483" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" )"
      R"(Importe="68.965517"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Concepto>)";
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" )"
      R"(Version="4.0" SubTotal="862.07" Total="1000.00" Moneda="MXN" TipoDeComprobante="I">)"
      R"(<cfdi:Emisor Rfc="AAA010101AAA"/><cfdi:Receptor Rfc="XAXX010101000"/><cfdi:Conceptos>)" +
      line + line +
      R"(</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosTrasladados="137.93"><cfdi:Traslados>)"
      R"(<cfdi:Traslado Base="862.068966" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" )"
      R"(Importe="137.931034"/></cfdi:Traslados></cfdi:Impuestos></cfdi:Comprobante>)";
  Invoice("s40", xml, 70, "ECfdi40", "");
  ASSERT_EQ(process_.CFDIs_Update_Taxes_40("s40"), "OK");
  // Two equal lines, so each sum is twice its value: 2 x 431.034483 = 862.068966 and 2 x 68.965517
  // = 137.931034. A column keeping fewer decimals would change these digits.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', SUM(Importe), SUM(ValorUnitario), SUM(Impuestos_Traslado1_Base), "
                   "SUM(Impuestos_Traslado1_Importe)) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = "
                   "'s40'"),
            "862.068966|862.068966|862.068966|137.931034");
  // 862.068966 rounds to 862.07, the stored SubTotal; the server answers 1 for a true comparison.
  EXPECT_EQ(Scalar("SELECT ROUND(SUM(Importe), 2) = (SELECT SubTotal FROM electronic_invoice WHERE Id = 's40') "
                   "FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 's40'"),
            "1");
  // The total is added up from the header's Traslado nodes, not read from
  // TotalImpuestosTrasladados, which says 137.93.
  EXPECT_EQ(Scalar("SELECT Impuestos_Traslado_IVA FROM electronic_invoice WHERE Id = 's40'"), "137.931034");
}

// The table of amount edges in the header and in a line: stored exactly,
// or refused by name before a statement that would quote the whole row.
TEST_F(Taxes, AmountsAreStoredExactlyOrRefusedByName) {
  // @S@ and @L@ mark the header amount and the line amount, so the same edge can be tried in one
  // place at a time.
  const std::string xml =
      R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" SubTotal="@S@" Folio="F1">)"
      R"(<cfdi:Conceptos><cfdi:Concepto Cantidad="1" Descripcion="Uno" ValorUnitario="1" Importe="@L@"/>)"
      R"(</cfdi:Conceptos></cfdi:Comprobante>)";
  int n = 0;
  for (const TAmountEdge& edge : kAmountEdges)
    for (const char* where : {"@S@", "@L@"}) {
      SCOPED_TRACE(std::string(edge.text) + " " + where);
      const std::string id = "a" + std::to_string(++n);
      // The edge goes into the place under test first. That marker is then gone, so the next
      // statement gives the plain 1 to the other place only.
      std::string text = StringReplaceAll(xml, where, std::string(edge.text));
      text = StringReplaceAll(StringReplaceAll(text, "@S@", "1"), "@L@", "1");
      Invoice(id, text, 70, "ECfdi40", "kept");
      // The one edge this test expects to be stored; the others must be refused. It shows that a
      // negative amount is kept with its sign in either place.
      if (edge.text == "-1234.56") {
        EXPECT_EQ(process_.CFDIs_Update_Taxes_40(id), "OK");
        EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', SubTotal, (SELECT Importe FROM electronic_invoice_detail WHERE "
                         "Electronic_Invoice_Id = '" + id + "')) FROM electronic_invoice WHERE Id = '" + id + "'"),
                  std::string(where) == "@S@" ? "-1234.560000|1.000000" : "1.000000|-1234.560000");
        continue;
      }
      try {
        process_.CFDIs_Update_Taxes_40(id);
        // Reached only when nothing was thrown. It records the failure without leaving the test,
        // so the row is still checked below.
        ADD_FAILURE() << "stored";
      } catch (const std::exception& refused) {
        // The refusal must name table and column of the place under test, unless the edge has no
        // exact value; then it quotes the amount's own text.
        const std::string column = std::string(where) == "@S@" ? "electronic_invoice.SubTotal" : "electronic_invoice_detail.Importe";
        // Six-decimal amounts are doubles here: the column's refusal shows the 15 digits a double holds.
        const std::string reason = edge.exact.empty() ? "amount out of range: " + std::string(edge.text)
                                                      : "amount out of range: 922337203685478 for " + column;
        EXPECT_NE(std::string(refused.what()).find(reason), std::string::npos) << refused.what();
        EXPECT_EQ(std::string(refused.what()).find("SQL:"), std::string::npos) << refused.what();
      }
      // The XML says Folio F1, yet the row keeps its old values. This also holds when just the
      // line's amount is bad, so the header is not written on its own.
      EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL')) FROM electronic_invoice WHERE Id = '" +
                       id + "'"),
                "kept|NULL");
    }
}

// An invoice that does not qualify gets an empty answer, neither "OK" nor an error, and both its
// header and its lines stay as they were.
TEST_F(Taxes, UnstampedOrOtherVersionWritesNothing) {
  struct Case {
    const char* id;
    int status;
    std::string xml;
    bool v40;
  };
  // Statuses 9 and 10 come with a document that is extracted at 70, so the status alone holds them
  // back. The two version cases have status 70 and well-formed XML, so there it is the version.
  const Case cases[] = {
      {"s9", 9, kHandMade40, true},          {"s10", 10, kHandMade40, true},
      {"v33in40", 70, As33(kHandMade40), true}, {"v40in33", 70, kHandMade40, false},
      {"broken", 70, "<cfdi:Comprobante Version=\"4.0\"", true}, {"empty", 75, "", true},
  };
  for (const Case& c : cases) {
    Invoice(c.id, c.xml, c.status, "ECfdi40", "kept");
    // A line from before, which must still be counted at the end: a run that writes nothing must
    // not remove anything either.
    Sql(std::string("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('l") + c.id + "', '" +
        c.id + "')");
    EXPECT_EQ(c.v40 ? process_.CFDIs_Update_Taxes_40(c.id) : process_.CFDIs_Update_Taxes_33(c.id), "") << c.id;
    EXPECT_EQ(Scalar(std::string("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL')) FROM electronic_invoice "
                                 "WHERE Id = '") + c.id + "'"),
              "kept|NULL")
        << c.id;
    EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = '") +
                     c.id + "'"),
              "1")
        << c.id;
  }
  // An unknown id is answered in the same way as an invoice that does not qualify.
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("missing"), "");
}

// Having no concepts is a valid result, unlike XML that cannot be read: the header is updated,
// both old lines go, and the tax totals become 0 because there is no Impuestos node.
TEST_F(Taxes, NoConceptsUpdatesTheHeaderAndDropsEveryLine) {
  const std::string xml =
      "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" SubTotal=\"5\" Folio=\"F1\"/>";
  Invoice("nc", xml);
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('a', 'nc'), ('b', 'nc')");
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("nc"), "OK");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', SubTotal, Folio, Impuestos_Traslado_IVA) FROM electronic_invoice "
                   "WHERE Id = 'nc'"),
            "5.000000|F1|0.000000");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'nc'"), "0");
}

TEST_F(Taxes, AFailureHalfWayLeavesTheOldValuesAndLines) {
  // A quantity beyond its column fails the insertion of the lines.
  std::string xml = kHandMade40;
  // 19 is the length of Cantidad="1.234567" with its quotes. The new quantity has 13 digits before
  // the decimal point.
  xml.replace(xml.find("Cantidad=\"1.234567\""), 19, "Cantidad=\"1234567890123\"");
  Invoice("half", xml, 70, "ECfdi40", "kept");
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('old', 'half')");
  // This failure leaves the method as an exception, not as an answer text.
  EXPECT_THROW(process_.CFDIs_Update_Taxes_40("half"), std::runtime_error);
  // The header in this document is fine, so its old values can only remain if header and lines are
  // stored together or not at all.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL')) FROM electronic_invoice "
                   "WHERE Id = 'half'"),
            "kept|NULL");
  // The answer is exactly "old": the earlier line was not lost, and none of the new ones stayed.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'half'"),
            "old");
}

// The server refuses the lines after the header and the old lines' removal
// went through: the unit is undone whole, and the answer is the failure.
TEST_F(Taxes, AFailureOnTheServerLeavesTheOldValuesAndLines) {
  Invoice("srv", kHandMade40, 70, "ECfdi40", "kept");
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('old', 'srv')");
  // Created after the old line is planted, since that line belongs to 'srv' as well and would be
  // refused. The condition leaves other invoices' lines alone.
  Sql("CREATE TRIGGER refuse_lines BEFORE INSERT ON electronic_invoice_detail FOR EACH ROW "
      "IF NEW.Electronic_Invoice_Id = 'srv' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'lines refused'; END IF");
  std::string failure;
  try {
    process_.CFDIs_Update_Taxes_40("srv");
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  // If nothing was thrown, failure is still empty and this check fails, so no separate check for
  // the exception is needed.
  EXPECT_NE(failure.find("lines refused"), std::string::npos) << failure;
  // The update of the header must be undone together with the removal of the old line.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL')) FROM electronic_invoice "
                   "WHERE Id = 'srv'"),
            "kept|NULL");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id) FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'srv'"),
            "old");
  // Nothing of the unit is left open to be committed by a later statement.
  if (InsideTransaction(session_)) {
    ADD_FAILURE() << "the failed unit's transaction is still open";
    // Needed before the DROP TRIGGER below: MySQL commits an open transaction implicitly on such a
    // statement, which would make the half-done unit permanent.
    session_.ExecuteQuery("ROLLBACK");
  }
  Sql("DROP TRIGGER refuse_lines");
  // The next invoice is worked on the same connection as ever.
  Invoice("srv2", kHandMade40);
  // Shows that the failed unit left the connection usable for a complete extraction.
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("srv2"), "OK");
}

TEST_F(Taxes, QuotesAndLongTextsStayInTheirOwnRowAndColumn) {
  std::string xml = kHandMade40;
  const std::string long_folio(60, 'F');
  // 9 is the length of Serie="A". The hand-made document has no Folio, so one is added beside it:
  // O'1 and 60 letters, 63 characters with an apostrophe near the front.
  xml.replace(xml.find("Serie=\"A\""), 9, "Serie=\"A\" Folio=\"O'1" + long_folio + "\" ");
  const std::string long_text(1200, 'd');
  // 16 is the length of "Cuatro traslados". The new text has 7 + 1200 = 1207 characters, the
  // number the answer must report.
  xml.replace(xml.find("Cuatro traslados"), 16, "Dama's " + long_text);
  Invoice("q1", xml);
  // Never extracted: it is the neighbour row that must come out unchanged.
  Invoice("q2", kHandMade40, 70, "ECfdi40", "other");
  // Longer than the schema allows: cut to the column, and said.
  EXPECT_EQ(process_.CFDIs_Update_Taxes_40("q1"),
            "Stored with texts cut to their columns: electronic_invoice Folio (63 characters, O'1FFFFFFFFFFFFFFFFF...) "
            "cut to 40; electronic_invoice_detail Description of row 1 (1207 characters, Dama's ddddddddddddd...) "
            "cut to 1000");
  // The first 40 characters are O'1 and 37 letters. The apostrophe is stored as plain text,
  // neither doubled nor dropped.
  EXPECT_EQ(Scalar("SELECT Folio FROM electronic_invoice WHERE Id = 'q1'"), ("O'1" + long_folio).substr(0, 40));
  EXPECT_EQ(Scalar("SELECT CONCAT(NoIdentificacion, '|', CHAR_LENGTH(Description), '|', LEFT(Description, 7)) "
                   "FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'q1'"),
            "SKU'1|1000|Dama's ");
  // Neither Folio nor SubTotal of the neighbour was touched, so the apostrophes in q1 did not
  // widen the update beyond its own row.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL')) FROM electronic_invoice "
                   "WHERE Id = 'q2'"),
            "other|NULL");
}

// CFD 2.2 / CFDI 3.2: tax names, the stored Folio, the identifier of a CFD.
constexpr const char* kCfd22 = R"(<?xml version="1.0" encoding="UTF-8"?>
<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" version="2.2" serie="A" folio="12" subTotal="300.5"
 total="348.58" noAprobacion="345" anoAprobacion="2010">
 <Emisor rfc="AAA010101AAA" nombre="Emisor"/>
 <Receptor rfc="XAXX010101000"/>
 <Conceptos>
  <Concepto cantidad="2" unidad="PZA" noIdentificacion="N'1" descripcion="Uno" valorUnitario="100" importe="200"/>
  <Concepto cantidad="1.5" unidad="KG" descripcion="Dos" valorUnitario="67" importe="100.5"/>
 </Conceptos>
 <Impuestos>
  <Retenciones>
   <Retencion impuesto="ISR" importe="10"/>
   <Retencion impuesto="IEPS" importe="5"/>
   <Retencion impuesto=" iva " importe="16"/>
  </Retenciones>
  <Traslados>
   <Traslado impuesto="iva" tasa="16" importe="48.08"/>
   <Traslado impuesto="IEPS" tasa="8" importe="3"/>
  </Traslados>
 </Impuestos>
</Comprobante>)";

// Makes the 3.2 twin of the 2.2 text. The elements stay without a prefix, and both the default
// namespace and the cfdi prefix are bound to the 3.x address.
std::string As32(std::string xml) {
  // Unprefixed 3.2 texts get the cfdi prefix on loading.
  const std::string ns = "xmlns=\"http://www.sat.gob.mx/cfd/2\"";
  xml.replace(xml.find(ns), ns.size(),
              "xmlns=\"http://www.sat.gob.mx/cfd/3\" xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"");
  // 13 is the length of version="2.2". The XML declaration says version="1.0", so the search finds
  // the root's attribute.
  xml.replace(xml.find("version=\"2.2\""), 13, "version=\"3.2\"");
  return xml;
}

TEST_F(Taxes, Cfd22AndCfdi32) {
  // Status 10 is accepted for this document, while the 4.0 method writes nothing at that status.
  // Serie and Number are stored in the row because the identifier of a CFD is built with them.
  Invoice("c22", kCfd22, 10, "ECfdi22", "", {{"Serie", "A"}, {"Number", int64_t{12}}});
  Invoice("c32", As32(kCfd22), 70, "ECfdi32", "KEPT", {{"UUID", "u-32"}});
  Sql("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('old', 'c22')");
  EXPECT_EQ(process_.CFDIs_Update_Taxes_32("c22"), "OK");
  EXPECT_EQ(process_.CFDIs_Update_Taxes_32("c32"), "OK");
  // MetodoPago goes through COALESCE because CONCAT_WS would drop a NULL without a trace; here it
  // must stay NULL.
  const char* header =
      "SELECT CONCAT_WS('|', Folio, SubTotal, Impuestos_Traslado_IVA, Impuestos_Traslado_IEPS, "
      "Impuestos_Retencion_IVA, Impuestos_Retencion_ISR, UUID, COALESCE(MetodoPago, 'NULL')) "
      "FROM electronic_invoice WHERE Id = ";
  // The identifier is |A|12|2010345|: series, number, then approval year 2010 joined to approval
  // number 345. Tax names match without regard to case or blanks, so "iva" gives 48.08 and " iva "
  // gives 16. The withheld IEPS of 5 goes into no total.
  EXPECT_EQ(Scalar(header + std::string("'c22'")),
            "12|300.500000|48.080000|3.000000|16.000000|10.000000||A|12|2010345||NULL");
  // A Folio and a UUID already stored are kept, although the XML has folio 12. The invoice above
  // had an empty Folio and ends with 12.
  EXPECT_EQ(Scalar(header + std::string("'c32'")), "KEPT|300.500000|48.080000|3.000000|16.000000|10.000000|u-32|NULL");
  // The planted line is gone and the two concepts are numbered from 1. The second has no
  // noIdentificacion, which is stored as an empty string, whereas Descuento and the tax slot stay
  // NULL.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Line, Cantidad, Unidad, COALESCE(NoIdentificacion, 'NULL'), "
                   "Description, ValorUnitario, Importe, COALESCE(Descuento, 'NULL'), "
                   "COALESCE(Impuestos_Traslado1_Clave, 'NULL')) ORDER BY Line SEPARATOR ' ') "
                   "FROM electronic_invoice_detail WHERE Electronic_Invoice_Id = 'c22'"),
            "1/2.000000/PZA/N'1/Uno/100.000000/200.000000/NULL/NULL "
            "2/1.500000/KG//Dos/67.000000/100.500000/NULL/NULL");
}

TEST_F(Taxes, Cfdi32TextThatDoesNotLoadWritesNothing) {
  struct Case {
    const char* id;
    std::string xml;
  };
  // A document of another version, one that is not well formed, and an empty one.
  const Case cases[] = {{"v33", As33(kHandMade40)}, {"bad", "<Comprobante version=\"3.2\""}, {"none", ""}};
  for (const Case& c : cases) {
    Invoice(c.id, c.xml, 70, "ECfdi32", "kept");
    Sql(std::string("INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id) VALUES ('l") + c.id + "', '" +
        c.id + "')");
    // Unlike the 3.3 and 4.0 methods, which answer such texts with an empty string, this one
    // returns an error text.
    EXPECT_TRUE(process_.CFDIs_Update_Taxes_32(c.id).starts_with("Error:")) << c.id;
    // Header and line count are read in one answer: Folio and SubTotal unchanged, and the planted
    // line still there.
    EXPECT_EQ(Scalar(std::string("SELECT CONCAT_WS('|', Folio, COALESCE(SubTotal, 'NULL'), (SELECT COUNT(*) FROM "
                                 "electronic_invoice_detail WHERE Electronic_Invoice_Id = '") +
                     c.id + "')) FROM electronic_invoice WHERE Id = '" + c.id + "'"),
              "kept|NULL|1")
        << c.id;
  }
  // A CFD 2.x without Number has no identifier: nothing is written.
  Invoice("nonumber", kCfd22, 70, "ECfdi22");
  // The XML itself carries folio 12, but that does not stand in for the missing Number of the row.
  EXPECT_TRUE(process_.CFDIs_Update_Taxes_32("nonumber").starts_with("Error:"));
  EXPECT_EQ(Scalar("SELECT COALESCE(SubTotal, 'NULL') FROM electronic_invoice WHERE Id = 'nonumber'"), "NULL");
}

}  // namespace
}  // namespace brulon::test
