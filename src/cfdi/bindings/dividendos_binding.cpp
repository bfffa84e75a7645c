/*
 * Defines the dividend classes from the header's list and creates the root element of a new
 * document.
 */
#include "cfdi/bindings/dividendos_binding.h"

namespace brulon::dividendos {

constinit const TXMLBindingModule kBindingModule{"Dividendos", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_DIVIDENDOS_CLASSES)

TXMLDividendos NewDividendos() { return NewDocRoot<TXMLDividendos>("dividendos:Dividendos", ""); }

}  // namespace brulon::dividendos
