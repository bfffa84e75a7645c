// The EXT1 layout by field number into a CFDI 3.2 INI, and on into 3.3.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "base/date_time.h"
#include "cfdi/inbox/inbox_layouts.h"
#include "cfdi/inbox/ini32_to_33.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "drafts_support.h"

namespace brulon::test {
namespace {

const std::string kMark = "\xC2\xAC";  // the block mark

// A record of `count` fields, those of `fields` set by number.
std::string Record(const std::map<int, std::string>& fields, int count) {
  // Fields are counted from 1 and unset ones stay empty, so count fields have count - 1
  // separators: {1: "a", 3: "c"} with a count of 4 gives "a||c|".
  std::string out;
  for (int n = 1; n <= count; ++n) {
    if (n > 1) out += '|';
    if (auto it = fields.find(n); it != fields.end()) out += it->second;
  }
  return out;
}

// Field 1 carries the "~" that starts the header and is not part of the folio. The blanks around
// the RFC in field 3 are there to be trimmed.
std::map<int, std::string> HeaderFields(const std::string& date) {
  return {{1, "~F-100"},  {2, "Emisora SA"}, {3, " AAA010101AAA "}, {4, "Uno"}, {13, "64000"},
          {26, "2.0"},     {27, "B"},         {28, "12345"},          {29, "Pago en una sola exhibición"},
          {30, date},      {31, "10:20:30"},  {32, "Sucursal"},       {42, "Cliente SA"},
          {43, "XAXX010101000"}, {52, "Mexico"}, {54, "200.00"},      {56, "232.00"},
          {83, "MXP"},     {97, "Contado"},   {177, "1"},             {188, "2011"},
          {189, ""},       {190, "Efectivo"}, {191, "ingreso"}};
}

std::string Ext1(const std::string& date = "2026-12-15", const std::string& name = "Emisora SA") {
  auto header = HeaderFields(date);
  header[2] = name;
  // Cut after 40 characters below, so the reader has to join lines up to the block mark before it
  // counts fields. The marks then separate header, concepts and taxes.
  const std::string h = Record(header, 191);
  // The header wrapped over two lines; text before the "~" is not read.
  return "basura" + h.substr(0, 40) + "\r\n" + h.substr(40) + "\r\n" + kMark +
         Record({{1, "Tornillo"}, {2, "2"}, {3, "Pieza"}, {4, "50"}, {5, "100"}, {53, "P-1"}}, 53) + "\r\n" +
         Record({{1, "Clavo"}, {2, "1"}, {3, "Kg"}, {4, "100"}, {5, "100"}, {6, "10 47 3807 0001234"},
                 {8, "1047"}}, 8) + "|\r\n" + kMark + "TR|IVA|32.00|16\r\nRE|ISR|0\r\n";
}

// The first two values make up LugarExpedicion, "Nuevo Leon, Mexico".
const TInboxIssuer kIssuer{"Nuevo Leon", "Mexico", "601"};

TEST(Ext1, GoldenIni32AndIni33) {
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0}));
  EXPECT_EQ(Ext1IssuerRfc(Ext1()), "AAA010101AAA");
  const std::string ini32 = Ext1toINI(Ext1(), kIssuer);
  ExpectGolden(ini32, "ext1.ini32");
  const std::string ini33 = FillSatIni33(Ini32To33(ini32), {"64000", "03", "PUE", "601", "G03", "01010101", "H87"});
  ExpectGolden(ini33, "ext1.ini33");
  SetClockForTests(std::nullopt);
}

TEST(Ext1, PickField) {
  EXPECT_EQ(PickField("a|b|c", 2), "b");
  // A number past the end gives the last field, not an empty one. With a trailing "|" that last
  // field is empty, which is why the next line expects "".
  EXPECT_EQ(PickField("a|b|c", 53), "c");
  EXPECT_EQ(PickField("a|b|c|", 53), "");
  EXPECT_EQ(PickField("a||c", 2), "");
  EXPECT_EQ(PickField("", 1), "");
  EXPECT_EQ(PickField("", 7), "");
}

TEST(Ext1, VersionByTheHeaderDate) {
  // The version follows the date and changes between 2011 and 2012. Field 26 of the header says
  // 2.0 in both cases, so the 2.2 below cannot come from there. Dashes and slashes are both read.
  EXPECT_EQ(IniValue(Ext1toINI(Ext1("2011-12-31"), kIssuer), "Comprobante", "Version"), "2.0");
  EXPECT_EQ(IniValue(Ext1toINI(Ext1("2012/01/01"), kIssuer), "Comprobante", "Version"), "2.2");
  // An empty date, month 13, a word and a 30 February all throw; no INI with a guessed version
  // comes back.
  for (const char* bad : {"", "2026-13-01", "hoy", "2026-02-30"})
    EXPECT_THROW(Ext1toINI(Ext1(bad), kIssuer), std::invalid_argument) << bad;
  // Without a block mark there is no header, so no date.
  EXPECT_THROW(Ext1toINI("~F|a|b\r\nc\r\n", kIssuer), std::invalid_argument);
}

TEST(Ext1, RecordsAndTheirFields) {
  const std::string ini = Ext1toINI(Ext1(), kIssuer);
  EXPECT_EQ(IniValue(ini, "Comprobante", "Folio"), "F-100");
  // Fields 30 and 31 of the header, joined by a "T".
  EXPECT_EQ(IniValue(ini, "Comprobante", "Fecha"), "2026-12-15T10:20:30");
  EXPECT_EQ(IniValue(ini, "Comprobante", "LugarExpedicion"), "Nuevo Leon, Mexico");
  // Looked for in the raw text, which also checks the exact spelling of the key and that it has a
  // line to itself.
  EXPECT_NE(ini.find("\r\nSubtotal=200.00\r\n"), std::string::npos);
  EXPECT_EQ(IniValue(ini, "Concepto1", "NoIdentificacion"), "P-1");
  // Fewer than 53 fields ending with "|": the item code is empty.
  EXPECT_EQ(IniValue(ini, "Concepto2", "NoIdentificacion"), "");
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Tasa"), "16");
  EXPECT_EQ(IniValue(ini, "ImpuestoRetencion1", "Impuesto"), "ISR");
  EXPECT_FALSE(IniHasKey(ini, "ImpuestoTraslado2", "Importe"));
  // A missing legal entity.
  EXPECT_EQ(IniValue(Ext1toINI(Ext1(), {}), "Comprobante", "LugarExpedicion"), ",");

  const std::string h = Record(HeaderFields("2026-12-15"), 191);
  // The second block has an empty line between two concepts, the third an empty record between
  // taxes, and reading stops at each. The first TR has three fields, so asking for the fourth
  // gives the last, 0.16, as PickField does. The XX record matches neither kind of tax and takes
  // no number.
  const std::string cut = Ext1toINI(h + kMark + "Uno|1|pz|1|1\r\n\r\nDos|1|pz|1|1\r\n" + kMark +
                                        "TR|IVA|0.16\r\nXX|IVA|1\r\nRE|IVA|1\r\n\r\nTR|IEPS|5|5\r\nTR|IVA|9|9",
                                    kIssuer);
  EXPECT_TRUE(IniHasKey(cut, "Concepto1", "Cantidad"));
  EXPECT_FALSE(IniHasKey(cut, "Concepto2", "Cantidad"));  // an empty line ends the concepts
  EXPECT_EQ(IniValue(cut, "ImpuestoTraslado1", "Importe"), "0.16");
  EXPECT_EQ(IniValue(cut, "ImpuestoTraslado1", "Tasa"), "0.16");  // three fields: the amount twice
  EXPECT_FALSE(IniHasKey(cut, "ImpuestoTraslado2", "Importe"));   // after the empty record, and no CR LF
  EXPECT_EQ(IniValue(cut, "ImpuestoRetencion1", "Importe"), "1");
  EXPECT_FALSE(IniHasKey(cut, "ImpuestoRetencion2", "Importe"));
}

TEST(Ext1, HostileTextsStayOnTheirLines) {
  // A CR inside the issuer's name, and a source line that looks like a section.
  std::string text = Ext1("2026-12-15", "Emisora\rSA\n[Receptor]");
  text += "[Receptor]\r\nRfc=EVIL\r\n";
  const std::string ini = Ext1toINI(text, kIssuer);
  // The CR and the LF each become a blank, so the name stays on one line and its "[Receptor]"
  // cannot start a section.
  EXPECT_EQ(IniValue(ini, "Emisor", "Nombre"), "Emisora SA [Receptor]");
  EXPECT_EQ(IniValue(ini, "Receptor", "Rfc"), "XAXX010101000");
  // The copied line that begins with "[" gets a ";" in front and turns into a comment. Rfc=EVIL
  // then stays in the section above it and the receptor keeps its own RFC.
  EXPECT_NE(ini.find("\r\n;[Receptor]\r\nRfc=EVIL\r\n"), std::string::npos);
  const std::string ini33 = Ini32To33(ini);
  EXPECT_EQ(IniValue(ini33, "Receptor", "RFC"), "XAXX010101000");
  EXPECT_EQ(IniValue(ini33, "Emisor", "Nombre"), "Emisora SA [Receptor]");

  // A 10 MB layout: converted once, in reasonable time, each concept once.
  std::string big = Record(HeaderFields("2026-12-15"), 191) + kMark;
  // Each record is 236 bytes: 180 + 1 + 1 characters, 52 separators and CR LF. Reaching 10 MB
  // takes over 44,000 concepts.
  std::string line = Record({{1, std::string(180, 'x')}, {2, "1"}, {5, "1"}}, 53) + "\r\n";
  while (big.size() < 10 * 1024 * 1024) big += line;
  big += kMark + "TR|IVA|1|16\r\n";
  const std::string big_ini = Ext1toINI(big, kIssuer);
  // The 2000 is more than the header and the tax record take up, so the division gives the number
  // of a concept that exists, a few before the last.
  const size_t concepts = (big.size() - 2000) / line.size();
  EXPECT_TRUE(IniHasKey(big_ini, "Concepto" + std::to_string(concepts), "Cantidad"));
  const std::string big33 = Ini32To33(big_ini);
  // The source amount is "1"; the 3.3 INI writes it with two decimals.
  EXPECT_EQ(IniValue(big33, "Impuestos", "ImpuestosTraslado1Importe"), "1.00");
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

std::string Ext3(const std::string& date, const std::string& time, const std::string& serie = "B",
                 const std::string& folio = "~F-100") {
  // Sets the fields the EXT3 tests vary: time in 31, series in 27, folio in 1. Unlike in Ext1(),
  // the header is on one line with nothing before the "~".
  auto header = HeaderFields(date);
  header[31] = time;
  header[27] = serie;
  header[1] = folio;
  return Record(header, 191) + "\r\n" + kMark + "Tornillo|2|Pieza|50|100\r\n" + kMark + "TR|IVA|16|16\r\n";
}

class Ext3Layout : public ::testing::Test {
 protected:
  // The clock matters for more than the golden file here, since the header date is compared with
  // it. TearDown restores it even when a test fails.
  void SetUp() override { SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0})); }
  void TearDown() override { SetClockForTests(std::nullopt); }
};

TEST_F(Ext3Layout, FechaVersionAndIdUnico) {
  const std::string recent = Ext3ToIni32(Ext3("2026-12-13", "08:05:07"), kIssuer);
  ExpectGolden(recent, "ext3.ini32");
  // Two days and some hours before the fixed clock, the header date is kept. The date four days
  // back, below, is replaced by the clock's own time.
  EXPECT_EQ(IniValue(recent, "Comprobante", "Fecha"), "2026/12/13T08:05:07");
  EXPECT_EQ(IniValue(recent, "Comprobante", "Version"), "3.2");
  // Series "B" followed by the folio without its "~".
  EXPECT_EQ(IniValue(recent, "Extras", "idUnico"), "BF-100");
  EXPECT_EQ(IniValue(Ext3ToIni32(Ext3("2026-12-11", "08:05:07"), kIssuer), "Comprobante", "Fecha"),
            "2026/12/15T12:00:00");
  // The version stays 3.2 for a 2010 date, where the EXT1 layout would go by the year.
  EXPECT_EQ(IniValue(Ext3ToIni32(Ext3("2010-01-01", "08:05:07"), kIssuer), "Comprobante", "Version"), "3.2");
  // With no series and a folio of just "~" nothing is left: the key is there, but empty.
  EXPECT_EQ(IniValue(Ext3ToIni32(Ext3("2026-12-14", "08:05:07", "", "~"), kIssuer), "Extras", "idUnico"), "");
  // Hour 24, minute 60, second 60, missing seconds and an empty time are refused by throwing, not
  // rounded or filled in.
  for (const char* bad : {"24:00:00", "10:60:00", "10:00:60", "10:00", ""})
    EXPECT_THROW(Ext3ToIni32(Ext3("2026-12-14", bad), kIssuer), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace brulon::test
