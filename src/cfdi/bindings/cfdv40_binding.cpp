/*
 * Generates the member code for the 4.0 classes; reading and creating use the same tag and
 * namespace, so new roots can be read back.
 */
#include "cfdi/bindings/cfdv40_binding.h"

namespace brulon::cfdv40 {

constinit const TXMLBindingModule kBindingModule{"cfdv40", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_CFDV40_CLASSES)

TXMLComprobante GetComprobante40(TXMLDocument& document) {
  return GetDocRoot<TXMLComprobante>(document, "Comprobante", kNamespace);
}

TXMLComprobante NewComprobante40() { return NewDocRoot<TXMLComprobante>("Comprobante", kNamespace); }

}  // namespace brulon::cfdv40
