// Completing a 3.3 INI: SAT keys from the defaults, the Fecha rule, the
// discount spread over the concepts, concept taxes and the cent fix.

#include <gtest/gtest.h>

#include <string>

#include "base/date_time.h"
#include "cfdi/inbox/inbox_ini_values.h"
#include "cfdi/inbox/ini33_sat_keys.h"
#include "drafts_support.h"
#include "support/amount_edges.h"

namespace brulon::test {
namespace {

// Holds the clock at noon on 15 December 2026, because the Fecha rule compares the document's date
// with the current time and its results would otherwise change from day to day.
class SatKeys : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTests(*EncodeDateTime({2026, 12, 15, 12, 0, 0, 0})); }
  // The clock is shared beyond this fixture, so the real one is put back for whatever test runs
  // next in the same process.
  void TearDown() override { SetClockForTests(std::nullopt); }

  // Builds a document around three fragments. Each fragment must be whole lines ending in CRLF,
  // since the next section header is glued straight on; comprobante lines land in [Comprobante]
  // after Fecha, and impuestos lines close the text under [Impuestos].
  static std::string Document(const std::string& comprobante, const std::string& concepts,
                              const std::string& impuestos) {
    return "[Comprobante]\r\nFecha=2026-12-15T09:30:00\r\n" + comprobante + "[Emisor]\r\nRFC=AAA010101AAA\r\n" +
           "[Receptor]\r\nRFC=XAXX010101000\r\n" + concepts + "[Impuestos]\r\n" + impuestos;
  }
  // Filled by position, and all members take text, so a changed member order would still compile
  // and put values under the wrong keys. The worked example reads 03 back as FormaPago, 601 as
  // RegimenFiscal, G03 as UsoCFDI, 01010101 as ClaveProdServ and H87 as ClaveUnidad.
  TSatKeyDefaults defaults_{"64000", "03", "PUE", "601", "G03", "01010101", "H87"};
};

// The in-box conversions read their amounts exactly; one beyond the range is
// refused by name, where it used to count as 0 past 10^12.
TEST(InboxAmounts, ExactOrRefusedByName) {
  // In the shared table an empty exact text marks an amount beyond the range, which must throw;
  // the other entries must come back digit for digit.
  for (const TAmountEdge& edge : kAmountEdges) {
    SCOPED_TRACE(edge.text);
    if (edge.exact.empty()) EXPECT_THROW(InboxAmountOf(edge.text), EAmountOutOfRange);
    else EXPECT_EQ(InboxAmountOf(edge.text).ToText(), edge.exact);
  }
  // Exponent notation is read as a number. Text that is no number at all counts as 0 and does not
  // throw, so the exception is reserved for numbers that are too large.
  EXPECT_EQ(InboxAmountOf("2e12").ToText(), "2000000000000");
  EXPECT_EQ(InboxAmountOf("doce").ToText(), "0");
  EXPECT_EQ(InboxAmountOf("").ToText(), "0");
  // The largest amount to cents (its int64 sum overflowed), and a tax of it
  // beyond the range refused, not wrapped.
  const TCurrency largest = InboxAmountOf("922337203685477.5807");
  // With four decimals held in an int64, this amount is the highest value there is:
  // 9223372036854775807 ten-thousandths. Adding half a cent before cutting would pass the limit,
  // though the rounded result, .58, fits. The negative side is checked for the same reason.
  EXPECT_EQ(RoundToCents(largest).ToText(), "922337203685477.58");
  EXPECT_EQ(RoundToCents(-largest).ToText(), "-922337203685477.58");
  // The rate is given in millionths: 160000 is 0.16, so 1000 gives 160, and 2000000 is a factor of
  // 2, which doubles the largest amount past the range.
  EXPECT_THROW(TaxOfBase(largest, 2000000), EAmountOutOfRange);
  EXPECT_EQ(TaxOfBase(InboxAmountOf("1000"), 160000).ToText(), "160");
}

// The discount is shared in proportion to each Importe: 10.00 of 100.00 is a tenth, so 33.33 gives
// 3.33 and 66.67 gives 6.67, together 10.00 again. The tax base is the amount less its share,
// 30.00 and 60.00, and 16 percent of these is 4.80 and 9.60. Their sum, 14.40, equals the summary,
// so the cent fix has nothing to move.
TEST_F(SatKeys, WorkedExampleSpreadsTheDiscountAndComputesTheTaxes) {
  const std::string out = FillSatIni33(
      Document("SubTotal=100.00\r\nDescuento=10.00\r\nTotal=104.40\r\n",
               "[Concepto1]\r\nCantidad=1\r\nImporte=33.33\r\n[Concepto2]\r\nCantidad=1\r\nImporte=66.67\r\n",
               "ImpuestosTraslado1Impuesto=002\r\nImpuestosTraslado1TasaOCuota=0.16\r\n"
               "ImpuestosTraslado1TipoFactor=Tasa\r\nImpuestosTraslado1Importe=14.40\r\n"),
      defaults_);
  EXPECT_EQ(IniValue(out, "Concepto1", "Descuento"), "3.33");
  EXPECT_EQ(IniValue(out, "Concepto2", "Descuento"), "6.67");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Base"), "30.00");
  EXPECT_EQ(IniValue(out, "Concepto2", "ImpuestosTraslado1Base"), "60.00");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Importe"), "4.80");
  EXPECT_EQ(IniValue(out, "Concepto2", "ImpuestosTraslado1Importe"), "9.60");
  // The tax code's key ends in Impuestos on a concept but in Impuesto in the summary. The two
  // spellings are distinct keys and must not be merged.
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Impuestos"), "002");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1TasaOCuota"), "0.160000");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1TipoFactor"), "Tasa");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1TasaOCuota"), "0.160000");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1Importe"), "14.40");
  EXPECT_EQ(IniValue(out, "Comprobante", "Descuento"), "10.00");
  // The key for the original discount appears just when the discount had to be moved out, as a
  // later test shows; here it was spread in full.
  EXPECT_FALSE(IniHasKey(out, "Comprobante", "DescuentoOriginal"));
  // No retention: its four summary keys end up empty, and no concept has them.
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosRetencion1Importe"), "");
  EXPECT_FALSE(IniHasKey(out, "Concepto1", "ImpuestosRetencion1Base"));
  // The keys filled from the defaults.
  EXPECT_EQ(IniValue(out, "Comprobante", "Fecha"), "2026/12/15T09:30:00");
  EXPECT_EQ(IniValue(out, "Comprobante", "FormaPago"), "03");
  EXPECT_EQ(IniValue(out, "Emisor", "RegimenFiscal"), "601");
  EXPECT_EQ(IniValue(out, "Receptor", "UsoCFDI"), "G03");
  EXPECT_EQ(IniValue(out, "Concepto2", "ClaveProdServ"), "01010101");
  EXPECT_EQ(IniValue(out, "Concepto2", "ClaveUnidad"), "H87");
}

// The concept amounts match the summary amounts of 1.60 and 1.07, so no cent is moved and what is
// read here is the plain product of base and rate, cut to cents.
TEST_F(SatKeys, RatesKeepSixDecimalsAndConceptTaxesAreCut) {
  const std::string out = FillSatIni33(
      Document("SubTotal=10.05\r\nTotal=11.65\r\n", "[Concepto1]\r\nCantidad=1\r\nImporte=10.05\r\n",
               "ImpuestosTraslado1Impuesto=002\r\nImpuestosTraslado1TasaOCuota=0.16\r\n"
               "ImpuestosTraslado1TipoFactor=Tasa\r\nImpuestosTraslado1Importe=1.60\r\n"
               "ImpuestosRetencion1Impuesto=002\r\nImpuestosRetencion1TasaOCuota=0.106667\r\n"
               "ImpuestosRetencion1TipoFactor=Tasa\r\nImpuestosRetencion1Importe=1.07\r\n"),
      defaults_);
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Importe"), "1.60");  // 1.608 cut, not 1.61
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosRetencion1TasaOCuota"), "0.106667");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosRetencion1TasaOCuota"), "0.106667");
  // 10.05 × 0.106667 = 1.0720 cut to 1.07; a rate of 0.110000 would have given 1.10.
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosRetencion1Importe"), "1.07");
}

TEST_F(SatKeys, CentFixStepsTowardTheDocumentAmountBothWays) {
  const std::string concepts =
      "[Concepto1]\r\nCantidad=1\r\nImporte=10.00\r\n[Concepto2]\r\nCantidad=1\r\nImporte=10.00\r\n"
      "[Concepto3]\r\nCantidad=1\r\nImporte=10.00\r\n";
  // Varies nothing but the summary's tax amount. The concepts come to 10.00 × 0.16 = 1.60 each, so
  // the gap to be closed is that amount less 4.80.
  auto fill = [&](const std::string& amount) {
    return FillSatIni33(Document("SubTotal=30.00\r\n", concepts,
                                 "ImpuestosTraslado1Impuesto=002\r\nImpuestosTraslado1TasaOCuota=0.16\r\n"
                                 "ImpuestosTraslado1TipoFactor=Tasa\r\nImpuestosTraslado1Importe=" + amount + "\r\n"),
                        defaults_);
  };
  const std::string above = fill("4.81");  // concepts 1.60 each, 4.80 together
  EXPECT_EQ(IniValue(above, "Concepto1", "ImpuestosTraslado1Importe"), "1.61");
  EXPECT_EQ(IniValue(above, "Concepto2", "ImpuestosTraslado1Importe"), "1.60");
  // Two cents too many are taken off one at a time from Concepto1 onward, so the third concept
  // keeps its 1.60.
  const std::string below = fill("4.78");
  EXPECT_EQ(IniValue(below, "Concepto1", "ImpuestosTraslado1Importe"), "1.59");
  EXPECT_EQ(IniValue(below, "Concepto2", "ImpuestosTraslado1Importe"), "1.59");
  EXPECT_EQ(IniValue(below, "Concepto3", "ImpuestosTraslado1Importe"), "1.60");
  // More cents than concepts: one each, then the walk ends.
  const std::string far = fill("4.90");
  // The gap is ten cents but there are three concepts. Each rises by one cent to 1.61, which makes
  // 4.83, and the remaining seven cents are left as they are.
  EXPECT_EQ(IniValue(far, "Concepto3", "ImpuestosTraslado1Importe"), "1.61");
  // A difference below a cent is no cent to move.
  EXPECT_EQ(IniValue(fill("4.805"), "Concepto1", "ImpuestosTraslado1Importe"), "1.60");
}

TEST_F(SatKeys, IepsAtZeroGivesItsPlaceToTheSecondTransfer) {
  const std::string out = FillSatIni33(
      Document("SubTotal=10.00\r\n", "[Concepto1]\r\nCantidad=1\r\nImporte=10.00\r\n",
               "ImpuestosTraslado1Impuesto=003\r\nImpuestosTraslado1TasaOCuota=0\r\n"
               "ImpuestosTraslado1TipoFactor=Tasa\r\nImpuestosTraslado1Importe=0.00\r\n"
               "ImpuestosTraslado2Impuesto=002\r\nImpuestosTraslado2TasaOCuota=0.16\r\n"
               "ImpuestosTraslado2TipoFactor=Tasa\r\nImpuestosTraslado2Importe=1.61\r\n"),
      defaults_);
  // Code, rate and amount all move from transfer 2 to transfer 1, and the amount left behind in
  // place 2 is emptied so that the tax isn't counted twice. The concepts then take transfer 1 as
  // their tax.
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1Impuesto"), "002");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1TasaOCuota"), "0.160000");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1Importe"), "1.61");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado2Importe"), "");
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Impuestos"), "002");
  // The cent fix compares with the amount that moved into transfer 1.
  EXPECT_EQ(IniValue(out, "Concepto1", "ImpuestosTraslado1Importe"), "1.61");
}

// The single concept already has a discount of its own, so none of the document's 10.00 can be
// given to it. The document's discount becomes 0.00 and Total rises by the same amount, 90.00 +
// 10.00 = 100.00. The figures that were replaced, and the adjustment itself, are kept under
// separate keys.
TEST_F(SatKeys, DiscountThatNoConceptTakesIsMovedToTheTotal) {
  const std::string out = FillSatIni33(
      Document("SubTotal=100.00\r\nDescuento=10.00\r\nTotal=90.00\r\n",
               "[Concepto1]\r\nCantidad=1\r\nImporte=100.00\r\nDescuento=5.00\r\n", ""),
      defaults_);
  EXPECT_EQ(IniValue(out, "Concepto1", "Descuento"), "5.00");
  EXPECT_EQ(IniValue(out, "Comprobante", "Descuento"), "0.00");
  EXPECT_EQ(IniValue(out, "Comprobante", "DescuentoOriginal"), "10.00");
  EXPECT_EQ(IniValue(out, "Comprobante", "Total"), "100.00");
  EXPECT_EQ(IniValue(out, "Comprobante", "TotalOriginal"), "90.00");
  EXPECT_EQ(IniValue(out, "Comprobante", "TotalAjusteProrrateo"), "10.00");
}

TEST_F(SatKeys, DocumentWithoutTaxesGetsTheEightKeysEmpty) {
  const std::string out =
      FillSatIni33("[Comprobante]\r\nFecha=2026-12-15T09:30:00\r\nSubTotal=10\r\n"
                   "[Concepto1]\r\nCantidad=1\r\nImporte=10\r\n[Concepto3]\r\nCantidad=1\r\n",
                   defaults_);
  // The input has no [Impuestos] section at all, so the keys read here come from one added by the
  // completion.
  for (auto key : {"ImpuestosTraslado1Impuesto", "ImpuestosTraslado1TasaOCuota", "ImpuestosTraslado1TipoFactor",
                   "ImpuestosTraslado1Importe", "ImpuestosRetencion1Impuesto", "ImpuestosRetencion1TasaOCuota",
                   "ImpuestosRetencion1TipoFactor", "ImpuestosRetencion1Importe"})
    EXPECT_EQ(IniValue(out, "Impuestos", key), "") << key;
  EXPECT_FALSE(IniHasKey(out, "Concepto1", "ImpuestosTraslado1Base"));
  // The walk stops at the gap: Concepto3 gets no keys.
  EXPECT_EQ(IniValue(out, "Concepto1", "ClaveUnidad"), "H87");
  EXPECT_FALSE(IniHasKey(out, "Concepto3", "ClaveUnidad"));
}

TEST_F(SatKeys, FechaRule) {
  auto fecha = [&](const std::string& value) {
    return IniValue(FillSatIni33("[Comprobante]\r\nFecha=" + value + "\r\n", defaults_), "Comprobante", "Fecha");
  };
  // A date more than 72 hours before the clock is replaced by the current time, while a date in
  // the future is left alone. In both cases the result is written with slashes and a T, even if
  // the source used dashes or a space.
  EXPECT_EQ(fecha("2017-01-05T10:00:00"), "2026/12/15T12:00:00");
  EXPECT_EQ(fecha("2026-12-12T12:00:00"), "2026/12/12T12:00:00");  // exactly 72 hours is kept
  EXPECT_EQ(fecha("2027-03-01T08:30:00"), "2027/03/01T08:30:00");
  EXPECT_EQ(fecha("2026/12/14 08:30:00"), "2026/12/14T08:30:00");
  // A date that can't be read is not replaced by the current time. The answer is then the bare
  // word ERROR in place of the document, and that covers an empty value, a cut one and a day that
  // doesn't exist, such as 30 February.
  for (const char* bad : {"", "2026-13-01T00:00:00", "2026-12-1", "hoy", "2026-02-30T10:00:00"})
    EXPECT_EQ(FillSatIni33(std::string("[Comprobante]\r\nFecha=") + bad + "\r\n", defaults_), "ERROR") << bad;
}

TEST_F(SatKeys, KeysFilledOnlyWhenEmptyAndThePlaceOfIssue) {
  const std::string filled =
      "[Comprobante]\r\nFecha=2026-12-15T09:30:00\r\nLugarExpedicion=01000\r\nFormaPago=01\r\nMetodoPago=PPD\r\n"
      "[Emisor]\r\nRegimenFiscal=612\r\n[Receptor]\r\nUsoCFDI=P01\r\n"
      "[Concepto1]\r\nCantidad=1\r\nClaveProdServ=1\r\nClaveUnidad=E48\r\n";
  TSatKeyDefaults upper = defaults_;
  upper.lugar_expedicion = "AB123";
  const std::string out = FillSatIni33(filled, upper);
  // The place of issue differs from the other keys: a configured one overwrites the document's
  // 01000, and it is written in lower case.
  EXPECT_EQ(IniValue(out, "Comprobante", "LugarExpedicion"), "ab123");
  EXPECT_EQ(IniValue(out, "Comprobante", "FormaPago"), "01");
  EXPECT_EQ(IniValue(out, "Comprobante", "MetodoPago"), "PPD");
  EXPECT_EQ(IniValue(out, "Emisor", "RegimenFiscal"), "612");
  EXPECT_EQ(IniValue(out, "Receptor", "UsoCFDI"), "P01");
  EXPECT_EQ(IniValue(out, "Concepto1", "ClaveUnidad"), "E48");
  // An unset place of issue leaves the document's own.
  EXPECT_EQ(IniValue(FillSatIni33(filled, {}), "Comprobante", "LugarExpedicion"), "01000");
}

// The shares are fractions of SubTotal, so a discount over a subtotal of zero has nothing to be
// divided by, and the whole document is refused.
TEST_F(SatKeys, DiscountOverAZeroSubtotalIsAnError) {
  EXPECT_EQ(FillSatIni33(Document("SubTotal=0\r\nDescuento=1\r\n", "[Concepto1]\r\nCantidad=1\r\nImporte=1\r\n", ""),
                         defaults_),
            "ERROR");
}

TEST_F(SatKeys, AutofillReplacesTheOldCodesAndFillsOnlyKeys) {
  const std::string out = Cfdi33AutofillValues(
      "[Comprobante]\r\nFecha=2017-01-05T10:00:00\r\nTipoDeComprobante=ingreso\r\nDescuento=10\r\n"
      "[Receptor]\r\nResidenciaFiscal=MX\r\n[Concepto1]\r\nCantidad=1\r\nImporte=100\r\n",
      defaults_);
  EXPECT_EQ(IniValue(out, "Comprobante", "TipoDeComprobante"), "I");
  EXPECT_EQ(IniValue(out, "Receptor", "ResidenciaFiscal"), "MEX");
  EXPECT_EQ(IniValue(out, "Comprobante", "Fecha"), "2026/12/15T12:00:00");
  EXPECT_EQ(IniValue(out, "Concepto1", "ClaveProdServ"), "01010101");
  EXPECT_FALSE(IniHasKey(out, "Concepto1", "Descuento"));
  EXPECT_EQ(Cfdi33AutofillValues("[Comprobante]\r\nFecha=x\r\n", defaults_), "ERROR");
}

}  // namespace
}  // namespace brulon::test
