#pragma once
// Schema validation with xmllint over a copy of the authority's published
// schemas (fixtures/sat-xml) in which the catalogue schema catCFDI.xsd,
// missing from the fixtures, is a stand-in that declares every catalogue
// type the schemas name as a plain string: a document that passes is right
// in structure, order, patterns and every other type, not in catalogue codes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace brulon::test {

class SchemaSet {
 public:
  // The one copy of a test run, made on first use.
  static const SchemaSet& Get();

  // A file of the copy, by its path under sat-xml ("sitio_internet/cfd/4/cfdv40.xsd").
  std::filesystem::path Path(const std::string& relative) const;
  // "" when `xml` validates against `xsd` (a path under sat-xml, or
  // absolute); xmllint's messages otherwise.
  std::string Validate(const std::string& xml, const std::string& xsd) const;
  // The same against the schemas (namespace, path as above) that map the
  // namespaces the document uses, for documents that mix them.
  using NamespaceSchemas = std::vector<std::pair<std::string, std::string>>;
  std::string ValidateAgainstNamespaces(const std::string& xml, const NamespaceSchemas& namespace_schemas) const;

 private:
  SchemaSet();
  std::string RunXmllint(const std::string& xml, const std::filesystem::path& xsd) const;
  TempFolder folder_;
};

}  // namespace brulon::test
