/*
 * Compares a print output with its stored golden file, or rewrites that file when the environment
 * asks for it. CheckGoldenFile returns its verdict as text, so a test expects an empty string and
 * a failure prints the reason. The helpers count and split lines at carriage returns, because the
 * outputs have no line feeds.
 */
#include "golden_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/temp_folder.h"

namespace brulon::test {
namespace {

std::filesystem::path GoldenPath(const std::string& name) {
  return std::filesystem::path(BRULON_SOURCE_DIR) / "tests" / "reports" / "print" / "golden" / name;
}

bool UpdateMode() {
  // Any value other than exactly "1" leaves the comparison on.
  const char* flag = std::getenv("BRULON_UPDATE_GOLDEN");
  return flag != nullptr && std::string_view(flag) == "1";
}

// The line (counted from 1, lines ended by CR) where two texts part.
size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  // When one text is the beginning of the other, the loop stops at the shorter end and that line
  // is reported.
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\r') ++line;
  return line;
}

}  // namespace

std::string CheckGoldenFile(const std::string& name, const std::string& actual) {
  std::filesystem::path path = GoldenPath(name);
  if (UpdateMode()) {
    // Binary mode keeps the bytes as written, since the comparison is byte for byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    return out ? std::string() : "cannot rewrite " + path.string();
  }
  if (!std::filesystem::exists(path))
    return path.string() + " is missing; run the test with BRULON_UPDATE_GOLDEN=1 to create it";
  std::string expected = ReadFile(path);
  if (expected == actual) return {};
  return name + " differs from the output at line " + std::to_string(FirstDifferentLine(expected, actual)) +
         " (" + std::to_string(expected.size()) + " bytes expected, " + std::to_string(actual.size()) + " written)";
}

std::vector<std::string> CrLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace brulon::test
