/*
 * Turns the class list into definitions, and binds or creates documents whose root is Libro in the
 * toy namespace.
 */
#include "toy_binding.h"

namespace brulon::toy {

constinit const TXMLBindingModule kBindingModule{"toy", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_TOY_CLASSES)

TXMLLibro GetLibro(TXMLDocument& document) { return GetDocRoot<TXMLLibro>(document, "Libro", kNamespace); }

TXMLLibro NewLibro() { return NewDocRoot<TXMLLibro>("Libro", kNamespace); }

}  // namespace brulon::toy
