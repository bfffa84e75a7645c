/*
 * Expands the one-class table of the stamp into its definition and creates new, still empty stamp
 * documents.
 */
#include "cfdi/bindings/tfd10_binding.h"

namespace brulon::tfd10 {

constinit const TXMLBindingModule kBindingModule{"TimbreFiscalDigital10", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_TFD10_CLASSES)

TXMLTimbreFiscalDigital NewTimbreFiscalDigital10() {
  return NewDocRoot<TXMLTimbreFiscalDigital>("tfd:TimbreFiscalDigital", "");
}

}  // namespace brulon::tfd10
