/*
 * Defines the notary complement's classes from the header's list and returns a document's root
 * element as TXMLNotariosPublicos.
 */
#include "cfdi/bindings/notariospublicos_binding.h"

namespace brulon::notariospublicos {

constinit const TXMLBindingModule kBindingModule{"notariospublicos", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_NOTARIOS_CLASSES)

TXMLNotariosPublicos GetNotariosPublicos(TXMLDocument& document) {
  return GetDocRoot<TXMLNotariosPublicos>(document, "NotariosPublicos", "");
}

}  // namespace brulon::notariospublicos
