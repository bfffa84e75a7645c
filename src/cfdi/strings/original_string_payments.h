#pragma once
// Original-string fragments of the payments complement, 1.0 and 2.0, and the
// loaders that turn the XML text of a payments element into its binding.

#include <string>
#include <string_view>

#include "cfdi/bindings/pagos10_binding.h"
#include "cfdi/bindings/pagos20_binding.h"
#include "cfdi/strings/original_string_rules.h"

namespace brulon {

// Fragment of a "pago10:Pagos" or "pago20:Pagos" element.
std::string CadenaPagos10(const IXMLNode& Node);
std::string CadenaPagos20(const IXMLNode& Node);

// The root of the payments binding over a new document that holds XmlText;
// the document lives as long as the returned root. Malformed XML fails with
// EDOMParseError, another root element with EIntfCastError.
pagos10::TXMLPagos PagosFromXmlText(std::string_view XmlText);
pagos20::TXMLPagos Pagos20FromXmlText(std::string_view XmlText);

namespace original_string {
void WritePagos10(TOriginalStringWriter& w, const TXMLNode& pagos);
void WritePagos20(TOriginalStringWriter& w, const TXMLNode& pagos);
}  // namespace original_string

}  // namespace brulon
