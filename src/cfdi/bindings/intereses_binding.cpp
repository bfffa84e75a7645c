/*
 * Defines the single interest class from the header's list and creates the root of a new document.
 */
#include "cfdi/bindings/intereses_binding.h"

namespace brulon::intereses {

constinit const TXMLBindingModule kBindingModule{"Intereses", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_INTERESES_CLASSES)

TXMLIntereses NewIntereses() { return NewDocRoot<TXMLIntereses>("intereses:Intereses", ""); }

}  // namespace brulon::intereses
