#pragma once
// XML data binding of the SAT electronic-accounting trial balance 1.3: root
// "Balanza" with its repeating "Ctas", made in no namespace (the builder
// puts the prefix in by text). Amounts and the change date are text: the
// builder formats them.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::balanza13 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/ContabilidadE/1_3/BalanzaComprobacion";

#define BRULON_BALANZA13_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                             \
  NODE(Balanza_Ctas, "Ctas", T(NumCta) T(SaldoIni) T(Debe) T(Haber) T(SaldoFin), )                    \
  COLLECTION(Balanza, "Balanza",                                                                      \
             T(Version) T(RFC) T(Mes) A(Anio, "Anio", Integer, 0) T(TipoEnvio) T(FechaModBal)         \
             T(Sello) T(noCertificado) T(Certificado), Ctas, Balanza_Ctas)

BRULON_XML_DECLARE_CLASSES(BRULON_BALANZA13_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a new document, "Balanza" in no namespace.
TXMLBalanza NewBalanza();

}  // namespace brulon::balanza13
