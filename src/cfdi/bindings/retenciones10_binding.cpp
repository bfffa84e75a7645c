/*
 * Expands the receipt's class table into binding definitions and opens a parsed document at its
 * root, matched with the 1.0 namespace.
 */
#include "cfdi/bindings/retenciones10_binding.h"

namespace brulon::retenciones10 {

constinit const TXMLBindingModule kBindingModule{"CfdiRetencionPagov1", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_RETENCIONES10_CLASSES)

TXMLRetenciones GetRetenciones(TXMLDocument& document) {
  return GetDocRoot<TXMLRetenciones>(document, "Retenciones", kNamespace);
}

}  // namespace brulon::retenciones10
