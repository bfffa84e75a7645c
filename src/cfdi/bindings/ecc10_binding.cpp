/*
 * Defines this version's classes and returns the typed root; the namespace separates them from
 * same-named ones in ecc11 and ecc12.
 */
#include "cfdi/bindings/ecc10_binding.h"

namespace brulon::ecc10 {

constinit const TXMLBindingModule kBindingModule{"ecc10", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_ECC10_CLASSES)

TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible(TXMLDocument& document) {
  return GetDocRoot<TXMLEstadoDeCuentaCombustible>(document, "EstadoDeCuentaCombustible", "");
}

}  // namespace brulon::ecc10
