// The hand-made fixtures of data/ (<module>_full.xml using every element,
// <module>_min.xml the least a document holds, and <module>_<variant>.xml
// where a schema choice keeps one document from holding every element)
// validate against their schemas with xmllint and read back through their
// bindings as a plain walk reads them. Schemas that import the catalogue
// catCFDI.xsd get its stand-in (see SchemaSet): those checks cover structure
// only.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "plain_walk.h"
#include "support/schema_set.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

// Calls `check` with each fixture of data/, its module and its text.
void ForEachFixture(const std::function<void(const test::ComplementModule&, std::string)>& check) {
  const fs::path data = fs::path(BRULON_SOURCE_DIR) / "tests/cfdi/complements/data";
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    check(test::FindComplementModule(stem.substr(0, stem.rfind('_'))), test::ReadFile(entry.path()));
    ++fixtures;
  }
  EXPECT_GT(fixtures, 0);
}

std::string Validate(const test::ComplementModule& module, const std::string& xml) {
  return test::SchemaSet::Get().Validate(xml, "sitio_internet/cfd/" + std::string(module.xsd));
}

TEST(ComplementFixtures, ValidateAndReadBackAsAPlainWalkDoes) {
  ForEachFixture([](const test::ComplementModule& module, std::string xml) {
    EXPECT_EQ(Validate(module, xml), "");
    EXPECT_EQ(test::CompareWithPlainWalk(module, xml), "");
  });
}

// Some real CFDIs declare a complement's prefix only on the Comprobante
// (nomina12 among them). The Complemento's text, parsed on its own, and then
// its complement's text, parsed on its own, still bind the complement through
// its root function, read as the plain walk reads them and validate.
TEST(ComplementFixtures, PrefixesDeclaredOnlyOnTheCfdiRootBindFromTheComplementosTextAlone) {
  ForEachFixture([](const test::ComplementModule& module, std::string complement) {
    // From the root element on: a leading comment would stand before it in Complemento.
    size_t root = complement.find('<');
    while (complement.compare(root, 4, "<!--") == 0) root = complement.find('<', complement.find("-->", root));
    complement.erase(0, root);
    // The fixture's root declares its prefix: the declaration moves to the Comprobante.
    const size_t start = complement.find(" xmlns:");
    ASSERT_LT(start, complement.find('>'));
    const size_t value = complement.find('"', start) + 1;
    const size_t end = complement.find('"', value) + 1;
    const std::string declaration = complement.substr(start, end - start);
    const std::string uri = complement.substr(value, end - 1 - value);
    complement.erase(start, end - start);
    TXMLDocument cfdi;
    cfdi.LoadFromXML(R"(<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4")" + declaration +
                     R"( Version="4.0"><cfdi:Emisor Rfc="EKU9003173C9"/><cfdi:Complemento>)" + complement +
                     "</cfdi:Complemento></cfdi:Comprobante>");

    TXMLDocument complemento;
    complemento.LoadFromXML(cfdi.DocumentElement().ChildNodes().FindNode("Complemento").XML());
    const TXMLNode inner = complemento.DocumentElement().ChildNodes()[0];
    EXPECT_EQ(inner.NamespaceURI(), uri);
    const std::string text = inner.XML();
    TXMLDocument alone;
    alone.LoadFromXML(text);
    const TXMLNode bound = module.bind(alone);
    EXPECT_TRUE(bound.Supports(*module.root_class));
    EXPECT_EQ(bound.NamespaceURI(), uri);
    EXPECT_EQ(test::CompareWithPlainWalk(module, text), "");
    EXPECT_EQ(Validate(module, text), "");
  });
}

}  // namespace
}  // namespace brulon
