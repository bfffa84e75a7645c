/*
 * Defines the stamp class from its one-row table and creates the empty root that a caller fills.
 */
#include "cfdi/bindings/tfd11_binding.h"

namespace brulon::tfd11 {

constinit const TXMLBindingModule kBindingModule{"TimbreFiscalDigital11", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_TFD11_CLASSES)

TXMLTimbreFiscalDigital NewTimbreFiscalDigital11() {
  return NewDocRoot<TXMLTimbreFiscalDigital>("tfd:TimbreFiscalDigital", "");
}

}  // namespace brulon::tfd11
