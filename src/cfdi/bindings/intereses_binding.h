#pragma once
// XML data binding of the interest complement of retention receipts
// ("intereses:Intereses"). Only built, never read: the root is created with
// its prefixed tag in no namespace; the receipt declares the prefix. Every
// attribute is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::intereses {

inline constexpr const char* kPrefix = "intereses";
inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/retencionpago/1/intereses";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/esquemas/retencionpago/1/intereses/intereses.xsd";

#define BRULON_INTERESES_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                        \
  NODE(Intereses, "intereses:Intereses",                                                        \
       T(Version) T(SistFinanciero) T(RetiroAORESRetInt) T(OperFinancDerivad) T(MontIntNominal) \
       T(MontIntReal) T(Perdida), )

BRULON_XML_DECLARE_CLASSES(BRULON_INTERESES_CLASSES)

extern const TXMLBindingModule kBindingModule;

TXMLIntereses NewIntereses();

}  // namespace brulon::intereses
