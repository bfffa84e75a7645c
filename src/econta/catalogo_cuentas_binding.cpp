/*
 * Expands the header's class table into definitions and makes the root of a new chart of accounts.
 */
#include "econta/catalogo_cuentas_binding.h"

namespace brulon::catalogo_cuentas13 {

constinit const TXMLBindingModule kBindingModule{"Catalogo_cuentas_Intf_13", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_CATALOGO13_CLASSES)

TXMLCatalogo NewCatalogo() { return NewDocRoot<TXMLCatalogo>("Catalogo", ""); }

}  // namespace brulon::catalogo_cuentas13
