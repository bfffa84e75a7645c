#pragma once
// XML data binding of the airline complement. Every tag is bare and every
// attribute text, amounts included.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::aerolineas {

// One entry per class, children before their parents.
#define BRULON_AEROLINEAS_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)           \
  NODE(Aerolineas_OtrosCargos_Cargo, "Cargo", T(CodigoCargo) T(Importe), )           \
  COLLECTION(Aerolineas_OtrosCargos, "OtrosCargos", T(TotalCargos), Cargo,           \
             Aerolineas_OtrosCargos_Cargo)                                           \
  NODE(Aerolineas, "Aerolineas", T(Version) T(TUA), ONE(OtrosCargos, Aerolineas_OtrosCargos))

BRULON_XML_DECLARE_CLASSES(BRULON_AEROLINEAS_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "Aerolineas" under any prefix or none.
TXMLAerolineas GetAerolineas(TXMLDocument& document);

}  // namespace brulon::aerolineas
