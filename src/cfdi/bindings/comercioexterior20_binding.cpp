/*
 * Defines the classes that the header declares, from the same list, and returns a document's root
 * as TXMLComercioExterior.
 */
#include "cfdi/bindings/comercioexterior20_binding.h"

namespace brulon::cce20 {

constinit const TXMLBindingModule kBindingModule{"cce20", 0};

BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_CCE20_CLASSES)

TXMLComercioExterior GetComercioExterior20(TXMLDocument& document) {
  return GetDocRoot<TXMLComercioExterior>(document, "cce20:ComercioExterior", "");
}

}  // namespace brulon::cce20
