#pragma once
// XML data binding of the stamp 1.0 (TimbreFiscalDigital 1.0), the stamp of
// retention receipts 1.0 and 2.0. Bound like the 1.1 stamp: prefixed tag, no
// namespace. Its attribute names begin in lower case except "UUID" and
// "FechaTimbrado". Every attribute is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::tfd10 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/TimbreFiscalDigital";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/TimbreFiscalDigital/TimbreFiscalDigital.xsd";

#define BRULON_TFD10_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                              \
  NODE(TimbreFiscalDigital, "tfd:TimbreFiscalDigital",                                            \
       T(version) T(UUID) T(FechaTimbrado) T(selloCFD) T(noCertificadoSAT) T(selloSAT), )

BRULON_XML_DECLARE_CLASSES(BRULON_TFD10_CLASSES)

extern const TXMLBindingModule kBindingModule;

TXMLTimbreFiscalDigital NewTimbreFiscalDigital10();

}  // namespace brulon::tfd10
