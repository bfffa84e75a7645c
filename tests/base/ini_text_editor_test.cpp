// The line-preserving INI editor: reads by TMemIniFile's rules, writes that
// touch only their own line.
#include <gtest/gtest.h>

#include "base/ini_files.h"

namespace brulon {
namespace {

constexpr std::string_view kDocument =
    "; comment before\r\n"
    "[Comprobante]\r\n"
    "  Serie = A \r\n"
    "Folio=15\r\n"
    "\r\n"
    "[PagosDoctoRelacionado]\r\n"
    "IdDocumento=one\r\n"
    "\r\n"
    "[PagosDoctoRelacionado]\r\n"
    "IdDocumento=two\r\n"
    "\r\n";

TEST(IniTextEditor, ReadsAsTheMemoryIniDoes) {
  TIniTextEditor ini(kDocument);
  EXPECT_EQ(ini.ReadString("comprobante", "SERIE", "x"), "A");
  EXPECT_EQ(ini.ReadString("PagosDoctoRelacionado", "IdDocumento", ""), "one");  // first section wins
  EXPECT_EQ(ini.ReadString("Comprobante", "Total", "none"), "none");
  EXPECT_EQ(ini.ReadString("Missing", "Total", "none"), "none");
  EXPECT_EQ(ini.Text(), kDocument);  // nothing written: byte for byte
}

TEST(IniTextEditor, WritesChangeOnlyTheirLines) {
  struct Case {
    std::string_view section, key, value, expected;
  } cases[] = {
      {"COMPROBANTE", "serie", "B", "[Comprobante]\r\nserie=B\r\nFolio=15\r\n\r\n[PagosDoctoRelacionado]"},
      {"Comprobante", "Total", "10.00", "Folio=15\r\nTotal=10.00\r\n\r\n[PagosDoctoRelacionado]"},
      {"PagosDoctoRelacionado", "Extra", "1",
       "IdDocumento=one\r\nExtra=1\r\n\r\n[PagosDoctoRelacionado]\r\nIdDocumento=two\r\n"},
      {"Nueva", "Key", "v", "IdDocumento=two\r\n\r\n[Nueva]\r\nKey=v\r\n\r\n"},
  };
  for (const Case& c : cases) {
    TIniTextEditor ini(kDocument);
    ini.WriteString(c.section, c.key, c.value);
    const std::string text = ini.Text();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.key << "\n" << text;
    EXPECT_EQ(text.rfind("; comment before\r\n", 0), 0u);
    EXPECT_NE(text.find("IdDocumento=two"), std::string::npos);
  }
}

TEST(IniTextEditor, KeepsTheDocumentsLineBreaks) {
  TIniTextEditor ini("[A]\nx=1");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  EXPECT_EQ(ini.Text(), "[A]\nx=1\ny=2\n\n[B]\nz=3\n\n");
}

}  // namespace
}  // namespace brulon
