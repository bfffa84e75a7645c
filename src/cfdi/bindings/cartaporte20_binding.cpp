/*
 * Generates the bodies of the waybill 2.0 binding classes from the header's list and opens a
 * document at its prefixed root.
 */
#include "cfdi/bindings/cartaporte20_binding.h"

namespace brulon::cartaporte20 {

// Set at compile time through constinit, so code that runs during static initialisation in another
// source can already use it.
constinit const TXMLBindingModule kBindingModule{"cartaporte20", 0};

// The tagged form goes with a list of ten parameters, which adds COLLECTION_AS, ONE_AS and MANY_AS
// to the seven of a plain list; it must match the form used in the header.
BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_CP20_CLASSES)

TXMLCartaPorte GetCartaPorte(TXMLDocument& document) {
  // The prefix is part of the name asked for, so a root written as a bare "CartaPorte" is refused.
  return GetDocRoot<TXMLCartaPorte>(document, "cartaporte20:CartaPorte", "");
}

}  // namespace brulon::cartaporte20
