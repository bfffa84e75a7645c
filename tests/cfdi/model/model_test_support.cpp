/*
 * Reads sample texts from the folder that BRULON_FIXTURES_DIR names at build time, and lists the
 * .xml files under its cfdi folder.
 */
#include "model_test_support.h"

#include <algorithm>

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
  // Directory iteration has no specified order; sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace brulon::test
