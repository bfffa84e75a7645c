// Each binding table against the tax authority's schema: every element and
// attribute of the binding exists under the same parent, every one of the
// schema is bound, collections are what the schema makes collections, and
// lists bind only elements that may repeat.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "support/binding_schema_check.h"

namespace brulon {
namespace {

TEST(BindingTables, MatchTheOfficialSchemas) {
  const std::string cfd = std::string(BRULON_FIXTURES_DIR) + "/sat-xml/sitio_internet/cfd/";
  struct Case {
    std::string xsd;
    const TXMLBindingClass& root;
    std::string namespace_uri;
    std::set<std::string> not_in_schema;
  } cases[] = {
      {cfd + "4/cfdv40.xsd", cfdv40::TXMLComprobante::kClass, cfdv40::kNamespace, {}},
      // The 3.3 schema lets "Complemento" repeat; the binding reaches the first one.
      {cfd + "3/cfdv33.xsd", cfdv33::TXMLComprobante::kClass, cfdv33::kNamespace, {"Comprobante/Complemento*"}},
      {cfd + "2/cfdv22.xsd", cfdv22_32::TXMLComprobante::kClass, cfdv22_32::kNamespace22, {}},
      // One set of classes serves 2.2 and 3.2: the approval attributes are 2.2's only.
      {cfd + "3/cfdv32.xsd",
       cfdv22_32::TXMLComprobante::kClass,
       cfdv22_32::kNamespace32,
       {"Comprobante@noAprobacion", "Comprobante@anoAprobacion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xsd);
    test::BindingSchema schema(c.xsd);
    EXPECT_EQ(schema.TargetNamespace(), c.namespace_uri);
    pugi::xml_node root = schema.TopElement("Comprobante");
    ASSERT_TRUE(root);
    test::CheckBindingClass(schema, c.root, root, "Comprobante", c.not_in_schema);
  }
}

}  // namespace
}  // namespace brulon
