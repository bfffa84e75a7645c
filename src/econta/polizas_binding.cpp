/*
 * Defines the classes of the journal-entries table and supplies new documents rooted at Polizas.
 */
#include "econta/polizas_binding.h"

namespace brulon::polizas13 {

constinit const TXMLBindingModule kBindingModule{"Polizas_Intf_13", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_POLIZAS13_CLASSES)

TXMLPolizas NewPolizas() { return NewDocRoot<TXMLPolizas>("Polizas", kNamespace); }

}  // namespace brulon::polizas13
