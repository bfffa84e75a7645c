/*
 * Expands the class table into its binding definitions and hands out the root only under its
 * prefixed tag.
 */
#include "cfdi/bindings/pagos20_binding.h"

namespace brulon::pagos20 {

constinit const TXMLBindingModule kBindingModule{"pagos20", 0};

BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_PAGOS20_CLASSES)

TXMLPagos GetPagos20(TXMLDocument& document) { return GetDocRoot<TXMLPagos>(document, "pago20:Pagos", ""); }

}  // namespace brulon::pagos20
