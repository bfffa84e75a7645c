#pragma once
// XML data binding of the foreign-trade complement 2.0. The root binds only
// as "cce20:ComercioExterior"; children are registered and read bare, the
// items of the collections written with the "cce20" prefix.
// "CertificadoOrigen" reads 0 for anything that is no whole number.

#include "cfdi/bindings/comercioexterior_classes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cce20 {

// One entry per class, children before their parents.
#define BRULON_CCE20_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)   \
  BRULON_CCE_1X_CHILD_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS, \
                              "cce20:")                                                              \
  NODE(ComercioExterior, "cce20:ComercioExterior",                                                   \
       T(Version) T(MotivoTraslado) T(ClaveDePedimento)                                                \
       A(CertificadoOrigen, "CertificadoOrigen", IntegerOrZero, 0) T(NumCertificadoOrigen)            \
       T(NumeroExportadorConfiable) T(Incoterm) T(Observaciones) T(TipoCambioUSD) T(TotalUSD),                                \
       BRULON_CCE_1X_ROOT_CHILDREN(ONE, MANY))

BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_CCE20_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "cce20:ComercioExterior";
// EIntfCastError for any other name or prefix.
TXMLComercioExterior GetComercioExterior20(TXMLDocument& document);

}  // namespace brulon::cce20
