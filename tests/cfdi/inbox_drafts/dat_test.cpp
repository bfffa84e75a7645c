// The DAT layout by line and column into a CFDI 3.2 INI, and on into 3.3.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_layouts.h"
#include "cfdi/inbox/ini32_to_33.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "drafts_support.h"

namespace brulon::test {
namespace {

// A DAT file built by line number and column.
class TDat {
 public:
  // The layout goes by position, so 200 empty lines are there from the start, counted from 0.
  // Lines can then be set in any order, and a line left unset still holds its place.
  TDat() : lines_(200) {}
  // The value of line n (characters 27 on).
  TDat& Value(int n, const std::string& value) {
    // Replaces the whole line. The 26 blanks put the first character of the value at column 27,
    // and n must be below the current number of lines.
    lines_[n] = std::string(26, ' ') + value;
    return *this;
  }
  TDat& Raw(int n, const std::string& text) {
    lines_[n] = text;
    return *this;
  }
  // A detail line with fields at 1-based columns.
  TDat& Detail(int n, const std::vector<std::pair<size_t, std::string>>& fields) {
    // The line starts as 680 blanks and each value overwrites as many bytes as it has, so {114,
    // "2"} lands at index 113 and the columns after it do not move. Values here are plain ASCII,
    // one byte to a column.
    std::string line(680, ' ');
    for (const auto& [start, value] : fields) line.replace(start - 1, value.size(), value);
    lines_[n] = line;
    return *this;
  }
  TDat& Truncate(int count) {
    // Drops lines from index count on, so Truncate(96) keeps 0 to 95. Set higher lines before this
    // call, since their indexes no longer exist after it.
    lines_.resize(count);
    return *this;
  }
  std::string Text() const {
    std::string out;
    // The last line gets its CR LF too, so the text ends with a line end.
    for (const auto& line : lines_) out += line + "\r\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// Indexes from 0 of the marker lines in Invoice(). Other positions are written relative to them,
// so a marker and the values that follow it stay together.
constexpr int kDetalle = 89, kFin = 94, kTotales = 95, kImpuestos = 122, kRetenciones = 125, kAddendas = 132;

// The base document of these tests. Each call builds a fresh one, so a test can change single
// lines without touching another test. Later calls for the same line win, as in Invoice().Value(4,
// "61").
TDat Invoice() {
  TDat dat;
  dat.Value(2, "12345").Value(3, "2011").Value(4, "1").Value(5, "A").Value(6, "501").Value(9, "2026-12-15T08:00:00");
  dat.Value(12, "Pago en una sola exhibición").Value(13, "Transferencia").Value(14, "Contado").Value(19, "texto 7");
  dat.Value(22, "AAA010101AAA").Value(23, "Emisora SA").Value(28, "texto 1").Value(31, "Calle Uno").Value(40, "64000");
  dat.Value(43, "Sucursal").Value(55, "XAXX010101000").Value(56, "Cliente SA").Value(59, "texto 8");
  dat.Value(64, "Calle Cliente").Value(76, "Entrega");
  dat.Raw(kDetalle, "DETALLE");
  dat.Detail(91, {{28, "P-1"}, {53, "Tornillo"}, {114, "2"}, {165, "Pieza"}, {182, "50"}, {333, "100"},
                  {424, "Aduana Nuevo Laredo"}, {485, "10 47 3807 0001234"}, {511, "2026-12-01"}, {523, "libre 1"},
                  {588, "0.0"}});
  dat.Detail(92, {{28, "P-2"}, {53, "Clavo"}, {114, "1"}, {165, "Kg"}, {182, "100"}, {333, "100"}});
  dat.Raw(kFin, "XXXFINDETA");
  dat.Raw(kTotales, "Totales");
  dat.Value(kTotales + 1, "MXP").Value(kTotales + 2, "1").Value(kTotales + 4, "0").Value(kTotales + 8, "200.00");
  dat.Value(kTotales + 11, "texto 11").Value(kTotales + 13, "232.00").Value(kTotales + 16, "texto 9");
  dat.Raw(kImpuestos, "ExImpuestos");
  // Rate at columns 12-17, amount at 23-38.
  dat.Raw(kImpuestos + 2, "IVA        16.00      32.00");
  dat.Raw(kRetenciones, "ExRetenciones");
  dat.Raw(kRetenciones + 2, "IVA                  0.00");
  dat.Raw(kRetenciones + 3, "ISR                  0.00");
  // A foreign-trade section placed before the "Addendas" marker, which ends its copy. The blanks
  // around TipoOperacion=2 must not reach the INI.
  dat.Raw(kAddendas - 3, "[cce]");
  dat.Raw(kAddendas - 2, "  TipoOperacion=2  ");
  dat.Raw(kAddendas, "Addendas");
  dat.Value(kAddendas + 10, "Notas de la factura").Value(kAddendas + 31, "cliente@correo.mx");
  dat.Value(kAddendas + 34, "R-19 (3.35)").Value(kAddendas + 35, "T(1) T(2)").Value(kAddendas + 36, "texto 21");
  dat.Value(kAddendas + 43, "texto 21 especial");
  // One addenda with a closing marker and, below it, one without: both get listed, but the lines
  // of the closed one alone are copied.
  dat.Raw(176, "[AmericanStandard]").Raw(177, "[Concepto1]").Raw(178, "Orden=77").Raw(179, "[/AmericanStandard]");
  dat.Raw(180, "[Lowes]");
  return dat;
}

std::string Convert(const TDat& dat, const std::string& special = "") { return DatToIni32(dat.Text(), special); }

TEST(Dat, GoldenIni32AndIni33) {
  // The fixed clock keeps the golden texts the same whatever day the test runs.
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0}));
  const std::string ini32 = Convert(Invoice());
  ExpectGolden(ini32, "invoice.dat.ini32");
  // The 3.3 text is made from the 3.2 text above, so a change in the DAT reader can alter both
  // golden files.
  ExpectGolden(FillSatIni33(Ini32To33(ini32), {"64000", "03", "PUE", "601", "G03", "01010101", "H87"}),
               "invoice.dat.ini33");
  // Still reached when a golden file is missing, because the ASSERT in ExpectGolden returns from
  // that function and not from the test.
  SetClockForTests(std::nullopt);
}

TEST(Dat, ConceptsNumberedFromTheDetailMarker) {
  const std::string ini = Convert(Invoice());
  EXPECT_EQ(IniValue(ini, "Concepto1", "NoIdentificacion"), "P-1");
  EXPECT_EQ(IniValue(ini, "Concepto1", "Descripcion"), "Tornillo");
  EXPECT_EQ(IniValue(ini, "Concepto1", "AduanaNumero"), "10 47 3807 0001234");
  EXPECT_EQ(IniValue(ini, "Concepto2", "Importe"), "100");
  // "Detalle" elsewhere than line 89: still numbered from 1.
  TDat moved = Invoice();
  moved.Raw(kDetalle, "").Raw(80, "Detalle");
  const std::string from80 = Convert(moved);
  EXPECT_FALSE(IniHasKey(from80, "Concepto1", "Cantidad"));  // line 82 is a value line, blank here
  EXPECT_EQ(IniValue(from80, "Concepto10", "NoIdentificacion"), "P-1");
  // Blank detail lines leave gaps.
  TDat gaps = Invoice();
  gaps.Detail(95 - 2, {{114, "5"}}).Raw(92, "   ");
  const std::string gapped = DatToIni32(gaps.Text(), "");
  EXPECT_TRUE(IniHasKey(gapped, "Concepto1", "Cantidad"));
  EXPECT_FALSE(IniHasKey(gapped, "Concepto2", "Cantidad"));
  EXPECT_EQ(IniValue(gapped, "Concepto3", "Cantidad"), "5");
}

TEST(Dat, TaxesAndDocumentKind) {
  const std::string ini = Convert(Invoice());
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Importe"), "32.00");
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Tasa"), "16.00");
  EXPECT_EQ(IniValue(ini, "ImpuestoRetencion2", "Impuesto"), "ISR");
  EXPECT_EQ(IniValue(ini, "Comprobante", "TimbradoPAC"), "True");
  EXPECT_EQ(IniValue(ini, "Comprobante", "TipoDeComprobante"), "ingreso");
  EXPECT_EQ(IniValue(Convert(Invoice().Value(4, "61")), "Comprobante", "TipoDeComprobante"), "egreso");

  TDat no_taxes = Invoice();
  no_taxes.Raw(kImpuestos, "");
  const std::string untaxed = Convert(no_taxes);
  EXPECT_EQ(IniValue(untaxed, "ImpuestoTraslado1", "Importe"), "");
  EXPECT_EQ(IniValue(untaxed, "ImpuestoTraslado1", "Impuesto"), "IVA");
  EXPECT_EQ(IniValue(untaxed, "ImpuestoTraslado1", "Tasa"), "");

  TDat two = Invoice();
  // "ExImpuestos" one line earlier: its block holds two tax lines.
  two.Raw(kImpuestos, "").Raw(kImpuestos - 1, "ExImpuestos").Raw(kImpuestos + 1, "IVA        16.00      32.00");
  const std::string doubled = Convert(two);
  // rfind with position 0 can match at the very start and nowhere else, so the INI must open with
  // the error. The tax lines are 123, added here, and 124, kept from Invoice().
  EXPECT_EQ(doubled.rfind("[Comprobante]\r\nTimbradoPAC=False\r\nError=Doble Impuesto\r\n", 0), 0u);

  TDat odd = Invoice();
  // The tax name is matched with its case: "iva" leaves the amount empty instead of 5.00.
  odd.Raw(kRetenciones + 2, "iva                  5.00");
  EXPECT_EQ(IniValue(Convert(odd), "ImpuestoRetencion1", "Importe"), "");
}

TEST(Dat, MarkersMustBeTheWholeLine) {
  EXPECT_FALSE(Convert(Invoice()).empty());
  // A leading blank, a trailing colon and an empty line each spoil the marker, and the answer is
  // then no INI at all.
  for (const char* bad : {" Totales", "Totales:", ""}) {
    TDat dat = Invoice();
    dat.Raw(kTotales, bad);
    EXPECT_EQ(Convert(dat), "") << bad;
  }
  EXPECT_EQ(DatToIni32("", ""), "");
  // Cut short after "Totales": a line referred to is missing.
  EXPECT_EQ(Convert(Invoice().Truncate(kTotales + 1)), "");
  // "addendas" in small letters ends no foreign-trade copy.
  TDat lower = Invoice();
  lower.Raw(kAddendas, "addendas");
  EXPECT_EQ(Convert(lower.Truncate(kAddendas + 44)), "");
}

TEST(Dat, ForeignTradeAndAddenda) {
  const std::string ini = Convert(Invoice());
  EXPECT_EQ(IniValue(ini, "cce", "TipoOperacion"), "2");
  EXPECT_EQ(IniValue(ini, "Addendas", "Addenda1"), "AmericanStandard");
  EXPECT_EQ(IniValue(ini, "Addendas", "Addenda2"), "Lowes");
  // The [Concepto1] inside the addenda gets the addenda's name in front, which keeps it apart from
  // the invoice's own Concepto1.
  EXPECT_EQ(IniValue(ini, "AmericanStandard_Concepto1", "Orden"), "77");
  EXPECT_NE(ini.find("\r\n[/AmericanStandard]"), std::string::npos);
  EXPECT_EQ(ini.find("\r\n[Lowes]"), std::string::npos);  // no closing marker: no lines

  // Without "Addendas", A is -1: Correo from line 30, ExtrasTexto02 from line 9.
  TDat no_addenda = Invoice();
  // Lines are read at A plus an offset: 31 for Correo, so 132 + 31 = 163 normally and -1 + 31 = 30
  // here; 10 for ExtrasTexto02, so -1 + 10 = 9. The "[cce]" line goes as well, since "Addendas" is
  // what ends its copy.
  no_addenda.Raw(kAddendas - 3, "").Raw(kAddendas, "").Value(30, "otro@correo.mx");
  const std::string plain = Convert(no_addenda);
  EXPECT_EQ(IniValue(plain, "Extras", "Correo"), "otro@correo.mx");
  EXPECT_EQ(IniValue(plain, "Extras", "ExtrasTexto02"), "2026-12-15T08:00:00");
  EXPECT_NE(plain.find("\r\n[Addendas]\r\n"), std::string::npos);
}

TEST(Dat, FormatAndTheSpecialEmitter) {
  EXPECT_EQ(IniValue(Convert(Invoice()), "Extras", "formatoCfd"), "2");
  // Something at column 606 of a detail line is enough for format 1, even a zero. For the special
  // emitter the format stays 2.
  for (const char* discount : {"0.00", "0", "5"}) {
    TDat dat = Invoice();
    dat.Detail(92, {{114, "1"}, {606, discount}});
    EXPECT_EQ(IniValue(Convert(dat), "Extras", "formatoCfd"), "1") << discount;
    EXPECT_EQ(IniValue(Convert(dat, "AAA010101AAA"), "Extras", "formatoCfd"), "2") << discount;
  }
  EXPECT_EQ(IniValue(Convert(Invoice().Value(kAddendas + 10, "Cargo de interes moratorio por saldo insoluto")),
                     "Extras", "formatoCfd"),
            "3");

  const std::string general = Convert(Invoice().Value(4, "33"));
  // ExtrasTexto21 comes from kAddendas + 36 here, but from kAddendas + 43 for the special emitter
  // below.
  EXPECT_EQ(IniValue(general, "Extras", "ExtrasTexto21"), "texto 21");
  EXPECT_FALSE(IniHasKey(general, "Extras", "ExtrasTexto22"));
  const std::string special = Convert(Invoice().Value(4, "33"), "AAA010101AAA");
  EXPECT_EQ(IniValue(special, "Extras", "ExtrasTexto21"), "texto 21 especial");
  EXPECT_EQ(IniValue(special, "Extras", "ExtrasTexto22"), "R-19 <sub>(3.35)</sub>");
  EXPECT_EQ(IniValue(special, "Extras", "ExtrasTexto15"), "R= Resistencia Térmica (m<sup>2</sup> • K/W)");
  // The source line is "T(1) T(2)": the letters in front of the parentheses are dropped and the
  // groups marked.
  EXPECT_EQ(IniValue(special, "Extras", "ExtrasTexto16"), "<sub>(1)</sub> <sub>(2)</sub>");
}

TEST(Dat, SubscriptMarking) {
  EXPECT_EQ(SubscriptMarked("R-19 (3.35)"), "R-19 <sub>(3.35)</sub>");
  // A group that occurs twice is wrapped once at each place, not twice at the first.
  EXPECT_EQ(SubscriptMarked("(a) y (a)"), "<sub>(a)</sub> y <sub>(a)</sub>");
  // Square brackets become parentheses without a subscript, so they are a way to write plain
  // parentheses.
  EXPECT_EQ(SubscriptMarked("sin marca [x]"), "sin marca (x)");
  // An opening parenthesis with no closing one after it stays as it is, as does a closing one that
  // comes first.
  EXPECT_EQ(SubscriptMarked("(a) y (b"), "<sub>(a)</sub> y (b");
  EXPECT_EQ(SubscriptMarked("b) y (c"), "b) y (c");
}

}  // namespace
}  // namespace brulon::test
