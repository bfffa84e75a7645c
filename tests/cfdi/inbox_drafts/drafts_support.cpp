/*
 * Compares converter output byte for byte with files kept in the source tree, or rewrites those
 * files on request, and looks up single INI values by parsing the text anew on each call.
 */
#include "drafts_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/ini_files.h"

namespace brulon::test {

namespace {
const std::filesystem::path kGolden = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/cfdi/inbox_drafts/golden";
}

void ExpectGolden(const std::string& text, const std::string& name) {
  const auto path = kGolden / name;
  // The variable's presence is what counts, not its value, so even 0 rewrites the file, and
  // nothing is compared in that run.
  if (std::getenv("BRULON_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(kGolden);
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << "; BRULON_UPDATE_GOLDEN=1 writes it";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name << "; regenerate: BRULON_UPDATE_GOLDEN=1 build/tests/cfdi/inbox_drafts/test_cfdi_inbox_drafts";
}

std::string IniValue(std::string_view text, std::string_view section, std::string_view key) {
  TMemIniFile ini;
  MemIniSetText(ini, text);
  return ini.ReadString(section, key, "<none>");
}

bool IniHasKey(std::string_view text, std::string_view section, std::string_view key) {
  return IniValue(text, section, key) != "<none>";
}

}  // namespace brulon::test
