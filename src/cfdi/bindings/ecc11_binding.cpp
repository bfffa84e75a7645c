/*
 * Defines the 1.1 classes from the header's list, where TAR and NoIdentificacion are added, and
 * returns the typed root.
 */
#include "cfdi/bindings/ecc11_binding.h"

namespace brulon::ecc11 {

constinit const TXMLBindingModule kBindingModule{"ecc11", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_ECC11_CLASSES)

TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible11(TXMLDocument& document) {
  return GetDocRoot<TXMLEstadoDeCuentaCombustible>(document, "EstadoDeCuentaCombustible", "");
}

}  // namespace brulon::ecc11
