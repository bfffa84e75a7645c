// The stamp rebuilt from a PAC answer: stripped from the stamped samples and
// inserted again, it comes back with the same attributes, first in
// "Complemento", and the document validates against the published schemas
// (structure only: the catalogue schema is a stand-in, see SchemaSet).

#include <gtest/gtest.h>

#include <map>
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

TEST_F(StampInsertion, NewComplementoGoesBeforeTheAddenda) {
  const Attributes stamp = {{"UUID", "6F35D3B5-3651-5370-BC2C-14CDBE384CD7"},
                            {"FechaTimbrado", "2025-02-19T08:37:30"},
                            {"RfcProvCertif", "CVD110412TF6"},
                            {"SelloCFD", "c2VsbG8="},
                            {"NoCertificadoSAT", "30001000000500003456"},
                            {"SelloSAT", "c2VsbG8="}};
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

TEST_F(StampInsertion, RetentionReceiptsGetAStampOne) {
  TPACRespuestaTimbrado answer;
  answer.TieneTimbre = true;
  answer.UUID = "1474B7D3-61FC-41C4-A8B8-3F22E1161BB4";
  answer.FechaTimbrado = "2022-01-13T14:20:00";
  answer.selloCFD = "c2VsbG8=";
  answer.noCertificadoSAT = "30001000000500003456";
  answer.selloSAT = "c2VsbG8=";
  const std::pair<std::string, std::string> dividendos{
      "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos", "esquemas/retencionpago/1/dividendos/dividendos.xsd"};
  struct Case {
    const char* file;
    std::string (*insert)(std::string_view, const TPACRespuestaTimbrado&);
    Schemas schemas;
  } cases[] = {
      {"cfdi/retenciones/retenciones20.xml", InsertaTimbreRetenciones20,
       {{"http://www.sat.gob.mx/esquemas/retencionpago/2", "esquemas/retencionpago/2/retencionpagov2.xsd"}, kTfd10,
        dividendos}},
      {"cfdi/retenciones/retenciones10.xml", InsertaTimbreRetenciones10,
       {{"http://www.sat.gob.mx/esquemas/retencionpago/1", "esquemas/retencionpago/1/retencionpagov1.xsd"}, kTfd10,
        dividendos}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stamped = c.insert(test::Fixture(c.file), answer);
    pugi::xml_document result;
    const Attributes stamp = StampOf(stamped, result);
    EXPECT_EQ(stamp.at("version"), "1.0");
    EXPECT_EQ(stamp.at("UUID"), answer.UUID);
    EXPECT_NE(stamped.find(" selloSAT=\"c2VsbG8=\" version=\"1.0\"/>"), std::string::npos);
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
