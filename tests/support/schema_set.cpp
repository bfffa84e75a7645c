/*
 * Validates XML documents with the xmllint program against a private copy of the schema fixtures.
 * The constructor copies the tree once, gathers the catalogue type names its schemas use, and
 * writes a small catalogue that defines each as a plain string. Both validating methods then end
 * in RunXmllint, which answers with an empty string for a valid document and xmllint's output
 * otherwise.
 */
#include "support/schema_set.h"

#include <cstdlib>
#include <fstream>
#include <set>

namespace brulon::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogue = "sitio_internet/cfd/catalogos/catCFDI.xsd";

// The catalogue types ("c_Moneda") that `text` names through the catCFDI prefix.
void CollectCatalogueTypes(const std::string& text, std::set<std::string>& types) {
  for (size_t at = text.find("catCFDI:c_"); at != std::string::npos; at = text.find("catCFDI:c_", at + 1)) {
    // Skips the 8 characters of "catCFDI:" but keeps "c_", so "catCFDI:c_Moneda." yields
    // "c_Moneda". If the name runs to the end of the text, the end is npos and substr stops at the
    // last character.
    const size_t begin = at + 8;
    // The name also turns up in documentation text, followed by punctuation.
    const size_t end =
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", begin);
    types.insert(text.substr(begin, end - begin));
  }
}

}  // namespace

// The copy and the scan are done on the first call, and later callers share the result.
const SchemaSet& SchemaSet::Get() {
  static const SchemaSet schemas;
  return schemas;
}

SchemaSet::SchemaSet() {
  const fs::path root = folder_.Path() / "sat-xml";
  fs::copy(fs::path(BRULON_FIXTURES_DIR) / "sat-xml", root, fs::copy_options::recursive);
  // A set, because many schemas may use one type and a schema must not define the same name twice.
  std::set<std::string> types;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The reference data may be read-only; the copy is written and removed.
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    if (entry.path().extension() == ".xsd") CollectCatalogueTypes(ReadFile(entry.path()), types);
  }
  std::string stand_in =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Test stand-in: every catalogue type as a plain string (structure only). -->\n"
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "targetNamespace=\"http://www.sat.gob.mx/sitio_internet/cfd/catalogos\">\n";
  for (const std::string& type : types)
    stand_in += "  <xs:simpleType name=\"" + type + "\"><xs:restriction base=\"xs:string\"/></xs:simpleType>\n";
  stand_in += "</xs:schema>\n";
  fs::create_directories(Path(kCatalogue).parent_path());
  // The temporary stream is closed at the end of this statement, so the catalogue is complete on
  // disk before xmllint reads it.
  std::ofstream(Path(kCatalogue)) << stand_in;
}

fs::path SchemaSet::Path(const std::string& relative) const {
  return relative.starts_with('/') ? fs::path(relative) : folder_.Path() / "sat-xml" / relative;
}

std::string SchemaSet::Validate(const std::string& xml, const std::string& xsd) const {
  return RunXmllint(xml, Path(xsd));
}

std::string SchemaSet::ValidateAgainstNamespaces(const std::string& xml,
                                                 const NamespaceSchemas& namespace_schemas) const {
  // xmllint takes one schema file, so a wrapper without a target namespace imports one schema per
  // namespace and lets a document that mixes them be checked in one go.
  std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n";
  for (const auto& [uri, schema] : namespace_schemas)
    wrapper += "  <xs:import namespace=\"" + uri + "\" schemaLocation=\"" + Path(schema).string() + "\"/>\n";
  wrapper += "</xs:schema>\n";
  return RunXmllint(xml, folder_.Write("wrapper.xsd", wrapper));
}

// The file names are fixed, so each call overwrites the last document and output, and calls must
// not overlap.
std::string SchemaSet::RunXmllint(const std::string& xml, const fs::path& xsd) const {
  const fs::path file = folder_.Write("document.xml", xml);
  const fs::path output = folder_.Path() / "xmllint.txt";
  // The single quotes keep spaces in paths intact, but a path holding a single quote would break
  // the command. --nonet stops xmllint from fetching schemas over the network.
  const std::string command = "xmllint --noout --nonet --schema '" + xsd.string() + "' '" + file.string() +
                              "' > '" + output.string() + "' 2>&1";
  return std::system(command.c_str()) == 0 ? std::string() : "xmllint failed:\n" + ReadFile(output);
}

}  // namespace brulon::test
