// The stamp rebuilt from a PAC answer: stripped from the stamped samples and
// inserted again, it comes back with the same attributes, first in
// "Complemento", and the document validates against the published schemas
// (structure only: the catalogue schema is a stand-in, see SchemaSet).

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"
#include "cfdi/xml/xml_errors.h"
#include "model_test_support.h"
#include "support/schema_set.h"

namespace brulon {
namespace {

using Attributes = std::map<std::string, std::string>;
using Schemas = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string> kTfd11{"http://www.sat.gob.mx/TimbreFiscalDigital",
                                                 "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"};
const std::pair<std::string, std::string> kTfd10{"http://www.sat.gob.mx/TimbreFiscalDigital",
                                                 "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigital.xsd"};

using StampInsertion = ::testing::Test;

std::string Serialise(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

pugi::xml_node FindLocal(pugi::xml_node node, const std::string& local) {
  for (pugi::xml_node child : node.children()) {
    std::string name = child.name();
    if (name.substr(name.find(':') + 1) == local) return child;
  }
  return {};
}

Attributes AttributesOf(pugi::xml_node node) {
  Attributes attributes;
  for (pugi::xml_attribute a : node.attributes()) attributes[a.name()] = a.value();
  return attributes;
}

// The answer a PAC that sends the stamp's fields gives for `stamp`.
TPACRespuestaTimbrado AnswerFor(const Attributes& stamp) {
  const auto get = [&](const char* name) {
    auto found = stamp.find(name);
    return found == stamp.end() ? std::string() : found->second;
  };
  TPACRespuestaTimbrado answer;
  answer.Codigo = "OK";
  answer.TieneTimbre = true;
  answer.TFDVersion = "1.0";  // not what the builder writes
  answer.UUID = get("UUID");
  answer.FechaTimbrado = get("FechaTimbrado");
  answer.RfcProvCertif = get("RfcProvCertif");
  answer.Leyenda = get("Leyenda");
  answer.selloCFD = get("SelloCFD");
  answer.noCertificadoSAT = get("NoCertificadoSAT");
  answer.selloSAT = get("SelloSAT");
  return answer;
}

// The stamped result's stamp, asserted to stand first in "Complemento".
Attributes StampOf(const std::string& stamped, pugi::xml_document& document) {
  EXPECT_TRUE(document.load_string(stamped.c_str())) << stamped;
  const pugi::xml_node complemento = FindLocal(document.document_element(), "Complemento");
  const pugi::xml_node first = complemento.first_child();
  EXPECT_STREQ(first.name(), "tfd:TimbreFiscalDigital");
  return AttributesOf(first);
}

TEST_F(StampInsertion, StrippedSamplesGetTheirStampBack) {
  const std::pair<const char*, Schemas> samples[] = {
      {"cfdi/cfdi40-valid.xml", {{"http://www.sat.gob.mx/cfd/4", "sitio_internet/cfd/4/cfdv40.xsd"}, kTfd11}},
      {"cfdi/cfdi33-valid.xml", {{"http://www.sat.gob.mx/cfd/3", "sitio_internet/cfd/3/cfdv33.xsd"}, kTfd11}},
  };
  for (const auto& [file, schemas] : samples) {
    SCOPED_TRACE(file);
    pugi::xml_document original;
    ASSERT_TRUE(original.load_string(test::Fixture(file).c_str()));
    pugi::xml_node complemento = FindLocal(original.document_element(), "Complemento");
    pugi::xml_node stamp = complemento.child("tfd:TimbreFiscalDigital");
    ASSERT_TRUE(stamp);
    const Attributes expected = AttributesOf(stamp);
    complemento.remove_child(stamp);
    const std::string sealed = Serialise(original);

    const std::string stamped = InsertaTimbreCfdi(sealed, AnswerFor(expected));
    pugi::xml_document result;
    EXPECT_EQ(StampOf(stamped, result), expected);
    EXPECT_EQ(stamped.find("<?xml"), std::string::npos);
    EXPECT_EQ(test::SchemaSet::Get().ValidateAgainstNamespaces(stamped, schemas), "");
  }
}

// A sealed 4.0 invoice without "Complemento", optionally with an Addenda.
std::string SealedWithout(bool addenda, bool prefixed) {
  pugi::xml_document document;
  document.load_string(test::Fixture("cfdi/cfdi40-valid.xml").c_str());
  pugi::xml_node root = document.document_element();
  root.remove_child(FindLocal(root, "Complemento"));
  if (addenda) {
    pugi::xml_node provider = root.append_child("cfdi:Addenda").append_child("addenda:Proveedor");
    provider.append_attribute("xmlns:addenda") = "urn:brulon:test:addenda";
    provider.append_attribute("Numero") = "7";
  }
  std::string text = Serialise(document);
  if (!prefixed) {
    ReplaceAllText(text, "xmlns:cfdi=", "xmlns=");
    ReplaceAllText(text, "<cfdi:", "<");
    ReplaceAllText(text, "</cfdi:", "</");
  }
  return text;
}

// The fields of a PAC's stamp.
const Attributes kStamp = {{"UUID", "6F35D3B5-3651-5370-BC2C-14CDBE384CD7"},
                           {"FechaTimbrado", "2025-02-19T08:37:30"},
                           {"RfcProvCertif", "CVD110412TF6"},
                           {"SelloCFD", "c2VsbG8="},
                           {"NoCertificadoSAT", "30001000000500003456"},
                           {"SelloSAT", "c2VsbG8="}};

TEST_F(StampInsertion, NewComplementoGoesBeforeTheAddenda) {
  const Attributes& stamp = kStamp;
  const Schemas schemas = {{"http://www.sat.gob.mx/cfd/4", "sitio_internet/cfd/4/cfdv40.xsd"},
                           kTfd11,
                           {"urn:brulon:test:addenda", BRULON_SOURCE_DIR "/tests/cfdi/model/fixtures/test_addenda.xsd"}};
  for (bool addenda : {false, true})
    for (bool prefixed : {true, false}) {
      SCOPED_TRACE(std::string(addenda ? "with" : "without") + " Addenda, " + (prefixed ? "" : "un") + "prefixed");
      const std::string stamped = InsertaTimbreCfdi(SealedWithout(addenda, prefixed), AnswerFor(stamp));
      pugi::xml_document result;
      ASSERT_TRUE(result.load_string(stamped.c_str())) << stamped;
      const pugi::xml_node last = result.document_element().last_child();
      EXPECT_EQ(FindLocal(last.parent(), "Complemento").next_sibling(), addenda ? last : pugi::xml_node());
      EXPECT_EQ(stamped.find("*complemento*"), std::string::npos);
      EXPECT_NE(stamped.find("<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                             "xsi:schemaLocation=\"http://www.sat.gob.mx/TimbreFiscalDigital "
                             "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/"
                             "TimbreFiscalDigitalv11.xsd\" Version=\"1.1\" UUID=\"6F35D3B5-"),
                std::string::npos);
      EXPECT_EQ(test::SchemaSet::Get().ValidateAgainstNamespaces(stamped, schemas), "");
    }
}

TEST_F(StampInsertion, StampAttributesInOrder) {
  TPACRespuestaTimbrado answer;
  answer.TieneTimbre = true;
  answer.TFDVersion = "1.0";
  answer.UUID = "U";
  answer.FechaTimbrado = "F";
  answer.RfcProvCertif = "R";
  answer.selloCFD = "S1";
  answer.noCertificadoSAT = "N";
  answer.selloSAT = "S2";
  const std::string no_legend = InsertaTimbreCfdi(SealedWithout(false, true), answer);
  EXPECT_NE(no_legend.find(" Version=\"1.1\" UUID=\"U\" FechaTimbrado=\"F\" RfcProvCertif=\"R\" SelloCFD=\"S1\" "
                           "NoCertificadoSAT=\"N\" SelloSAT=\"S2\"/>"),
            std::string::npos);
  answer.Leyenda = "L";
  EXPECT_NE(InsertaTimbreCfdi(SealedWithout(false, true), answer).find(" RfcProvCertif=\"R\" Leyenda=\"L\" SelloCFD="),
            std::string::npos);
}

TEST_F(StampInsertion, FailuresAreNeverAnEmptyStampedText) {
  TPACRespuestaTimbrado none;  // a new answer holds no stamp: nothing is stamped with it
  EXPECT_EQ(InsertaTimbreCfdi(test::Fixture("cfdi/cfdi40-valid.xml"), none), "");
  EXPECT_EQ(InsertaTimbreRetenciones20("not even xml", none), "");
  EXPECT_EQ(InsertaTimbreRetenciones10("", none), "");
  TPACRespuestaTimbrado stamp;
  stamp.TieneTimbre = true;
  stamp.UUID = "U";
  EXPECT_THROW(InsertaTimbreCfdi("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\"/>",
                                 stamp),
               EStampInsertError);
  EXPECT_THROW(InsertaTimbreCfdi("<Invoice/>", stamp), EStampInsertError);
  EXPECT_THROW(InsertaTimbreCfdi("<cfdi:Comprobante Version=\"4.0\"><", stamp), EDOMParseError);
  EXPECT_THROW(InsertaTimbreRetenciones10(test::Fixture("cfdi/retenciones/retenciones20.xml"), stamp),
               EIntfCastError);
}

// The tree's stamped text, or what it raised.
std::string TreeOrError(std::string_view text, const TPACRespuestaTimbrado& answer) {
  try {
    return InsertaTimbreCfdiTree(text, answer);
  } catch (const std::exception& error) {
    return std::string("raised: ") + error.what();
  }
}

// The text splice writes what the tree writes, for every text it takes; the
// texts it leaves are those where the tree writes something else or raises.
TEST_F(StampInsertion, TheTextSpliceWritesWhatTheTreeWrites) {
  const Attributes& stamp = kStamp;
  const TPACRespuestaTimbrado answer = AnswerFor(stamp);
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    ReplaceAllText(text, from, to);
    return text;
  };
  auto added = [](std::string text, std::string_view before, std::string_view piece) {
    const size_t at = text.find(before);
    return at == std::string::npos ? std::string() : text.insert(at, piece);
  };
  const std::string plain = SealedWithout(false, true);  // no Complemento, as a writer gives it
  const std::string addenda = SealedWithout(true, true);
  const std::string empty_complemento = added(plain, "</cfdi:Comprobante>", "<cfdi:Complemento/>");
  // The concepts three times: later tags repeat the attributes of earlier ones.
  auto concepts_repeated = [](std::string text) {
    const size_t first = text.find("<cfdi:Concepto ");
    const size_t end = text.find("</cfdi:Concepto>", first) + 16;
    const std::string one = text.substr(first, end - first);
    return text.insert(end, one + one);
  };
  const std::string repeated = concepts_repeated(plain);
  // `text` with the last `from` (in the last concept) replaced by `to`.
  auto last_replaced = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.rfind(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  std::string uncommented = test::Fixture("cfdi/cfdi33-valid.xml");
  uncommented.erase(uncommented.find("<!--"), uncommented.find("-->") + 4 - uncommented.find("<!--"));
  struct Case {
    std::string what, text;
    bool spliced;
  };
  std::vector<Case> cases = {
      {"a writer's text", plain, true},
      {"with an Addenda", addenda, true},
      {"an empty Complemento", empty_complemento, true},
      {"an open empty Complemento",
       replaced(empty_complemento, "<cfdi:Complemento/>", "<cfdi:Complemento>\n  </cfdi:Complemento>"), true},
      {"a Complemento after the Addenda", added(addenda, "</cfdi:Comprobante>", "<cfdi:Complemento/>"), true},
      {"a Complemento with a complement",
       added(plain, "</cfdi:Comprobante>", "<cfdi:Complemento><x:Otro xmlns:x=\"urn:x\" A=\"1\"/></cfdi:Complemento>"),
       true},
      {"blanks in and between tags", replaced(replaced(plain, "/>", " />"), "\" ", "\"\n     "), true},
      {"an empty element written open", replaced(plain, "RegimenFiscal=\"601\"/>", "RegimenFiscal=\"601\"></cfdi:Emisor>"),
       true},
      {"an empty element with blanks inside",
       replaced(plain, "RegimenFiscal=\"601\"/>", "RegimenFiscal=\"601\">\n  </cfdi:Emisor>"), true},
      {"blanks in an end tag", replaced(plain, "</cfdi:Conceptos>", "</cfdi:Conceptos  >"), true},
      {"entities and quotes in values",
       replaced(plain, "Nombre=\"ESCUELA KEMPER URGATE\"", "Nombre=\"O'Neil &amp; &quot;Hijos&quot; &lt;> \xC3\xB1\""),
       true},
      {"text in an Addenda",
       replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\">Nota &amp; \"m\xC3\xA1s\"\t'ok'\n &lt;&gt;</addenda:Proveedor>"), true},
      {"the stamped sample as published", test::Fixture("cfdi/cfdi40-valid.xml"), true},
      {"the 3.3 sample without its comment", uncommented, true},
      {"a declaration in lower case",
       replaced(plain, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"), true},
      {"CR LF between elements", replaced(plain, "/>", "/>\r\n"), true},
      {"a greater-than entity in text",
       replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\">a&gt;b</addenda:Proveedor>"), true},
      {"repeated concepts", repeated, true},
      {"repeated concepts with blanks between and in tags",
       concepts_repeated(replaced(replaced(plain, "><", ">\n  <"), "/>", " />")), true},
      {"a repeated tag with an attribute less", last_replaced(repeated, " TasaOCuota=\"0.160000\"", ""), true},
      {"a repeated tag with an attribute more",
       last_replaced(repeated, " TasaOCuota=\"0.160000\"", " TasaOCuota=\"0.160000\" Otro=\"1\""), true},
      {"a repeated tag with its attributes in another order",
       last_replaced(repeated, " Impuesto=\"002\" TipoFactor=\"Tasa\"", " TipoFactor=\"Tasa\" Impuesto=\"002\""), true},
      {"a repeated tag with blanks between its attributes",
       last_replaced(repeated, " Impuesto=\"002\"", "\n  Impuesto=\"002\""), true},
      {"a repeated tag with a blank before its end", last_replaced(repeated, "Importe=\"458.90\"/>", "Importe=\"458.90\" />"),
       true},
      {"a repeated tag with a longer name", last_replaced(repeated, " Impuesto=\"002\"", " Impuestos=\"002\""), true},
      {"a repeated tag with entities in a value",
       last_replaced(repeated, "Impuesto=\"002\"", "Impuesto=\"&amp;&lt;&quot;\xC3\xB1\""), true},
      // Left to the tree: the writer would write these otherwise, or the loader refuses them.
      {"a repeated tag with an attribute written twice",
       last_replaced(repeated, " TasaOCuota=\"0.160000\"", " TasaOCuota=\"0.160000\" Base=\"1\""), false},
      {"a repeated tag declaring a default namespace that is no URI",
       added(plain, "</cfdi:Comprobante>",
             "<cfdi:Complemento><Otro xmlns=\"urn:x\" A=\"1\"/><Otro xmlns=\"urn:x y\" A=\"1\"/></cfdi:Complemento>"),
       false},
      {"a repeated tag with a prefix no declaration binds",
       last_replaced(repeated, " TasaOCuota=\"0.160000\"", " TasaOCuota=\"0.160000\" x:a=\"1\""), false},
      {"a repeated tag with a name cut short", last_replaced(repeated, " Impuesto=\"002\"", " Impuest=\"002\""), true},
      {"a repeated tag with no blank before an attribute",
       last_replaced(repeated, "\" Impuesto=\"002\"", "\"Impuesto=\"002\""), false},
      {"a repeated tag with a value in single quotes", last_replaced(repeated, "Impuesto=\"002\"", "Impuesto='002'"), false},
      {"a repeated tag with a tab in a value", last_replaced(repeated, "Impuesto=\"002\"", "Impuesto=\"0\t2\""), false},
      {"a repeated end tag of a longer name", last_replaced(repeated, "</cfdi:Traslados>", "</cfdi:TrasladosX>"), false},
      {"a repeated end tag of a shorter name", last_replaced(repeated, "</cfdi:Traslados>", "</cfdi:Traslado>"), false},
      {"a comment", replaced(plain, "<cfdi:Receptor", "<!-- c --><cfdi:Receptor"), false},
      {"the 3.3 sample as published, a comment ahead", test::Fixture("cfdi/cfdi33-valid.xml"), false},
      {"a greater-than entity in a value", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"&gt;ESCUELA"), false},
      {"a CR in text", replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\">a\r\nb</addenda:Proveedor>"), false},
      {"CDATA", replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\"><![CDATA[x]]></addenda:Proveedor>"), false},
      {"a line break by reference", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"&#10;ESCUELA"), false},
      {"a tab in a value", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"\tESCUELA"), false},
      {"a value in single quotes", replaced(plain, "RegimenFiscal=\"601\"", "RegimenFiscal='601'"), false},
      {"an apostrophe entity", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"&apos;ESCUELA"), false},
      {"a quote entity in text", replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\">&quot;</addenda:Proveedor>"), false},
      {"a greater-than in text", replaced(addenda, "Numero=\"7\"/>", "Numero=\"7\">a>b</addenda:Proveedor>"), false},
      {"a Latin-1 declaration",
       replaced(plain, "<cfdi:Comprobante", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><cfdi:Comprobante"), false},
      {"no prefix", SealedWithout(false, false), false},
      {"the prefix declared again", replaced(plain, "<cfdi:Emisor ", "<cfdi:Emisor xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "),
       false},
      {"text beside the children", replaced(plain, "<cfdi:Receptor", "x<cfdi:Receptor"), false},
      {"a child the schema does not name", replaced(plain, "<cfdi:Receptor", "<cfdi:Otro/><cfdi:Receptor"), false},
      {"a byte that is no UTF-8", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"\xC3" "ESCUELA"), false},
      {"a character XML has not", replaced(plain, "Nombre=\"ESCUELA", "Nombre=\"\xEF\xBF\xBE"), false},
      {"an end tag of another name", replaced(plain, "</cfdi:Conceptos>", "</cfdi:Concepto>"), false},
      {"text after the element", plain + "x", false},
      {"an attribute written twice", replaced(plain, "RegimenFiscal=\"601\"", "RegimenFiscal=\"601\" RegimenFiscal=\"601\""),
       false},
      {"a prefix no declaration binds", replaced(plain, "RegimenFiscal=\"601\"", "RegimenFiscal=\"601\" x:a=\"1\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.text.empty());
    const std::optional<std::string> spliced = InsertaTimbreCfdiText(c.text, answer);
    EXPECT_EQ(spliced.has_value(), c.spliced);
    const std::string tree = TreeOrError(c.text, answer);
    if (spliced) {
      EXPECT_EQ(*spliced, tree);
    }
  }
  // Texts changed a byte at a time, mostly out of the form: whatever the
  // splice takes, it writes as the tree does.
  const std::string base = concepts_repeated(added(addenda, "</cfdi:Comprobante>", "<cfdi:Complemento/>"));
  const std::string_view bytes = "<>&\"' \t\r\n/=!?a:;#x\xC3\xA1\xFF";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  int spliced_count = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    for (int change = 0; change < 1 + static_cast<int>(next(2)); ++change) {
      const size_t at = next(static_cast<uint32_t>(text.size()));
      const char byte = bytes[next(static_cast<uint32_t>(bytes.size()))];
      if (next(2)) text[at] = byte;
      else text.insert(at, 1, byte);
    }
    std::optional<std::string> spliced;
    try {
      spliced = InsertaTimbreCfdiText(text, answer);
    } catch (const EStampInsertError&) {  // the version read off the text, as the tree reads it
      continue;
    }
    if (!spliced) continue;
    ++spliced_count;
    const std::string tree = TreeOrError(text, answer);
    ASSERT_EQ(*spliced, tree) << text;
  }
  EXPECT_GT(spliced_count, 300);  // the changes inside values and text
}

// Receipts 2.0 get the stamp 1.1 (as CFDI 3.3 and 4.0), receipts 1.0 the stamp 1.0.
TEST_F(StampInsertion, RetentionReceiptsGetTheStampOfTheirVersion) {
  TPACRespuestaTimbrado answer;
  answer.TieneTimbre = true;
  answer.UUID = "1474B7D3-61FC-41C4-A8B8-3F22E1161BB4";
  answer.FechaTimbrado = "2022-01-13T14:20:00";
  answer.RfcProvCertif = "SPR190613I52";
  answer.selloCFD = "c2VsbG8=";
  answer.noCertificadoSAT = "30001000000500003456";
  answer.selloSAT = "c2VsbG8=";
  const std::pair<std::string, std::string> dividendos{
      "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos", "esquemas/retencionpago/1/dividendos/dividendos.xsd"};
  struct Case {
    const char* file;
    std::string (*insert)(std::string_view, const TPACRespuestaTimbrado&);
    const char* version_attribute;
    const char* version;
    const char* ending;
    Schemas schemas;
  } cases[] = {
      {"cfdi/retenciones/retenciones20.xml", InsertaTimbreRetenciones20, "Version", "1.1",
       " NoCertificadoSAT=\"30001000000500003456\" SelloSAT=\"c2VsbG8=\"/>",
       {{"http://www.sat.gob.mx/esquemas/retencionpago/2", "esquemas/retencionpago/2/retencionpagov2.xsd"}, kTfd11,
        dividendos}},
      {"cfdi/retenciones/retenciones10.xml", InsertaTimbreRetenciones10, "version", "1.0",
       " selloSAT=\"c2VsbG8=\" version=\"1.0\"/>",
       {{"http://www.sat.gob.mx/esquemas/retencionpago/1", "esquemas/retencionpago/1/retencionpagov1.xsd"}, kTfd10,
        dividendos}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stamped = c.insert(test::Fixture(c.file), answer);
    pugi::xml_document result;
    const Attributes stamp = StampOf(stamped, result);
    EXPECT_EQ(stamp.at(c.version_attribute), c.version);
    EXPECT_EQ(stamp.at("UUID"), answer.UUID);
    EXPECT_NE(stamped.find(c.ending), std::string::npos);
    EXPECT_EQ(test::SchemaSet::Get().ValidateAgainstNamespaces(stamped, c.schemas), "");
  }
  // A receipt written without prefixes is stamped as well.
  std::string bare = test::Fixture("cfdi/retenciones/retenciones20.xml");
  ReplaceAllText(bare, "xmlns:retenciones=", "xmlns=");
  ReplaceAllText(bare, "<retenciones:", "<");
  ReplaceAllText(bare, "</retenciones:", "</");
  const std::string stamped = InsertaTimbreRetenciones20(bare, answer);
  pugi::xml_document result;
  EXPECT_EQ(StampOf(stamped, result).at("UUID"), answer.UUID);
  EXPECT_EQ(stamped.find("*timbreFiscalDigital*"), std::string::npos);
}

}  // namespace
}  // namespace brulon
