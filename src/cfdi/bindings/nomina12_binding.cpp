/*
 * Defines the payroll 1.2 classes with the tagged macro, matching the header, and returns the
 * typed document root.
 */
#include "cfdi/bindings/nomina12_binding.h"

namespace brulon::nomina12 {

constinit const TXMLBindingModule kBindingModule{"nomina12", 0};

BRULON_XML_DEFINE_TAGGED_CLASSES(BRULON_NOMINA12_CLASSES)

TXMLNomina GetNomina12(TXMLDocument& document) {
  return GetDocRoot<TXMLNomina>(document, "nomina12:Nomina", "");
}

}  // namespace brulon::nomina12
