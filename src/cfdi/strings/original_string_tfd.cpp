#include "cfdi/strings/original_string_tfd.h"

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace {

using original_string::kNamespaceTfd;

// The stamps among the children of the document's Complemento elements.
// Read through generic node access, so that asking creates nothing.
template <class Visit>
void ForEachStamp(const TXMLNode& root, Visit&& visit) {
  const std::string ns = root.IsNull() ? std::string() : root.NamespaceURI();
  ForEachChild(root, ns, "Complemento", [&](const TXMLNode& complemento) {
    ForEachChild(complemento, kNamespaceTfd, "TimbreFiscalDigital", visit);
  });
}

}  // namespace

std::string CadenaTFD10(const cfdv22_32::TXMLComprobante& Comprobante) {
  std::string result;
  ForEachStamp(Comprobante, [&](const TXMLNode& stamp) {
    TOriginalStringWriter w;
    w.Append("|");
    for (const char* name : {"version", "UUID", "FechaTimbrado", "selloCFD", "noCertificadoSAT"}) w.Required(stamp, name);
    w.Append("||");
    result = w.Take();  // a later stamp replaces an earlier one
  });
  return result;
}

std::string CadenaTFD11(const cfdv33::TXMLComprobante& Comprobante) {
  TOriginalStringWriter w;
  w.Append("|");
  ForEachStamp(Comprobante, [&](const TXMLNode& stamp) {
    w.Required(stamp, "Version");
    w.Required(stamp, "UUID");
    w.Required(stamp, "FechaTimbrado");
    w.Required(stamp, "RfcProvCertif");
    w.Optional(stamp, "Leyenda");
    w.Required(stamp, "SelloCFD");
    w.Required(stamp, "NoCertificadoSAT");
    w.Append("||");
  });
  return w.Take();
}

}  // namespace brulon
