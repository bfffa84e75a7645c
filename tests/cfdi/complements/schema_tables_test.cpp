// Each complement table against the tax authority's schema: names, order,
// nesting, single or repeated.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "complement_modules.h"
#include "support/binding_schema_check.h"

namespace brulon {
namespace {

TEST(ComplementTables, MatchTheOfficialSchemas) {
  const std::string cfd = std::string(BRULON_FIXTURES_DIR) + "/sat-xml/sitio_internet/cfd/";
  for (const test::ComplementModule& m : test::ComplementModules()) {
    SCOPED_TRACE(m.name);
    test::BindingSchema schema(cfd + m.xsd);
    pugi::xml_node root = schema.TopElement(m.root);
    ASSERT_TRUE(root);
    test::CheckBindingClass(schema, *m.root_class, root, m.root, {}, true);
  }
}

}  // namespace
}  // namespace brulon
