// Version, kind, UUID and file name of the public samples, checked against a
// parse of the same text; and the failure answers for other texts.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <cstring>
#include <sstream>
#include <string>

#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/xml/xml_errors.h"
#include "model_test_support.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

std::string LocalName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// The stamp's UUID by a walk of the parsed tree.
std::string StampUUID(pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (LocalName(child.name()) == "TimbreFiscalDigital") return child.attribute("UUID").value();
    if (std::string uuid = StampUUID(child); !uuid.empty()) return uuid;
  }
  return {};
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The authority's attribute names of a CFDI version: 3.2 and earlier write
// them in lower camel case and name the kind by a word.
struct VersionNames {
  const char* serie;
  const char* folio;
  const char* rfc;
  const char* kind;
};
VersionNames NamesOf(const std::string& version) {
  if (version == "3.3" || version == "4.0") return {"Serie", "Folio", "Rfc", "TipoDeComprobante"};
  return {"serie", "folio", "rfc", "tipoDeComprobante"};
}
std::string KindLetter(const std::string& version, const std::string& kind) {
  if (version == "3.3" || version == "4.0") return kind;
  if (kind == "ingreso") return "I";
  if (kind == "egreso") return "E";
  if (kind == "traslado") return "T";
  return "unknown kind " + kind;
}

// Version, kind, UUID and file name of one CFDI or retention receipt, as a
// parse of the same text reads them.
void ExpectAgreesWithAParse(const std::string& xml) {
  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(xml.c_str()));
  const pugi::xml_node root = parsed.document_element();
  const std::string uuid = StampUUID(root);
  const std::string last12 = uuid.size() > 24 ? uuid.substr(24) : "";
  if (LocalName(root.name()) == "Retenciones") {
    EXPECT_EQ(CfdiXmlVersion(xml), "");
    EXPECT_EQ(CfdiXmlKind(xml), "R");
    const bool v2 = std::string(root.attribute("Version").value()) == "2.0";
    const std::string emisor = root.child("retenciones:Emisor").attribute(v2 ? "RfcE" : "RFCEmisor").value();
    const pugi::xml_node nacional = root.child("retenciones:Receptor").child("retenciones:Nacional");
    const std::string receptor = nacional.attribute(v2 ? "RfcR" : "RFCRecep").value();
    EXPECT_EQ(CfdiXmlFileName(xml, "", ""), Upper(emisor + "-" + receptor + "-" + last12));
    return;
  }
  ASSERT_EQ(LocalName(root.name()), "Comprobante");
  const std::string version =
      root.attribute("Version") ? root.attribute("Version").value() : root.attribute("version").value();
  const VersionNames names = NamesOf(version);
  EXPECT_EQ(CfdiXmlVersion(xml), version);
  EXPECT_EQ(CfdiXmlKind(xml), KindLetter(version, root.attribute(names.kind).value()));
  if (version == "4.0") {
    TCfdi40 cfdi;
    EXPECT_TRUE(cfdi.LoadFromString(xml));
    EXPECT_EQ(cfdi.UUID, uuid);
    EXPECT_EQ(cfdi.Datos().Get_Emisor().Get_Rfc(), root.child("cfdi:Emisor").attribute("Rfc").value());
  } else if (version == "3.3") {
    TCfdi33 cfdi;
    EXPECT_TRUE(cfdi.LoadFromString(xml));
    EXPECT_EQ(cfdi.UUID, uuid);
  } else if (version == "3.2") {
    TCfdi32 cfdi;
    EXPECT_TRUE(cfdi.LoadFromString(xml));
    EXPECT_EQ(cfdi.UUID, uuid);
  }
  EXPECT_EQ(CfdiXmlFileName(xml, "", ""),
            Upper(std::string(root.attribute(names.serie).value()) + root.attribute(names.folio).value() + "-" +
                  root.child("cfdi:Emisor").attribute(names.rfc).value() + "-" +
                  root.child("cfdi:Receptor").attribute(names.rfc).value() + "-" + last12));
}

// The sample written again with every attribute in single quotes, and then
// with blanks around each "=": well-formed XML that every parser reads alike.
std::string SingleQuoted(const std::string& xml) {
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_string(xml.c_str()));
  std::ostringstream out;
  parsed.save(out, "", pugi::format_raw | pugi::format_attribute_single_quote | pugi::format_no_declaration);
  return out.str();
}

std::string Spaced(std::string xml) {
  ReplaceAllText(xml, "='", " = '");  // values hold no bare "'" once written by SingleQuoted
  return xml;
}

TEST(CfdiClassification, PublicSamplesAgreeWithAParse) {
  for (const std::string& file : test::SampleFiles()) {
    SCOPED_TRACE(file);
    const std::string xml = test::Fixture("cfdi/" + file);
    ExpectAgreesWithAParse(xml);
    ExpectAgreesWithAParse(SingleQuoted(xml));
    ExpectAgreesWithAParse(Spaced(SingleQuoted(xml)));
  }
}

// The smallest CFDI of each way XML may write the attributes that decide
// its kind, and texts that name another document's markers inside.
TEST(CfdiClassification, TheDocumentElementDecidesAsAParserReadsIt) {
  const std::string quoted =
      test::ReadFile(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/model/fixtures/cfdi40-single-quoted-version.xml");
  EXPECT_EQ(CfdiXmlVersion(quoted), "4.0");
  EXPECT_EQ(CfdiXmlKind(quoted), "I");
  TCfdi40 cfdi;
  EXPECT_TRUE(cfdi.LoadFromString(quoted));
  EXPECT_EQ(cfdi.Datos().Get_Emisor().Get_Rfc(), "EKU9003173C9");
  const std::string ns = "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"";
  struct Case {
    std::string xml;
    const char* version;
    const char* kind;
  } cases[] = {
      {"<cfdi:Comprobante " + ns + " Version='4.0' TipoDeComprobante='E'/>", "4.0", "E"},
      {"<cfdi:Comprobante " + ns + " Version= \"4.0\" TipoDeComprobante =\"P\"/>", "4.0", "P"},
      {"<cfdi:Comprobante " + ns + "\n  Version\t=\n'4.0'\n  TipoDeComprobante='I'>x</cfdi:Comprobante>", "4.0", "I"},
      {"<cfdi:Comprobante " + ns + " Serie='a\" Version=\"9\"' Version=\"4.0\"/>", "4.0", "@NOTFOUND@"},
      {"<cfdi:Comprobante " + ns + " Serie=\"a>b\" Version=\"4.0\" TipoDeComprobante=\"T\"/>", "4.0", "T"},
      {"<cfdi:Comprobante " + ns + " Version=\"&#52;.0\"/>", "4.0", "@NOTFOUND@"},
      {"<?xml version='1.0'?><!-- Version=\"3.3\" --><!DOCTYPE c [<!ENTITY e \"x\">]>\n<cfdi:Comprobante " + ns +
           " Version='4.0'/>",
       "4.0", "@NOTFOUND@"},
      // A CFDI whose Addenda names a retention receipt is no receipt.
      {"<cfdi:Comprobante " + ns + " Version='4.0' TipoDeComprobante='I'><cfdi:Addenda><retenciones:Retenciones "
       "xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\"/></cfdi:Addenda></cfdi:Comprobante>",
       "4.0", "I"},
      {"<retenciones:Retenciones xmlns:retenciones='http://www.sat.gob.mx/esquemas/retencionpago/2' Version='2.0'/>",
       "", "R"},
      {"<Envelope><cfdi:Comprobante " + ns + " Version=\"4.0\"/></Envelope>", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CfdiXmlVersion(c.xml), c.version) << c.xml;
    EXPECT_EQ(CfdiXmlKind(c.xml), c.kind) << c.xml;
  }
}

// Stored CFDIs include 3.2 ones, with their lower-case names and kind words.
TEST(CfdiClassification, Cfdi32AgreesWithAParseOfItsOwnNames) {
  const std::string start =
      R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" version="3.2" fecha="2016-03-05T10:00:00" )";
  const std::string rest =
      R"(><cfdi:Emisor rfc="EKU9003173C9" nombre="E"/><cfdi:Receptor rfc="XAXX010101000"/><cfdi:Complemento>)"
      R"(<tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" version="1.0" )"
      R"(UUID="6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B"/></cfdi:Complemento></cfdi:Comprobante>)";
  for (const char* attributes : {R"(serie="T" folio="102" tipoDeComprobante="ingreso")",
                                 R"(folio="7" tipoDeComprobante="egreso")", R"(tipoDeComprobante="traslado")"}) {
    SCOPED_TRACE(attributes);
    ExpectAgreesWithAParse(start + attributes + rest);
  }
}

TEST(CfdiClassification, VersionAndKindOfOtherTexts) {
  const std::string ns = "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"";
  struct Case {
    std::string xml;
    const char* version;
    const char* kind;
  } cases[] = {
      {"", "", ""},
      {"not xml at all", "", ""},
      {"<Invoice Version=\"4.0\"/>", "", ""},
      {"<cfdi:Comprobante " + ns + " Version=\"4.0\"", "", ""},  // truncated: no document element
      {"<cfdi:Comprobante " + ns + " Fecha=\"x\"/>", "@NotFound@", "@NOTFOUND@"},
      {"<cfdi:Comprobante " + ns + "\nversion=\"3.2\" tipoDeComprobante=\"ingreso\"/>", "3.2", "I"},
      {"<cfdi:Comprobante " + ns + "\r\nversion=\"3.2\"\ttipoDeComprobante=\"Egreso\"/>", "3.2", "E"},
      {"<cfdi:Comprobante " + ns + "\tversion=\"3.2\" tipoDeComprobante=\"TRASLADO\"/>", "3.2", "T"},
      {"<cfdi:Comprobante " + ns + " Version=\"4.0\" TipoDeComprobante=\"n\"/>", "4.0", "N"},
      {"<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" version=\"2.2\" tipoDeComprobante=\"ingreso\"/>",
       "2.2", "I"},
      {"<retenciones:Retenciones Version=\"2.0\"/>", "", "R"},
      {"<Retenciones xmlns=\"http://www.sat.gob.mx/esquemas/retencionpago/1\" Version=\"1.0\"/>", "", "R"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CfdiXmlVersion(c.xml), c.version) << c.xml;
    EXPECT_EQ(CfdiXmlKind(c.xml), c.kind) << c.xml;
  }
}

// Only the document element is read: what follows it changes nothing.
TEST(CfdiClassification, TextAfterTheDocumentElementChangesNothing) {
  const std::string ns = " xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"";
  const std::string cases[] = {
      "<CFDI:COMPROBANTE" + ns + " VERSION=\"4.0\" TIPODECOMPROBANTE=\"Ingreso\"/>",
      "<cfdi:Comprobante" + ns + "\tVersion=\"X.y\"\nTipoDeComprobante=\"p\"/>",
      "<cfdi:Comprobante" + ns + "&#x9;Version=\"4.0\"&#x9;TipoDeComprobante=\"E\"/>",
      "<cfdi:Comprobante" + ns + " Version=\"4.0\" ;Version=\"1\" SubVersion=\"2\"/>",
      "<cfdi:Comprobante" + ns + " Version=\"4&#x9;0\" TipoDeComprobante=\"I\"/>",
      "<cfdi:Comprobante" + ns + " Fecha=\"x\"/><retenciones:Retenciones/>",
      "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" version=\"2.2\"/>",
      "<cfdi:Comprobante" + ns + " Version=\"4.0\"",
      "<r:Retenciones xmlns:r=\"HTTP://WWW.SAT.GOB.MX/ESQUEMAS/RETENCIONPAGO/2\"/>",
      "<a:b xmlns:a=\"urn:x\"/>",
  };
  for (const std::string& xml : cases) {
    const std::string copy = xml + " |";
    EXPECT_EQ(CfdiXmlVersion(xml), CfdiXmlVersion(copy)) << xml;
    EXPECT_EQ(CfdiXmlKind(xml), CfdiXmlKind(copy)) << xml;
  }
  EXPECT_EQ(CfdiXmlVersion(cases[1]), "x.y");
  EXPECT_EQ(CfdiXmlVersion(cases[4]), "4 0");
  EXPECT_EQ(CfdiXmlKind(cases[5]), "@NOTFOUND@");  // the document element decides, not a later one
}

const char* kInvoice =
    "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" Serie=\"A/b\" "
    "Folio=\"123\" Fecha=\"2025-02-19T%s\">"
    "<cfdi:Emisor Rfc=\"eku9003173c9\"/><cfdi:Receptor Rfc=\"XAXX010101000\"/>"
    "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
    "UUID=\"6F35D3B5-3651-5370-BC2C-14CDBE384CD7\"/></cfdi:Complemento></cfdi:Comprobante>";

std::string Invoice(const char* time) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, kInvoice, time);
  return buffer;
}

TEST(CfdiClassification, FileNamePatterns) {
  const std::string ini = "[Comprobante]\r\ntipo=Factura\r\nFolioInterno=42\r\nSuReferencia=a/b\r\n";
  struct Case {
    const char* time;
    const char* pattern;
    const char* name;
  } cases[] = {
      {"08:32:29", "", "A-B123-EKU9003173C9-XAXX010101000-14CDBE384CD7"},
      {"08:32:29", "*fecha*_*fechahora*", "2025-02-19_20250219"},
      {"00:30:00", "*fechahora12hr*", "20250219003000 a.m."},
      {"12:05:00", "*fechahora12hr*", "20250219120500 p.m."},
      {"18:40:09", "*fechahora12hr*", "20250219064009 p.m."},
      {"08:32:29", "*folio8*|*tipo*|*foliointerno*|*foliointerno8*|*sureferencia*|*ordenadopor*",
       "00000123|Factura|42|00000042|a/b|"},
      {"08:32:29", "*SERIE*-*serie*", "*SERIE*-A-B"},  // placeholders are exact in case
  };
  for (const Case& c : cases) EXPECT_EQ(CfdiXmlFileName(Invoice(c.time), ini, c.pattern), c.name) << c.pattern;
}

TEST(CfdiClassification, FileNameFailures) {
  EXPECT_EQ(CfdiXmlFileName("<Invoice/>", "", ""), "NombreArchivo");
  EXPECT_EQ(CfdiXmlFileName("", "", ""), "NombreArchivo");
  // Without a series the name begins with the folio; without a date there is no name.
  std::string no_series = Invoice("08:32:29");
  no_series.replace(no_series.find(" Serie=\"A/b\""), 12, "");
  EXPECT_EQ(CfdiXmlFileName(no_series, "", ""), "123-EKU9003173C9-XAXX010101000-14CDBE384CD7");
  EXPECT_THROW(CfdiXmlFileName(Invoice("25:00:00"), "", ""), EConvertError);
  EXPECT_THROW(CfdiXmlFileName(Invoice("08:xx:00"), "", ""), EConvertError);
  std::string no_date = Invoice("08:32:29");
  no_date.replace(no_date.find(" Fecha="), 28, "");
  EXPECT_THROW(CfdiXmlFileName(no_date, "", ""), EConvertError);
}

TEST(CfdiClassification, RetentionTwoFileNameTakesItsOwnRfcNames) {
  const std::string xml =
      "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
      "Version=\"2.0\" FechaExp=\"2022-01-13T14:15:16\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/>"
      "<retenciones:Receptor NacionalidadR=\"Nacional\"><retenciones:Nacional RfcR=\"XAXX010101000\"/>"
      "</retenciones:Receptor></retenciones:Retenciones>";
  EXPECT_EQ(CfdiXmlFileName(xml, "", ""), "EKU9003173C9-XAXX010101000-");
  EXPECT_EQ(CfdiXmlFileName(xml, "", "*fecha*"), "2022-01-13");
}

}  // namespace
}  // namespace brulon
