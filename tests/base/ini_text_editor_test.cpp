// The line-preserving INI editor: reads by TMemIniFile's rules, writes that
// touch only their own line.
#include <gtest/gtest.h>

#include "base/ini_files.h"
#include "support/linear_time.h"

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

// Reads after writes find what the writes put: a new key, a new section,
// and a line whose key and value read as a header, which splits its section.
TEST(IniTextEditor, ReadsFindWhatWritesPut) {
  TIniTextEditor ini(kDocument);
  ini.WriteString("Comprobante", "Total", "10.00");
  ini.WriteString("comprobante", "TOTAL", "11.00");
  ini.WriteString("Nueva", "Key", "v");
  ini.WriteString("nueva", "Otra", "w");
  EXPECT_EQ(ini.ReadString("Comprobante", "total", ""), "11.00");
  EXPECT_EQ(ini.ReadString("NUEVA", "key", ""), "v");
  EXPECT_EQ(ini.ReadString("Nueva", "Otra", ""), "w");
  EXPECT_NE(ini.Text().find("Folio=15\r\nTOTAL=11.00\r\n\r\n[PagosDoctoRelacionado]"), std::string::npos);
  EXPECT_NE(ini.Text().find("[Nueva]\r\nKey=v\r\nOtra=w\r\n\r\n"), std::string::npos) << ini.Text();
  ini.WriteString("Comprobante", "[Cola", "x]");
  ini.WriteString("Comprobante", "Moneda", "MXN");
  EXPECT_EQ(ini.ReadString("Comprobante", "Moneda", ""), "MXN");
  EXPECT_EQ(ini.ReadString("Cola=x", "Moneda", ""), "");
  EXPECT_EQ(ini.ReadString("Comprobante", "Folio", ""), "15");
  EXPECT_TRUE(ini.SectionExists("cola=x"));
}

// Reads and writes find their section and key through indexes: a document
// of 10n concepts takes about ten times what n take (each read scanned every
// line before it, and 8,000 concepts took most of a minute).
TEST(IniTextEditor, EditsTakeTimeLinearInTheDocument) {
  auto edit = [](int concepts) {
    std::string text = "[Comprobante]\r\nTotal=1\r\n";
    for (int k = 1; k <= concepts; ++k)
      text += "[Concepto" + std::to_string(k) + "]\r\nCantidad=1\r\nImpuestosTraslado1TasaOcuota=0.16\r\n";
    TIniTextEditor ini(text);
    for (int k = 1;; ++k) {
      const std::string section = "Concepto" + std::to_string(k);
      if (ini.ReadString(section, "Cantidad", "").empty()) break;
      ini.WriteString(section, "ImpuestosTraslado1TasaOcuota", "0.160000");
      ini.WriteString(section, "ImpuestosTraslado2TasaOcuota", "0.000000");
    }
    ASSERT_EQ(ini.ReadString("Concepto" + std::to_string(concepts), "ImpuestosTraslado2TasaOcuota", ""), "0.000000");
  };
  const double ratio = test::TenfoldTimeRatio(edit, 2000);
  EXPECT_LT(ratio, test::kLinearTenfoldRatio) << ratio;
}

TEST(IniTextEditor, KeepsTheDocumentsLineBreaks) {
  TIniTextEditor ini("[A]\nx=1");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  EXPECT_EQ(ini.Text(), "[A]\nx=1\ny=2\n\n[B]\nz=3\n\n");
}

}  // namespace
}  // namespace brulon
