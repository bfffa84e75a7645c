/*
 * Generates the 3.3 classes from their table and gives access to the root, found in a parsed
 * document or newly created.
 */
#include "cfdi/bindings/cfdv33_binding.h"

namespace brulon::cfdv33 {

constinit const TXMLBindingModule kBindingModule{"cfdv33", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_CFDV33_CLASSES)

TXMLComprobante GetComprobante33(TXMLDocument& document) {
  return GetDocRoot<TXMLComprobante>(document, "Comprobante", kNamespace);
}

TXMLComprobante NewComprobante33() { return NewDocRoot<TXMLComprobante>("Comprobante", kNamespace); }

}  // namespace brulon::cfdv33
