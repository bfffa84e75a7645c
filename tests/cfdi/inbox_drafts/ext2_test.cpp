// The EXT2 layout with its field map into a CFDI 3.2 INI, and on into 3.3.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/date_time.h"
#include "cfdi/inbox/inbox_layouts.h"
#include "cfdi/inbox/ini32_to_33.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "drafts_support.h"
#include "support/amount_edges.h"

namespace brulon::test {
namespace {

// Each entry gives the first and last column of a field, counted from 1 with both included:
// Cantidad=1,5 is five characters. AduanaFecha and Aduana share column 102, where Concept() starts
// the customs name, so the date must come out right with a letter behind it.
const std::string kFieldMap =
    "[IniImpuestosRetenidos]\r\nIVA=20,30\r\n"
    "[IniImpuestosTrasladados]\r\nIVA=20,30\r\nIEPS=40,50\r\n"
    "[InicioDetalle]\r\nCantidad=1,5\r\nUnidad=6,10\r\nNoIdentificacion=11,20\r\nDescripcion=21,40\r\n"
    "ValorUnitario=41,50\r\nclave=51,55\r\nivaRepercutido=56,60\r\niespys=61,65\r\nImporte=66,75\r\n"
    "AduanaNumero=76,90\r\nAduanaFecha=91,102\r\nAduana=102,110\r\n";

// A text with fields placed at 1-based columns.
std::string Columns(const std::vector<std::pair<size_t, std::string>>& fields, size_t width = 110) {
  // Values overwrite blanks from column start on, so the line keeps its width as long as they end
  // within it.
  std::string line(width, ' ');
  for (const auto& [start, value] : fields) line.replace(start - 1, value.size(), value);
  return line;
}

std::string Concept(const std::string& quantity, const std::string& code, const std::string& customs = "") {
  // Columns are counted after the "D=". The amounts carry thousands commas that the INI must not
  // have, and an empty customs number leaves its columns blank.
  return "D=" + Columns({{1, quantity}, {6, "Pieza"}, {11, code}, {21, "Tornillo de acero"}, {41, "1,000.00"},
                         {51, "C1"}, {56, "160"}, {61, "0"}, {66, "2,000.00"}, {76, customs},
                         {91, "2026-12-01"}, {102, "Laredo"}});
}

// Many lines here are traps with a matching check below: text before the first marker, a
// "Municipio" that is ignored while "Municipo" is read, a regimen in the addenda that replaces the
// issuer's, a total under #TotalImpuestos, a blank line among the concepts. The last line has no
// CR LF and is therefore not read.
std::string Ext2() {
  return "cabecera sin marca\r\n"
         "#InicioComprobante\r\n"
         ":folio=*auto*\r\n"
         ":NoAprobacion=77\r\n:AnoAprobacion=2011\r\n"
         ":serie=A\"B\r\n"
         ":fecha=2026-12-15T09:00:00\r\n"
         ":formadePago=Pago en una sola exhibición\r\n:CondicionesdePago=Contado\r\n"
         ":SubTotal=2,000.00\r\n:Descuento=0\r\n:TipoCambio=1\r\n:Moneda=MXN\r\n:Total=2,320.00\r\n"
         ":MetodoPago=Transferencia\r\n:TipodeComprobante=ingreso\r\n:LugardeExpedicion=San Pedro, NL\r\n"
         "#Emisor\r\n:RegimenFiscal1=antes\r\n:Rfc=AAA010101AAA\r\n:Nombre=Emisora SA\r\n:Calle=Uno\r\n"
         "#ExpedidoEn\r\n:Municipio=ignorado\r\n:Municipo=San Pedro\r\n"
         "#Receptor\r\n:Rfc=XAXX010101000\r\n:Nombre=Cliente\rSA\r\n:codCliente=C-9\r\n:telefono=8112345678\r\n"
         "#EntregadoEn\r\n:Colonia=Centro\r\n"
         "#IniImpuestosRetenidos\r\n" + Columns({{1, "IVA ISR"}, {20, "10.6700"}}) + "\r\n" +
         Columns({{1, "ISR"}, {20, "0"}}) + "\r\n"
         "#IniImpuestosTraslados\r\n" + Columns({{1, "IVA IEPS"}, {8, "16.00"}, {20, "320.00"}, {40, "0"}}) +
         "\r\n" + Columns({{1, "IVA"}, {8, "0.00"}, {20, ""}}) + "\r\n"
         "#TotalImpuestos\r\n:Total=99\r\n"
         "#Totales\r\n:CantidadConLetra=DOS MIL PESOS\r\n"
         "#Addenda\r\n:ticketPos=T-1\r\n:email=cliente@correo.mx\r\n:tipoCambio=\r\n:idUnico=U-77\r\n"
         ":codigoBarras=750123\r\n:regimen=601\r\n"
         "#InicioDetalle\r\n"
         "encabezado de columnas\r\n" +
         Concept("2", "P-1", "10473807000123") + "\r\n"
         "\r\n" +
         Concept("1", "P-2", "0") + "\r\n"
         "#FinDetalle\r\n"
         "#Sat_INE\r\nINE:TipoProceso=Ordinario\r\nINE:Entidad_Ambito=Local\r\n"
         "[Comprobante]\r\n"
         "no se lee";
}

TEST(Ext2, GoldenIni32AndIni33) {
  SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0}));
  const std::string ini32 = Ext2ToIni32(Ext2(), kFieldMap);
  // An empty result means the text was refused. Checking it first stops a run that rewrites the
  // golden files from storing an empty one.
  ASSERT_FALSE(ini32.empty());
  ExpectGolden(ini32, "invoice.ex2.ini32");
  ExpectGolden(FillSatIni33(Ini32To33(ini32), {"64000", "03", "PUE", "601", "G03", "01010101", "H87"}),
               "invoice.ex2.ini33");
  SetClockForTests(std::nullopt);
}

TEST(Ext2, KeyLines) {
  const std::string ini = Ext2ToIni32(Ext2(), kFieldMap);
  // The automatic folio is put in capitals and sets the approval number to 0, although the source
  // says 77.
  EXPECT_EQ(IniValue(ini, "Comprobante", "Folio"), "*AUTO*");
  EXPECT_EQ(IniValue(ini, "Comprobante", "NoAprobacion"), "0");
  // The series keeps its quote, while the amounts and the place of issue lose commas and blanks:
  // "San Pedro, NL" becomes SanPedroNL.
  EXPECT_EQ(IniValue(ini, "Comprobante", "Serie"), "A\"B");
  EXPECT_EQ(IniValue(ini, "Comprobante", "SubTotal"), "2000.00");
  EXPECT_EQ(IniValue(ini, "Comprobante", "LugarExpedicion"), "SanPedroNL");
  EXPECT_EQ(IniValue(ini, "Comprobante", "Version"), "3.2");
  EXPECT_EQ(IniValue(ini, "Comprobante", "TipoCambio"), "1.0000");
  EXPECT_EQ(IniValue(ini, "Comprobante", "Total"), "2320.00");  // #TotalImpuestos reads no keys
  // The issuer's own line says "antes"; the regimen in the addenda, which comes later, wins.
  EXPECT_EQ(IniValue(ini, "Emisor", "RegimenFiscal1"), "601");
  EXPECT_EQ(IniValue(ini, "EmisorExpedidoEn", "Municipio"), "San Pedro");
  EXPECT_EQ(IniValue(ini, "Receptor", "Nombre"), "Cliente SA");
  EXPECT_EQ(IniValue(ini, "Extras", "ExtrasTexto05"), "C-9");
  EXPECT_EQ(IniValue(ini, "Extras", "ExtrasTexto24"), "Transferencia");
  EXPECT_EQ(IniValue(ini, "Extras", "CampoTexto1"), "");  // "#Receptor" came first: the words are lost
  EXPECT_EQ(IniValue(ini, "Extras", "CodigoBarras"), "750123");
  EXPECT_EQ(IniValue(ini, "Sat_INE", "Entidad_Ambito"), "Local");

  // A folio of the fiscal original after the folio replaces it; the approval keeps its value.
  const std::string orig = Ext2ToIni32(
      "#InicioComprobante\r\n:folio=a1\r\n:NoAprobacion=77\r\n:FolioFiscalOrig=ff-2\r\n"
      "#Totales\r\n:CantidadConLetra=CIEN PESOS\r\n#Receptor\r\n:codCliente=X\r\n",
      kFieldMap);
  // The later folio replaces "a1" in capitals, while FolioFiscalOrig keeps its small letters.
  EXPECT_EQ(IniValue(orig, "Comprobante", "Folio"), "FF-2");
  EXPECT_EQ(IniValue(orig, "Comprobante", "FolioFiscalOrig"), "ff-2");
  EXPECT_EQ(IniValue(orig, "Comprobante", "NoAprobacion"), "77");
  EXPECT_EQ(IniValue(orig, "Comprobante", "Version"), "");
  // Here #Totales comes before #Receptor, the reverse of Ext2(), and the amount in words survives.
  EXPECT_EQ(IniValue(orig, "Extras", "CampoTexto1"), "CIEN PESOS");
  EXPECT_FALSE(IniHasKey(orig, "Extras", "ExtrasTexto05"));  // the short block has no such line
}

TEST(Ext2, TaxLines) {
  const std::string ini = Ext2ToIni32(Ext2(), kFieldMap);
  EXPECT_EQ(IniValue(ini, "ImpuestoRetencion1", "Impuesto"), "IVA");  // IVA and ISR on one line: once, as IVA
  // The amount is rewritten as a number, so "10.6700" loses its trailing zeros and 320.00 becomes
  // 320. The rate keeps its text, 16.00.
  EXPECT_EQ(IniValue(ini, "ImpuestoRetencion1", "Importe"), "10.67");
  EXPECT_FALSE(IniHasKey(ini, "ImpuestoRetencion2", "Importe"));  // zero withheld: none
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Importe"), "320");
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Tasa"), "16.00");
  // The second IVA line has a blank amount, read as 0. It gets number 2 because the zero IEPS on
  // the first line takes none.
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado2", "Importe"), "0");  // a zero IVA still counts; the zero IEPS not
  EXPECT_EQ(IniValue(ini, "ImpuestoTraslado2", "Tasa"), "0.00");
  EXPECT_FALSE(IniHasKey(ini, "ImpuestoTraslado3", "Importe"));

  // A tax that is not a number: no INI at all.
  EXPECT_EQ(Ext2ToIni32("#IniImpuestosTraslados\r\n" + Columns({{1, "IVA"}, {20, "16%"}}) + "\r\n", kFieldMap), "");
  // A map without entries: every IVA transfer 0 with an empty rate, no withheld tax.
  const std::string bare =
      Ext2ToIni32("#IniImpuestosRetenidos\r\nIVA 5\r\n#IniImpuestosTraslados\r\nIVA 5\r\n", "");
  // The 5 on the source lines is not picked up, because the map is what says where an amount
  // stands.
  EXPECT_EQ(IniValue(bare, "ImpuestoTraslado1", "Importe"), "0");
  EXPECT_EQ(IniValue(bare, "ImpuestoTraslado1", "Tasa"), "");
  EXPECT_FALSE(IniHasKey(bare, "ImpuestoRetencion1", "Importe"));
}

// A transferred IVA is written as the amount read: exact, or no INI at all.
TEST(Ext2, TaxAmountsAreExactOrRefused) {
  // Columns 20 to 60 give 41 characters, against 11 in kFieldMap, so that a long amount is not cut
  // by the map before it is judged.
  const std::string map = "[IniImpuestosTrasladados]\r\nIVA=20,60\r\n";
  for (const TAmountEdge& edge : kAmountEdges) {
    SCOPED_TRACE(edge.text);
    const std::string ini =
        Ext2ToIni32("#IniImpuestosTraslados\r\n" + Columns({{1, "IVA"}, {8, "16.00"}, {20, std::string(edge.text)}}) +
                        "\r\n",
                    map);
    // An edge without an exact text is one that must be refused. The others must come out digit
    // for digit.
    if (edge.exact.empty()) EXPECT_EQ(ini, "");
    else EXPECT_EQ(IniValue(ini, "ImpuestoTraslado1", "Importe"), edge.exact);
  }
}

TEST(Ext2, ConceptLines) {
  const std::string ini = Ext2ToIni32(Ext2(), kFieldMap);
  EXPECT_EQ(IniValue(ini, "Concepto1", "NoIdentificacion"), "P-1");
  EXPECT_EQ(IniValue(ini, "Concepto1", "ValorUnitario"), "1000.00");
  EXPECT_EQ(IniValue(ini, "Concepto1", "AduanaNumero"), "10473807000123");
  // The source date 2026-12-01 is turned round to day/month/year.
  EXPECT_EQ(IniValue(ini, "Concepto1", "AduanaFecha"), "01/12/2026");
  EXPECT_EQ(IniValue(ini, "Concepto1", "Aduana"), "Laredo");
  EXPECT_EQ(IniValue(ini, "Concepto1", "ConceptoTexto02"), "160");
  EXPECT_EQ(IniValue(ini, "Concepto2", "Cantidad"), "");  // the empty line
  // A customs number of "0" means there is none, and the date goes with it although the source
  // line has one.
  EXPECT_EQ(IniValue(ini, "Concepto3", "AduanaNumero"), "");
  EXPECT_EQ(IniValue(ini, "Concepto3", "AduanaFecha"), "");
  EXPECT_FALSE(IniHasKey(ini, "Concepto4", "Cantidad"));

  // A second "#InicioDetalle" goes on counting, its marker line a concept; a text
  // ending inside the concepts adds one empty concept; the last piece is not read.
  const std::string twice = Ext2ToIni32("#InicioDetalle\r\ncolumnas\r\n" + Concept("1", "P-1") +
                                            "\r\n#FinDetalle\r\n#InicioDetalle\r\n" + Concept("3", "P-3") +
                                            "\r\n" + Concept("9", "P-9"),
                                        kFieldMap);
  EXPECT_EQ(IniValue(twice, "Concepto1", "Cantidad"), "1");
  // The five characters are columns 1 to 5 of the second marker line itself. No heading line is
  // skipped this time, so the line right after the marker is concept 3.
  EXPECT_EQ(IniValue(twice, "Concepto2", "Cantidad"), "#Inic");
  EXPECT_EQ(IniValue(twice, "Concepto3", "Cantidad"), "3");
  // This is the empty concept added because the text ends without #FinDetalle. The P-9 line has no
  // CR LF and is never read, so its quantity 9 must not show up here.
  EXPECT_EQ(IniValue(twice, "Concepto4", "Cantidad"), "");
  EXPECT_FALSE(IniHasKey(twice, "Concepto5", "Cantidad"));
}

TEST(Ext2, HostileTexts) {
  EXPECT_EQ(Ext2ToIni32("", kFieldMap), "");
  const std::string ini = Ext2ToIni32(Ext2(), kFieldMap);
  // The source copy cannot open a section of its own.
  EXPECT_NE(ini.find("\r\n;[Comprobante]\r\n"), std::string::npos);
  // Blanks inside the number go as well as the quotes and the comma.
  EXPECT_EQ(StripCommasQuotesSpaces("\"1, 234 .5\""), "1234.5");
  const std::string ini33 = Ini32To33(ini);
  // The quote in the series and the joined name have to survive the second conversion too.
  EXPECT_EQ(IniValue(ini33, "Comprobante", "Serie"), "A\"B");
  EXPECT_EQ(IniValue(ini33, "Receptor", "Nombre"), "Cliente SA");
}

}  // namespace
}  // namespace brulon::test
