#pragma once
// Helpers of the electronic-accounting tests: the published 1.3 schemas and
// a validation of a document against one of them with xmllint.

#include <string>

namespace brulon::test {

// The path of a ContabilidadE 1.3 schema under the fixtures ("CatalogoCuentas/CatalogoCuentas_1_3.xsd").
std::string EContaSchema(const std::string& relative);
// "" when `xml` (bytes as saved, BOM allowed) validates against the schema;
// xmllint's messages otherwise.
std::string ValidateAgainst(const std::string& xml, const std::string& schema_path);

}  // namespace brulon::test
