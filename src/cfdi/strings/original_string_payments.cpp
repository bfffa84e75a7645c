/*
 * Builds the original-string fragments of payments 1.0 and 2.0, and loads payments XML into the
 * matching binding. Each version has its own top-level writer, which writes the version (2.0 also
 * the totals) and then goes payment by payment: the payment's attributes, its related documents,
 * its taxes. The versions differ in namespace, in tax element names and in which fields are
 * required, so only the payment's own attributes are common code. The loaders work independently
 * of the writers.
 */
#include "cfdi/strings/original_string_payments.h"

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {
namespace {

using Writer = TOriginalStringWriter;

// Each walker passes its own version's namespace at every level; a 2.0 child looked up with the
// 1.0 value would not match, and its fields would be missing from the string.
constexpr std::string_view kPagos10 = "http://www.sat.gob.mx/Pagos";
constexpr std::string_view kPagos20 = "http://www.sat.gob.mx/Pagos20";

// Every amount is written as it stands in the XML (100.50 stays 100.50) and
// an absent optional attribute adds nothing, as the stylesheet does; the
// counts are those of the matching elements, so a comment, a foreign element
// or a missing Totales shifts nothing.

// The payment's own attributes, the same in both versions.
void PagoAttributes(Writer& w, const TXMLNode& pago) {
  Attributes(w, pago, {{"FechaPago", true}, {"FormaDePagoP", true}, {"MonedaP", true}, {"TipoCambioP", false},
                       {"Monto", true}, {"NumOperacion", false}, {"RfcEmisorCtaOrd", false},
                       {"NomBancoOrdExt", false}, {"CtaOrdenante", false}, {"RfcEmisorCtaBen", false},
                       {"CtaBeneficiario", false}, {"TipoCadPago", false}, {"CertPago", false},
                       {"CadPago", false}, {"SelloPago", false}});
}

void Pago10(Writer& w, const TXMLNode& pago) {
  PagoAttributes(w, pago);
  ForEachChild(pago, kPagos10, "DoctoRelacionado", [&](const TXMLNode& d) {
    Attributes(w, d, {{"IdDocumento", true}, {"Serie", false}, {"Folio", false}, {"MonedaDR", true},
                      {"TipoCambioDR", false}, {"MetodoDePagoDR", true}, {"NumParcialidad", false},
                      {"ImpSaldoAnt", false}, {"ImpPagado", false}, {"ImpSaldoInsoluto", false}});
  });
  // The two totals of Impuestos come before its detail lines, and the Retenciones before the
  // Traslados.
  ForEachChild(pago, kPagos10, "Impuestos", [&](const TXMLNode& i) {
    Attributes(w, i, {{"TotalImpuestosRetenidos", false}, {"TotalImpuestosTrasladados", false}});
    ForEachAtPath(i, kPagos10, "Retenciones", "Retencion",
                  [&](const TXMLNode& r) { Attributes(w, r, {{"Impuesto", true}, {"Importe", true}}); });
    ForEachAtPath(i, kPagos10, "Traslados", "Traslado", [&](const TXMLNode& t) {
      Attributes(w, t, {{"Impuesto", true}, {"TipoFactor", true}, {"TasaOCuota", true}, {"Importe", true}});
    });
  });
}

void DoctoRelacionado20(Writer& w, const TXMLNode& d) {
  Attributes(w, d, {{"IdDocumento", true}, {"Serie", false}, {"Folio", false}, {"MonedaDR", true},
                    {"EquivalenciaDR", false}, {"NumParcialidad", true}, {"ImpSaldoAnt", true},
                    {"ImpPagado", true}, {"ImpSaldoInsoluto", true}, {"ObjetoImpDR", true}});
  // All retentions of the document, then all its transfers.
  TXMLNode impuestos[2];
  int found = 0;
  // Remembers the first two elements but counts them all; the bound keeps a third from being
  // written past the array. With three elements, found ends at 3 while the array holds two.
  ForEachChild(d, kPagos20, "ImpuestosDR", [&](const TXMLNode& i) {
    if (found < 2) impuestos[found] = i;
    ++found;
  });
  // Just a shortcut: with found at 0 the loop below would visit nothing.
  if (found == 0) return;
  // More than one ImpuestosDR is invalid; walk them in full only then.
  auto each = [&](auto&& visit) {
    // Up to two elements come from the array, sparing a second search of the children; a third is
    // not in it, so the children are searched again.
    if (found <= 2) {
      for (int k = 0; k < found; ++k) visit(impuestos[k]);
    } else {
      ForEachChild(d, kPagos20, "ImpuestosDR", visit);
    }
  };
  // Two passes keep the order across elements: with A and B the result is A's retentions, B's
  // retentions, A's transfers, B's transfers. A single pass would put A's transfers before B's
  // retentions.
  each([&](const TXMLNode& i) {
    ForEachAtPath(i, kPagos20, "RetencionesDR", "RetencionDR", [&](const TXMLNode& r) {
      Attributes(w, r, {{"BaseDR", true}, {"ImpuestoDR", true}, {"TipoFactorDR", true}, {"TasaOCuotaDR", true},
                        {"ImporteDR", true}});
    });
  });
  each([&](const TXMLNode& i) {
    ForEachAtPath(i, kPagos20, "TrasladosDR", "TrasladoDR", [&](const TXMLNode& t) {
      Attributes(w, t, {{"BaseDR", true}, {"ImpuestoDR", true}, {"TipoFactorDR", true}, {"TasaOCuotaDR", false},
                        {"ImporteDR", false}});
    });
  });
}

void Pago20(Writer& w, const TXMLNode& pago) {
  PagoAttributes(w, pago);
  ForEachChild(pago, kPagos20, "DoctoRelacionado", [&](const TXMLNode& d) { DoctoRelacionado20(w, d); });
  // Unlike the document's taxes, these are written element by element: the retentions and
  // transfers of one ImpuestosP precede those of the next.
  ForEachChild(pago, kPagos20, "ImpuestosP", [&](const TXMLNode& i) {
    ForEachAtPath(i, kPagos20, "RetencionesP", "RetencionP",
                  [&](const TXMLNode& r) { Attributes(w, r, {{"ImpuestoP", true}, {"ImporteP", true}}); });
    ForEachAtPath(i, kPagos20, "TrasladosP", "TrasladoP", [&](const TXMLNode& t) {
      Attributes(w, t, {{"BaseP", true}, {"ImpuestoP", true}, {"TipoFactorP", true}, {"TasaOCuotaP", false},
                        {"ImporteP", false}});
    });
  });
}

}  // namespace

void WritePagos10(Writer& w, const TXMLNode& pagos) {
  w.Required(pagos, "Version");
  ForEachChild(pagos, kPagos10, "Pago", [&](const TXMLNode& pago) { Pago10(w, pago); });
}

void WritePagos20(Writer& w, const TXMLNode& pagos) {
  w.Required(pagos, "Version");
  // Totales goes ahead of the payments; among its fields only MontoTotalPagos is required.
  ForEachChild(pagos, kPagos20, "Totales", [&](const TXMLNode& t) {
    Attributes(w, t, {{"TotalRetencionesIVA", false}, {"TotalRetencionesISR", false},
                      {"TotalRetencionesIEPS", false}, {"TotalTrasladosBaseIVA16", false},
                      {"TotalTrasladosImpuestoIVA16", false}, {"TotalTrasladosBaseIVA8", false},
                      {"TotalTrasladosImpuestoIVA8", false}, {"TotalTrasladosBaseIVA0", false},
                      {"TotalTrasladosImpuestoIVA0", false}, {"TotalTrasladosBaseIVAExento", false},
                      {"MontoTotalPagos", true}});
  });
  ForEachChild(pagos, kPagos20, "Pago", [&](const TXMLNode& pago) { Pago20(w, pago); });
}

}  // namespace original_string

std::string CadenaPagos10(const IXMLNode& Node) { return original_string::Fragment(original_string::WritePagos10, Node); }

std::string CadenaPagos20(const IXMLNode& Node) { return original_string::Fragment(original_string::WritePagos20, Node); }

// The caller chooses the version by choosing the loader; the text is not inspected to pick one.
pagos10::TXMLPagos PagosFromXmlText(std::string_view XmlText) {
  TXMLDocument doc;
  doc.LoadFromXML(XmlText);
  return pagos10::GetPagos(doc);
}

pagos20::TXMLPagos Pagos20FromXmlText(std::string_view XmlText) {
  TXMLDocument doc;
  doc.LoadFromXML(XmlText);
  return pagos20::GetPagos20(doc);
}

}  // namespace brulon
