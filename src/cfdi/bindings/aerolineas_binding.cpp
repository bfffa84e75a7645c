/*
 * Generates the bodies of the airline complement's binding classes from the header's list and
 * opens a document at its root node.
 */
#include "cfdi/bindings/aerolineas_binding.h"

namespace brulon::aerolineas {

// The extern declaration in the header gives this const object external linkage, and constinit has
// it ready before any dynamic initialiser runs.
constinit const TXMLBindingModule kBindingModule{"aerolineas", 0};

// Expands the same list that the header declares the classes from, so a new entry there needs no
// second edit here.
BRULON_XML_DEFINE_CLASSES(BRULON_AEROLINEAS_CLASSES)

TXMLAerolineas GetAerolineas(TXMLDocument& document) {
  return GetDocRoot<TXMLAerolineas>(document, "Aerolineas", "");
}

}  // namespace brulon::aerolineas
