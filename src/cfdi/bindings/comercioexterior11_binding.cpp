/*
 * Generates the class code of the 1.1 complement and opens a parsed one by its prefixed root name.
 */
#include "cfdi/bindings/comercioexterior11_binding.h"

namespace brulon::cce11 {

constinit const TXMLBindingModule kBindingModule{"cce11", 0};

// The tagged variant supplies the three extra macros this table takes: COLLECTION_AS, ONE_AS and
// MANY_AS.
BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_CCE11_CLASSES)

TXMLComercioExterior GetComercioExterior11(TXMLDocument& document) {
  return GetDocRoot<TXMLComercioExterior>(document, "cce11:ComercioExterior", "");
}

}  // namespace brulon::cce11
