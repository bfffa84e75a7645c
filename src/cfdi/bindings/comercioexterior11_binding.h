#pragma once
// XML data binding of the foreign-trade complement 1.1. The root binds only
// as "cce11:ComercioExterior"; children are registered and read bare, the
// items of the collections written with the "cce11" prefix.
// "CertificadoOrigen" and "Subdivision" are whole numbers that fail when
// missing or malformed.

#include "cfdi/bindings/comercioexterior_classes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cce11 {

// One entry per class, children before their parents.
#define BRULON_CCE11_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)   \
  BRULON_CCE_1X_CHILD_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS, \
                              "cce11:")                                                              \
  NODE(ComercioExterior, "cce11:ComercioExterior",                                                   \
       T(Version) T(MotivoTraslado) T(TipoOperacion) T(ClaveDePedimento)                               \
       A(CertificadoOrigen, "CertificadoOrigen", Integer, 0) T(NumCertificadoOrigen)                  \
       T(NumeroExportadorConfiable) T(Incoterm) A(Subdivision, "Subdivision", Integer, 0)             \
       T(Observaciones) T(TipoCambioUSD) T(TotalUSD),                                \
       BRULON_CCE_1X_ROOT_CHILDREN(ONE, MANY))

BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_CCE11_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "cce11:ComercioExterior";
// EIntfCastError for any other name or prefix.
TXMLComercioExterior GetComercioExterior11(TXMLDocument& document);

}  // namespace brulon::cce11
