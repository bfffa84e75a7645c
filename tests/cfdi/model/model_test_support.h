#pragma once
// Helpers of the CFDI model tests: the public samples, and schema validation
// with xmllint over a copy of the published schemas.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brulon::test {

std::string Fixture(const std::string& relative);  // a file under the fixtures folder
// The sample CFDIs and retention receipts, as paths relative to fixtures/cfdi.
std::vector<std::string> SampleFiles();

// A copy of the schemas in which catCFDI.xsd, missing from the fixtures,
// is a stand-in that declares every catalogue type as a plain string: a
// document that passes is right in structure only, not in catalogue codes.
class SchemaSet {
 public:
  SchemaSet();
  ~SchemaSet();
  // "" when `xml` validates against the schemas (paths under sat-xml, or absolute) that
  // map the namespaces it uses; xmllint's messages otherwise.
  std::string Validate(const std::string& xml,
                       const std::vector<std::pair<std::string, std::string>>& namespace_schemas) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace brulon::test
