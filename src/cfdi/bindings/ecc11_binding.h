#pragma once
// XML data binding of the fuel account statement complement 1.1. Every
// attribute is text.

#include "cfdi/bindings/ecc_classes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::ecc11 {

#define BRULON_ECC11_ROOT(T) T(Version) T(TipoOperacion) T(NumeroDeCuenta) T(SubTotal) T(Total)
#define BRULON_ECC11_CONCEPTO(T) T(Identificador) T(Fecha) T(Rfc) T(ClaveEstacion) T(TAR) T(Cantidad) T(NoIdentificacion) T(Unidad) T(NombreCombustible) T(FolioOperacion) T(ValorUnitario) T(Importe)
#define BRULON_ECC11_TRASLADO(T) T(Impuesto) T(TasaoCuota) T(Importe)

#define BRULON_ECC11_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY) \
  BRULON_ECC_CLASSES(NODE, COLLECTION, T, ONE, BRULON_ECC11_ROOT, BRULON_ECC11_CONCEPTO, BRULON_ECC11_TRASLADO)

BRULON_XML_DECLARE_CLASSES(BRULON_ECC11_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "EstadoDeCuentaCombustible" under any prefix or none,
// whatever its version.
TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible11(TXMLDocument& document);

}  // namespace brulon::ecc11
