// The hand-made fixtures of data/ (<module>_full.xml using every element,
// <module>_min.xml the least a document holds, and <module>_<variant>.xml
// where a schema choice keeps one document from holding every element)
// validate against their schemas with xmllint and read back through their
// bindings as a plain walk reads them. Schemas that import the catalogue
// catCFDI.xsd get its stand-in (see SchemaSet): those checks cover structure
// only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plain_walk.h"
#include "support/schema_set.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

TEST(ComplementFixtures, ValidateAndReadBackAsAPlainWalkDoes) {
  const fs::path data = fs::path(BRULON_SOURCE_DIR) / "tests/cfdi/complements/data";
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    const auto& module = test::FindComplementModule(stem.substr(0, stem.rfind('_')));
    const std::string xml = test::ReadFile(entry.path());
    EXPECT_EQ(test::SchemaSet::Get().Validate(xml, "sitio_internet/cfd/" + std::string(module.xsd)), "");
    EXPECT_EQ(test::CompareWithPlainWalk(module, xml), "");
    ++fixtures;
  }
  EXPECT_GT(fixtures, 0);
}

}  // namespace
}  // namespace brulon
