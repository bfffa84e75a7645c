#pragma once
// XML data binding of the fuel account statement complement 1.2. Every
// attribute is text.

#include "cfdi/bindings/ecc_classes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::ecc12 {

#define BRULON_ECC12_ROOT(T) T(Version) T(TipoOperacion) T(NumeroDeCuenta) T(SubTotal) T(Total)
#define BRULON_ECC12_CONCEPTO(T) T(Identificador) T(Fecha) T(Rfc) T(ClaveEstacion) T(Cantidad) T(TipoCombustible) T(Unidad) T(NombreCombustible) T(FolioOperacion) T(ValorUnitario) T(Importe)
#define BRULON_ECC12_TRASLADO(T) T(Impuesto) T(TasaOCuota) T(Importe)

#define BRULON_ECC12_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY) \
  BRULON_ECC_CLASSES(NODE, COLLECTION, T, ONE, BRULON_ECC12_ROOT, BRULON_ECC12_CONCEPTO, BRULON_ECC12_TRASLADO)

BRULON_XML_DECLARE_CLASSES(BRULON_ECC12_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "EstadoDeCuentaCombustible" under any prefix or none,
// whatever its version.
TXMLEstadoDeCuentaCombustible GetEstadoDeCuentaCombustible12(TXMLDocument& document);

}  // namespace brulon::ecc12
