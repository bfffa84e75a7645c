/*
 * Generates the class code of the 1.0 complement and opens a parsed one by its bare root name.
 */
#include "cfdi/bindings/comercioexterior10_binding.h"

namespace brulon::cce10 {

constinit const TXMLBindingModule kBindingModule{"cce10", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_CCE10_CLASSES)

TXMLComercioExterior GetComercioExterior(TXMLDocument& document) {
  return GetDocRoot<TXMLComercioExterior>(document, "ComercioExterior", "");
}

}  // namespace brulon::cce10
