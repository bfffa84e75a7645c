#pragma once
// XML data binding of the SAT electronic-accounting chart of accounts 1.3:
// root "Catalogo" with its repeating "Ctas". The root is made in no
// namespace; the builder puts the prefix in by text when it finishes.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::catalogo_cuentas13 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/ContabilidadE/1_3/CatalogoCuentas";

// One entry per class, children before their parents.
#define BRULON_CATALOGO13_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                            \
  NODE(Catalogo_Ctas, "Ctas",                                                                         \
       T(CodAgrup) T(NumCta) T(Desc) T(SubCtaDe) A(Nivel, "Nivel", Integer, 0) T(Natur), )            \
  COLLECTION(Catalogo, "Catalogo",                                                                    \
             T(Version) T(RFC) T(Mes) A(Anio, "Anio", Integer, 0) T(Sello) T(noCertificado)           \
             T(Certificado), Ctas, Catalogo_Ctas)

BRULON_XML_DECLARE_CLASSES(BRULON_CATALOGO13_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a new document, "Catalogo" in no namespace.
TXMLCatalogo NewCatalogo();

}  // namespace brulon::catalogo_cuentas13
