/*
 * Defines the 1.2 classes from the header's list, where TipoCombustible is among the concept
 * attributes, and returns the root.
 */
#include "cfdi/bindings/ecc12_binding.h"

namespace brulon::ecc12 {

constinit const TXMLBindingModule kBindingModule{"ecc12", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_ECC12_CLASSES)

TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible12(TXMLDocument& document) {
  return GetDocRoot<TXMLEstadoDeCuentaCombustible>(document, "EstadoDeCuentaCombustible", "");
}

}  // namespace brulon::ecc12
