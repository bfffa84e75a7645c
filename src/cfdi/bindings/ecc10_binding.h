#pragma once
// XML data binding of the fuel account statement complement 1.0. Every
// attribute is text.

#include "cfdi/bindings/ecc_classes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::ecc10 {

#define BRULON_ECC10_ROOT(T) T(tipoOperacion) T(numeroDeCuenta) T(subTotal) T(total)
#define BRULON_ECC10_CONCEPTO(T) T(identificador) T(fecha) T(rfc) T(claveEstacion) T(cantidad) T(nombreCombustible) T(folioOperacion) T(valorUnitario) T(importe)
#define BRULON_ECC10_TRASLADO(T) T(impuesto) T(tasa) T(importe)

#define BRULON_ECC10_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY) \
  BRULON_ECC_CLASSES(NODE, COLLECTION, T, ONE, BRULON_ECC10_ROOT, BRULON_ECC10_CONCEPTO, BRULON_ECC10_TRASLADO)

BRULON_XML_DECLARE_CLASSES(BRULON_ECC10_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "EstadoDeCuentaCombustible" under any prefix or none,
// whatever its version.
TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible(TXMLDocument& document);

}  // namespace brulon::ecc10
