#include "econta_test_support.h"

#include <cstdlib>
#include <fstream>

#include "support/temp_folder.h"

namespace brulon::test {

std::string EContaSchema(const std::string& relative) {
  return std::string(BRULON_FIXTURES_DIR) + "/sat-xml/esquemas/ContabilidadE/1_3/" + relative;
}

std::string ValidateAgainst(const std::string& xml, const std::string& schema_path) {
  TempFolder folder;
  const std::filesystem::path file = folder.Write("document.xml", xml);
  const std::filesystem::path output = folder.Path() / "xmllint.txt";
  const std::string command = "xmllint --noout --nonet --schema '" + schema_path + "' '" + file.string() + "' > '" +
                              output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return status == 0 ? std::string() : "xmllint failed:\n" + ReadFile(output);
}

}  // namespace brulon::test
