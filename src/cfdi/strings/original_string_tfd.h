#pragma once
// Original strings of the digital stamp (tfd:TimbreFiscalDigital) under a
// document's cfdi:Complemento: the text the stamp's SAT seal signs.

#include <string>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"

namespace brulon {

// Stamp 1.0 (CFDI 3.2): "||version|UUID|FechaTimbrado|selloCFD|noCertificadoSAT||";
// the empty text when the document has no stamp.
std::string CadenaTFD10(const cfdv22_32::TXMLComprobante& Comprobante);
// Stamp 1.1 (CFDI 3.3): "||Version|UUID|FechaTimbrado|RfcProvCertif[|Leyenda]|SelloCFD|NoCertificadoSAT||";
// "|" when the document has no stamp.
std::string CadenaTFD11(const cfdv33::TXMLComprobante& Comprobante);

}  // namespace brulon
