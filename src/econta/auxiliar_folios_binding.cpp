/*
 * Expands the header's class table into definitions and makes the root element of a new folios
 * document.
 */
#include "econta/auxiliar_folios_binding.h"

namespace brulon::auxiliar_folios13 {

constinit const TXMLBindingModule kBindingModule{"Auxiliar_Folios_Intf", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_AUXFOL13_CLASSES)

TXMLRepAuxFol NewRepAuxFol() { return NewDocRoot<TXMLRepAuxFol>("RepAuxFol", kNamespace); }

}  // namespace brulon::auxiliar_folios13
