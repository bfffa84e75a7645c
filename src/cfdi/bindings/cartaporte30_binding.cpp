/*
 * Generates the bodies of the waybill 3.0 binding classes from the header's list and opens a
 * document at its prefixed root.
 */
#include "cfdi/bindings/cartaporte30_binding.h"

namespace brulon::cartaporte30 {

// Has external linkage through the header's extern declaration, and its own namespace keeps it
// apart from the modules of the other complements.
constinit const TXMLBindingModule kBindingModule{"cartaporte30", 0};

// Must stay the tagged form, like the declaration in the header, because the list uses
// COLLECTION_AS, ONE_AS and MANY_AS.
BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_CP30_CLASSES)

TXMLCartaPorte GetCartaPorte30(TXMLDocument& document) {
  // A 2.0 waybill does not open here, since its root carries another prefix; the caller has to
  // choose the function by version.
  return GetDocRoot<TXMLCartaPorte>(document, "cartaporte30:CartaPorte", "");
}

}  // namespace brulon::cartaporte30
