// The payments samples read back through their bindings, whether the
// complement declares its namespace itself or the CFDI root declared it
// (the complement text is then taken out without any declaration).

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "cfdi/xml/xml_errors.h"
#include "plain_walk.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

std::string NodeText(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

pugi::xml_node FindPagos(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    if (name.size() >= 6 && name.substr(name.size() - 6) == ":Pagos") return c;
    if (pugi::xml_node found = FindPagos(c)) return found;
  }
  return {};
}

void CheckSamples(const char* folder, const char* module, const char* prefix, const char* uri) {
  const fs::path dir = fs::path(BRULON_FIXTURES_DIR) / "cfdi" / folder;
  int samples = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    pugi::xml_document cfdi;
    ASSERT_TRUE(cfdi.load_file(entry.path().c_str()));
    pugi::xml_node pagos = FindPagos(cfdi);
    if (!pagos || std::string_view(pagos.name()).substr(0, std::string_view(prefix).size()) != prefix) continue;
    ++samples;
    const std::string declaration = std::string("xmlns:") + prefix;
    pagos.remove_attribute(declaration.c_str());
    const std::string on_root = NodeText(pagos);
    pagos.prepend_attribute(declaration.c_str()).set_value(uri);
    const std::string on_complement = NodeText(pagos);
    const auto& m = test::FindComplementModule(module);
    EXPECT_EQ(test::CompareWithPlainWalk(m, on_complement), "") << "declared on the complement";
    // Declared on the CFDI root only, the complement's text alone binds no prefix.
    TXMLDocument alone;
    EXPECT_THROW(alone.LoadFromXML(on_root), EDOMParseError);
  }
  EXPECT_GT(samples, 0);
}

TEST(PaymentsSamples, ReadBackInBothNamespaceStyles) {
  CheckSamples("pagos10", "pagos10", "pago10", "http://www.sat.gob.mx/Pagos");
  CheckSamples("pagos20", "pagos20", "pago20", "http://www.sat.gob.mx/Pagos20");
}

}  // namespace
}  // namespace brulon
