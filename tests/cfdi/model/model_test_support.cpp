#include "model_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

#include "support/temp_folder.h"

namespace brulon::test {

namespace fs = std::filesystem;

std::string Fixture(const std::string& relative) {
  return ReadFile(fs::path(BRULON_FIXTURES_DIR) / relative);
}

std::vector<std::string> SampleFiles() {
  const fs::path root = fs::path(BRULON_FIXTURES_DIR) / "cfdi";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".xml")
      files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

SchemaSet::SchemaSet() {
  folder_ = fs::temp_directory_path() / ("brulon-cfdi-model-xsd-" + std::to_string(::getpid()));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  const fs::path from = fs::path(BRULON_FIXTURES_DIR) / "sat-xml";
  fs::copy(from, folder_ / "sat-xml", fs::copy_options::recursive);
  std::set<std::string> types;
  for (const auto& entry : fs::recursive_directory_iterator(folder_ / "sat-xml")) {
    if (entry.path().extension() != ".xsd") continue;
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    const std::string text = ReadFile(entry.path());
    for (size_t at = text.find("catCFDI:c_"); at != std::string::npos; at = text.find("catCFDI:c_", at + 1)) {
      const size_t begin = at + 8;
      const size_t end = text.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", begin);
      types.insert(text.substr(begin, end - begin));
    }
  }
  std::string stand_in =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Test stand-in: every catalogue type as a plain string (structure only). -->\n"
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "targetNamespace=\"http://www.sat.gob.mx/sitio_internet/cfd/catalogos\">\n";
  for (const std::string& type : types)
    stand_in += "  <xs:simpleType name=\"" + type + "\"><xs:restriction base=\"xs:string\"/></xs:simpleType>\n";
  stand_in += "</xs:schema>\n";
  fs::permissions(folder_ / "sat-xml/sitio_internet/cfd/catalogos", fs::perms::owner_all, fs::perm_options::add);
  std::ofstream(folder_ / "sat-xml/sitio_internet/cfd/catalogos/catCFDI.xsd") << stand_in;
}

SchemaSet::~SchemaSet() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string SchemaSet::Validate(const std::string& xml,
                                const std::vector<std::pair<std::string, std::string>>& namespace_schemas) const {
  std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n";
  for (const auto& [uri, schema] : namespace_schemas)
    wrapper += "  <xs:import namespace=\"" + uri + "\" schemaLocation=\"" +
               (schema.starts_with('/') ? fs::path(schema) : folder_ / "sat-xml" / schema).string() + "\"/>\n";
  wrapper += "</xs:schema>\n";
  const fs::path xsd = folder_ / "wrapper.xsd";
  const fs::path file = folder_ / "document.xml";
  const fs::path output = folder_ / "xmllint.txt";
  std::ofstream(xsd) << wrapper;
  std::ofstream(file, std::ios::binary) << xml;
  const std::string command = "xmllint --noout --nonet --schema '" + xsd.string() + "' '" + file.string() +
                              "' > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return status == 0 ? std::string() : "xmllint failed:\n" + ReadFile(output);
}

}  // namespace brulon::test
