#pragma once
// XML data binding of the grocery-voucher complement. The root binds only as
// "valesdedespensa:ValesDeDespensa"; the other tags are bare. Attribute
// names start in lower case and every one is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::valesdedespensa {

// One entry per class, children before their parents.
#define BRULON_VALES_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                                 \
  NODE(ValesDeDespensa_Conceptos_Concepto, "Concepto",                                                \
       T(identificador) T(fecha) T(rfc) T(curp) T(nombre) T(numSeguridadSocial) T(importe), )         \
  COLLECTION(ValesDeDespensa_Conceptos, "Conceptos", , Concepto, ValesDeDespensa_Conceptos_Concepto)  \
  NODE(ValesDeDespensa, "valesdedespensa:ValesDeDespensa",                                            \
       T(version) T(tipoOperacion) T(registroPatronal) T(numeroDeCuenta) T(total),                    \
       ONE(Conceptos, ValesDeDespensa_Conceptos))

BRULON_XML_DECLARE_CLASSES(BRULON_VALES_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "valesdedespensa:ValesDeDespensa".
TXMLValesDeDespensa GetValesDeDespensa(TXMLDocument& document);

}  // namespace brulon::valesdedespensa
