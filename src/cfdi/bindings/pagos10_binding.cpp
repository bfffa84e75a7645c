/*
 * Defines the payment classes with the tagged macro, matching the header, and returns the root as
 * TXMLPagos.
 */
#include "cfdi/bindings/pagos10_binding.h"

namespace brulon::pagos10 {

constinit const TXMLBindingModule kBindingModule{"pagos10", 0};

BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_PAGOS10_CLASSES)

TXMLPagos GetPagos(TXMLDocument& document) { return GetDocRoot<TXMLPagos>(document, "pago10:Pagos", ""); }

}  // namespace brulon::pagos10
