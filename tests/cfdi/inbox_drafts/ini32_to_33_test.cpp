// The CFDI 3.2 INI converted into the 3.3 INI document: value rules, the
// summary of taxes, the customs rule and the texts carried.

#include <gtest/gtest.h>

#include <string>

#include "cfdi/inbox/ini32_to_33.h"
#include "drafts_support.h"

namespace brulon::test {
namespace {

// Runs one conversion and hands back the whole answer as text, be it the 3.3 INI or an error
// message. Leaving out the customs rule gives a default one, so the tests that omit it convert
// without an emitter's special treatment.
std::string Convert(const std::string& ini32, const TInboxCustomsRule& customs = {}) {
  return Ini32To33(ini32, customs);
}

TEST(Ini32To33, ValueRules) {
  struct Case {
    const char* input;
    const char* section;  // of the result
    const char* key;
    const char* expected;
  };
  // Amounts lose their sign and are rounded to cents, so -1234.5 gives 1234.50 and 0.125 gives
  // 0.13, while text and blanks count as zero. Quantities keep up to four decimals without
  // trailing zeros: 1.23456 becomes 1.2346 and 2.000 becomes 2. Rates are percentages divided by
  // 100 and written with six decimals, and they do keep their sign: 10.6667 gives 0.106667 and -8
  // gives -0.080000. Codes are matched more strictly: MXP is trimmed and replaced but mxp passes
  // through, and a wording that isn't recognised leaves the key out.
  const Case cases[] = {
      {"[Concepto1]\nCantidad=1\nImporte=-1234.5", "Concepto1", "Importe", "1234.50"},
      {"[Concepto1]\nCantidad=1\nImporte=", "Concepto1", "Importe", "0.00"},
      {"[Concepto1]\nCantidad=1\nImporte=abc", "Concepto1", "Importe", "0.00"},
      {"[Concepto1]\nCantidad=1\nImporte=0.125", "Concepto1", "Importe", "0.13"},
      {"[Concepto1]\nCantidad=1\nImporte=2.00005", "Concepto1", "Importe", "2.00"},
      {"[Concepto1]\nCantidad=2.000", "Concepto1", "Cantidad", "2"},
      {"[Concepto1]\nCantidad=1.23456", "Concepto1", "Cantidad", "1.2346"},
      {"[Concepto1]\nCantidad=-3", "Concepto1", "Cantidad", "3"},
      {"[Concepto1]\nCantidad=0", "Concepto1", "Cantidad", "0"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=16", "Impuestos", "ImpuestosTraslado1TasaOCuota", "0.160000"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=10.6667", "Impuestos", "ImpuestosTraslado1TasaOCuota", "0.106667"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=26.5", "Impuestos", "ImpuestosTraslado1TasaOCuota", "0.265000"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=1.25", "Impuestos", "ImpuestosTraslado1TasaOCuota", "0.012500"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=", "Impuestos", "ImpuestosTraslado1TasaOCuota", "0.000000"},
      {"[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=-8", "Impuestos", "ImpuestosTraslado1TasaOCuota", "-0.080000"},
      {"[Comprobante]\nMoneda= MXP ", "Comprobante", "Moneda", "MXN"},
      {"[Comprobante]\nMoneda=mxp", "Comprobante", "Moneda", "mxp"},
      {"[Comprobante]\nMoneda=USD", "Comprobante", "Moneda", "USD"},
      {"[Comprobante]\nFormaDePago=Pago en una sola exhibición", "Comprobante", "MetodoPago", "PUE"},
      {"[Comprobante]\nFormaDePago=PAGO EN PARCIALIDADES", "Comprobante", "MetodoPago", "PPD"},
      {"[Comprobante]\nFormaDePago=pago en una sola exhibiciÓn", "Comprobante", "MetodoPago", "<none>"},
      {"[Comprobante]\nTipoDeComprobante=Ingreso", "Comprobante", "TipoDeComprobante", "I"},
      {"[Comprobante]\nTipoDeComprobante=EGRESO", "Comprobante", "TipoDeComprobante", "E"},
      {"[Comprobante]\nTipoDeComprobante=traslado", "Comprobante", "TipoDeComprobante", "<none>"},
  };
  // The input is added to the failure message because all rows share this one assertion, whose
  // line number alone would not tell which row broke.
  for (const auto& c : cases)
    EXPECT_EQ(IniValue(Convert(c.input), c.section, c.key), c.expected) << c.input;
  // The identifier is cut, not refused: of 120 characters the first 100 stay.
  const std::string long_id = Convert("[Concepto1]\nCantidad=1\nNoIdentificacion=" + std::string(120, 'x'));
  EXPECT_EQ(IniValue(long_id, "Concepto1", "NoIdentificacion"), std::string(100, 'x'));
}

// Pins which keys appear even with nothing to convert, since later steps may read an empty value
// and a missing key differently.
TEST(Ini32To33, EmptyInputGivesADocumentOfEmptyValues) {
  const std::string out = Convert("");
  EXPECT_EQ(IniValue(out, "Comprobante", "Version"), "3.3");
  EXPECT_EQ(IniValue(out, "Comprobante", "FormaPago"), "99");
  for (auto key : {"SubTotal", "Descuento", "Total"}) EXPECT_EQ(IniValue(out, "Comprobante", key), "0.00") << key;
  EXPECT_EQ(IniValue(out, "Comprobante", "Moneda"), "");
  // These two are translated from old wordings, so without a recognised wording no key is written
  // at all, unlike Moneda above, which is written empty.
  EXPECT_FALSE(IniHasKey(out, "Comprobante", "MetodoPago"));
  EXPECT_FALSE(IniHasKey(out, "Comprobante", "TipoDeComprobante"));
  EXPECT_EQ(out.find("[Concepto"), std::string::npos);
  // Transfer 1 is written with rate, factor and amount even when there is no tax; just its tax
  // code is left out. The totals below stay empty and are not turned into 0.00.
  EXPECT_FALSE(IniHasKey(out, "Impuestos", "ImpuestosTraslado1Impuesto"));
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1TasaOCuota"), "0.000000");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1TipoFactor"), "Tasa");
  EXPECT_EQ(IniValue(out, "Impuestos", "ImpuestosTraslado1Importe"), "0.00");
  EXPECT_EQ(IniValue(out, "Impuestos", "TotalImpuestosTrasladados"), "");
  EXPECT_EQ(IniValue(out, "Impuestos", "TotalImpuestosRetenidos"), "");
  EXPECT_EQ(IniValue(out, "Extras", "ExtrasTexto01"), "");
  EXPECT_EQ(IniValue(out, "Extras", "ExtrasTexto50"), "");
  // The last line is closed with CRLF too, so text appended to the result starts on a line of its
  // own.
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

// Concepts are walked by number, not by their place in the text, and Cantidad decides whether one
// exists. A quantity of 0 still counts as present, so Concepto2 is kept. Concepto3 has a
// description but no quantity, which ends the walk, and Concepto4 is lost although it has a
// quantity and stands earlier in the text.
TEST(Ini32To33, ConceptsEndAtTheFirstMissingNumber) {
  const std::string out = Convert(
      "[Concepto1]\nCantidad=1\n[Concepto2]\nCantidad=0\n[Concepto4]\nCantidad=4\n"
      "[Concepto3]\nDescripcion=sin cantidad");
  EXPECT_EQ(IniValue(out, "Concepto2", "Cantidad"), "0");
  EXPECT_EQ(out.find("[Concepto3]"), std::string::npos);
  EXPECT_EQ(out.find("[Concepto4]"), std::string::npos);
}

TEST(Ini32To33, TransferredAndRetainedTaxes) {
  const std::string iva = Convert("[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=16\nImporte=160");
  EXPECT_EQ(IniValue(iva, "Impuestos", "ImpuestosTraslado1Impuesto"), "002");
  EXPECT_EQ(IniValue(iva, "Impuestos", "ImpuestosTraslado1Importe"), "160.00");
  EXPECT_EQ(IniValue(iva, "Impuestos", "TotalImpuestosTrasladados"), "160.00");

  // A zero IEPS gives its place to the IVA; IEPS alone leaves an empty transfer.
  const std::string zero_ieps = Convert(
      "[ImpuestoTraslado1]\nImpuesto=ieps\nTasa=0\nImporte=0\n[ImpuestoTraslado2]\nImpuesto=IVA\nTasa=16\nImporte=16");
  // The IVA read from place 2 is written as transfer 1, so a reader of the result must not expect
  // the numbering of the source.
  EXPECT_EQ(IniValue(zero_ieps, "Impuestos", "ImpuestosTraslado1Impuesto"), "002");
  EXPECT_EQ(IniValue(zero_ieps, "Impuestos", "ImpuestosTraslado1Importe"), "16.00");
  const std::string ieps_alone = Convert("[ImpuestoTraslado1]\nImpuesto=IEPS\nTasa=0\nImporte=0");
  EXPECT_FALSE(IniHasKey(ieps_alone, "Impuestos", "ImpuestosTraslado1Impuesto"));
  EXPECT_EQ(IniValue(ieps_alone, "Impuestos", "ImpuestosTraslado1TasaOCuota"), "0.000000");
  EXPECT_EQ(IniValue(ieps_alone, "Impuestos", "ImpuestosTraslado1Importe"), "0.00");
  EXPECT_EQ(IniValue(ieps_alone, "Impuestos", "TotalImpuestosTrasladados"), "");

  // An IEPS with an amount, in either place, is refused rather than dropped from the summary.
  for (const char* input :
       {"[ImpuestoTraslado1]\nImpuesto=IEPS\nTasa=8\nImporte=8\n[ImpuestoTraslado2]\nImpuesto=IVA\nTasa=16\nImporte=16",
        "[ImpuestoTraslado1]\nImpuesto=IVA\nTasa=16\nImporte=16\n[ImpuestoTraslado2]\nImpuesto=IEPS\nTasa=8\nImporte=8"}) {
    // The refusal comes back through the ordinary return value and is the entire answer, with no
    // partial document around it. A caller has to look at the text to tell it from an INI.
    EXPECT_EQ(Convert(input), "Error al crear archivo In133: IEPS") << input;
  }

  // With an ISR and an IVA retention together, neither gets a rate in the summary, only code and
  // amount. The total is the sum of both: 10.00 + 10.67 = 20.67.
  const std::string retentions = Convert(
      "[ImpuestoRetencion1]\nImpuesto=ISR\nTasa=10\nImporte=10\n"
      "[ImpuestoRetencion2]\nImpuesto=IVA\nTasa=10.6667\nImporte=10.67");
  EXPECT_EQ(IniValue(retentions, "Impuestos", "ImpuestosRetencion1Impuesto"), "001");
  EXPECT_FALSE(IniHasKey(retentions, "Impuestos", "ImpuestosRetencion1TasaOCuota"));
  EXPECT_EQ(IniValue(retentions, "Impuestos", "ImpuestosRetencion1Importe"), "10.00");
  EXPECT_EQ(IniValue(retentions, "Impuestos", "ImpuestosRetencion2Impuesto"), "002");
  EXPECT_FALSE(IniHasKey(retentions, "Impuestos", "ImpuestosRetencion2TasaOCuota"));
  EXPECT_EQ(IniValue(retentions, "Impuestos", "TotalImpuestosRetenidos"), "20.67");

  // The same IVA retention on its own does carry its rate and factor, 10.6667 becoming 0.106667.
  const std::string iva_retention = Convert("[ImpuestoRetencion1]\nImpuesto=IVA\nTasa=10.6667\nImporte=10.67");
  EXPECT_EQ(IniValue(iva_retention, "Impuestos", "ImpuestosRetencion1TasaOCuota"), "0.106667");
  EXPECT_EQ(IniValue(iva_retention, "Impuestos", "ImpuestosRetencion1TipoFactor"), "Tasa");

  // An amount of 0.00001 is zero once rounded to cents, and such a retention is left out
  // completely, code included.
  const std::string zero_retention = Convert("[ImpuestoRetencion1]\nImpuesto=ISR\nImporte=0.00001");
  EXPECT_FALSE(IniHasKey(zero_retention, "Impuestos", "ImpuestosRetencion1Impuesto"));
  EXPECT_FALSE(IniHasKey(zero_retention, "Impuestos", "ImpuestosRetencion1Importe"));
}

TEST(Ini32To33, TextsCarried) {
  // Both source keys end up under the name ExtrasNotas, giving two lines with the same key. The
  // test searches the raw text because a lookup by key returns a single value, and the second
  // search starts at the first hit to prove the order.
  const std::string notes = Convert("[Extras]\nExtrasNotas=primera\nNotas=segunda\n");
  const size_t first = notes.find("ExtrasNotas=primera");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(notes.find("ExtrasNotas=segunda", first), std::string::npos);

  // A Detallista section holding just FechaPedido is dropped, whereas one with NumPedido and
  // GLNcliente is carried over.
  EXPECT_EQ(Convert("[Detallista]\nFechaPedido=2024-01-01\n").find("[Detallista]"), std::string::npos);
  const std::string retail = Convert("[Detallista]\nNumPedido=77\nGLNcliente=750\n");
  EXPECT_EQ(IniValue(retail, "Detallista", "GLNcliente"), "750");
}

TEST(Ini32To33, CustomsRule) {
  // The rule pairs an emitter's RFC with the customs number to fall back on when the concept's own
  // text can't be used.
  const TInboxCustomsRule rule{"AAA010101AAA", "16  47  3807  6001234"};
  // Cantidad=1 is needed here, because a concept without a quantity would not be written and the
  // customs number would have no place to appear.
  auto pedimento = [&](const std::string& emitter, const std::string& aduana) {
    return IniValue(Convert("[Emisor]\nRfc=" + emitter + "\n[Concepto1]\nCantidad=1\nAduana=" + aduana, rule),
                    "Concepto1", "InformacionAduaneraNumeroPedimento");
  };
  // Digits are regrouped as 2, 2, 4 and 7 with two spaces between the groups, whatever the spacing
  // of the source. Anything after the fifteenth digit is cut, and a short text fills the groups as
  // far as it goes: 104 gives "10  4". A-17 is replaced by the rule's number, while an empty text
  // gives no key.
  EXPECT_EQ(pedimento("AAA010101AAA", "10 47 3807 0001234"), "10  47  3807  0001234");
  EXPECT_EQ(pedimento("AAA010101AAA", "1047380700012349999"), "10  47  3807  0001234");
  EXPECT_EQ(pedimento("AAA010101AAA", "104"), "10  4");
  EXPECT_EQ(pedimento("AAA010101AAA", "A-17"), "16  47  3807  6001234");
  EXPECT_EQ(pedimento("AAA010101AAA", ""), "<none>");
  // The RFC is compared with regard to case, so the lower-case emitter does not fall under the
  // rule.
  EXPECT_EQ(pedimento("aaa010101aaa", "10 47 3807 0001234"), "<none>");
  // A blank emitter under a default rule must not pass for a match, otherwise the digits 1047
  // would be written as a customs number.
  EXPECT_EQ(IniValue(Convert("[Emisor]\nRfc=\n[Concepto1]\nCantidad=1\nAduana=1047"), "Concepto1",
                     "InformacionAduaneraNumeroPedimento"),
            "<none>");
}

}  // namespace
}  // namespace brulon::test
