/*
 * Generates the class code from the header's table and ties one TXMLComprobante type to two
 * invoice generations, told apart by the namespace each getter passes.
 */
#include "cfdi/bindings/cfdv22_32_binding.h"

namespace brulon::cfdv22_32 {

// Constant-initialised, so it is ready before any dynamic initialiser runs.
constinit const TXMLBindingModule kBindingModule{"cfdv22_32", kXmlTextSettersIgnoreEmpty};

BRULON_XML_DEFINE_CLASSES(BRULON_CFDV22_32_CLASSES)

TXMLComprobante GetComprobante(TXMLDocument& document) {
  return GetDocRoot<TXMLComprobante>(document, "Comprobante", kNamespace22);
}

TXMLComprobante GetComprobante32(TXMLDocument& document) {
  return GetDocRoot<TXMLComprobante>(document, "Comprobante", kNamespace32);
}

TXMLComprobante NewComprobante() { return NewDocRoot<TXMLComprobante>("Comprobante", kNamespace22); }

}  // namespace brulon::cfdv22_32
