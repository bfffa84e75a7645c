/*
 * Defines the payroll 1.1 classes from the header's list and returns a document's root as
 * TXMLNomina.
 */
#include "cfdi/bindings/nomina11_binding.h"

namespace brulon::nomina11 {

constinit const TXMLBindingModule kBindingModule{"nomina11", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_NOMINA11_CLASSES)

TXMLNomina GetNomina(TXMLDocument& document) { return GetDocRoot<TXMLNomina>(document, "Nomina", ""); }

}  // namespace brulon::nomina11
