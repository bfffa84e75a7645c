// The hand-made fixtures of data/ (<module>_full.xml using every element,
// <module>_min.xml the least a document holds, and <module>_<variant>.xml
// where a schema choice keeps one document from holding every element)
// validate against their schemas with xmllint and read back through their
// bindings as a plain walk reads them. Schemas that import the catalogue
// catCFDI.xsd, too large for the fixtures, get a stand-in that declares each
// catalogue type they name as a plain string: those checks cover structure
// only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "plain_walk.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

// A copy of the schema tree with the catalogue stand-in, made once.
const fs::path& SchemaCopy() {
  static test::TempFolder folder;
  static const fs::path root = [] {
    const fs::path from = fs::path(BRULON_FIXTURES_DIR) / "sat-xml/sitio_internet/cfd";
    const fs::path to = folder.Path() / "cfd";
    std::set<std::string> types;
    for (const test::ComplementModule& m : test::ComplementModules()) {
      const std::string text = test::ReadFile(from / m.xsd);
      for (size_t at = text.find("catCFDI:c_"); at != std::string::npos; at = text.find("catCFDI:c_", at + 1)) {
        const size_t begin = at + 8;
        // The name also turns up in documentation text, followed by punctuation.
        const size_t end = text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", begin);
        types.insert(text.substr(begin, end - begin));
      }
    }
    fs::copy(from, to, fs::copy_options::recursive);
    std::string stand_in =
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "targetNamespace=\"http://www.sat.gob.mx/sitio_internet/cfd/catalogos\">\n";
    for (const std::string& type : types)
      stand_in += "<xs:simpleType name=\"" + type + "\"><xs:restriction base=\"xs:string\"/></xs:simpleType>\n";
    std::ofstream(to / "catalogos/catCFDI.xsd") << stand_in << "</xs:schema>\n";
    return to;
  }();
  return root;
}

std::string Validate(const fs::path& xml, const std::string& xsd) {
  const fs::path output = xml.parent_path() / "xmllint.txt";
  const std::string command = "xmllint --noout --nonet --schema '" + (SchemaCopy() / xsd).string() + "' '" +
                              xml.string() + "' > '" + output.string() + "' 2>&1";
  return std::system(command.c_str()) == 0 ? "" : test::ReadFile(output);
}

TEST(ComplementFixtures, ValidateAndReadBackAsAPlainWalkDoes) {
  const fs::path data = fs::path(BRULON_SOURCE_DIR) / "tests/cfdi/complements/data";
  test::TempFolder scratch;
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    const auto& module = test::FindComplementModule(stem.substr(0, stem.rfind('_')));
    const std::string xml = test::ReadFile(entry.path());
    EXPECT_EQ(Validate(scratch.Write(stem + ".xml", xml), module.xsd), "");
    EXPECT_EQ(test::CompareWithPlainWalk(module, xml), "");
    ++fixtures;
  }
  EXPECT_GT(fixtures, 0);
}

}  // namespace
}  // namespace brulon
