#pragma once
// The outside oracle of the original-string tests: the authority's
// stylesheets run by xsltproc.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brulon::test {

inline const std::filesystem::path kFixtures = BRULON_FIXTURES_DIR;
inline const std::filesystem::path kOwnFixtures =
    std::filesystem::path(BRULON_SOURCE_DIR) / "tests/cfdi/original_strings/fixtures";
inline const std::filesystem::path kSheets = kFixtures / "sat-xml/sitio_internet";

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// xsltproc with the official stylesheet (it warns about XSLT 2.0).
inline std::string Xsltproc(const std::filesystem::path& sheet, const std::filesystem::path& document) {
  std::string command = "xsltproc '" + sheet.string() + "' '" + document.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The stylesheet of a CFDI 2.x or 3.x document, by namespace and version; empty for others.
inline std::filesystem::path DocumentSheet(const std::string& ns, const std::string& version) {
  if (ns == "http://www.sat.gob.mx/cfd/2")
    return kSheets / (version == "2.0" ? "cfd/2/cadenaoriginal_2_0/cadenaoriginal_2_0.xslt"
                                       : "cfd/2/cadenaoriginal_2_0/cadenaoriginal_2_2.xslt");
  if (version == "3.3") return kSheets / "cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";
  if (version == "3.2") return kSheets / "cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt";
  if (version == "3.0") return kSheets / "cfd/3/cadenaoriginal_3_0/cadenaoriginal_3_0.xslt";
  return {};
}

}  // namespace brulon::test
