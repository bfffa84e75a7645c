/*
 * Expands the header's class table into definitions and makes the root of a new trial balance.
 */
#include "econta/balanza_binding.h"

namespace brulon::balanza13 {

constinit const TXMLBindingModule kBindingModule{"Balanza_Intf_13", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_BALANZA13_CLASSES)

TXMLBalanza NewBalanza() { return NewDocRoot<TXMLBalanza>("Balanza", ""); }

}  // namespace brulon::balanza13
