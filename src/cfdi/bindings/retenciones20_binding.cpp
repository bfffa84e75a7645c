/*
 * Expands the receipt's class table into binding definitions and opens a parsed document at its
 * root, matched with the 2.0 namespace.
 */
#include "cfdi/bindings/retenciones20_binding.h"

namespace brulon::retenciones20 {

constinit const TXMLBindingModule kBindingModule{"CfdiRetencionPagov2", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_RETENCIONES20_CLASSES)

TXMLRetenciones GetRetenciones20(TXMLDocument& document) {
  return GetDocRoot<TXMLRetenciones>(document, "Retenciones", kNamespace);
}

}  // namespace brulon::retenciones20
