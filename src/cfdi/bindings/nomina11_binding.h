#pragma once
// XML data binding of the payroll complement 1.1. Every tag is bare, the
// root's included, so the complement binds and is walked under any prefix.
// Some attributes are read as values: text that fails when missing or empty,
// or whole numbers that fail when missing, empty or malformed.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::nomina11 {

// One entry per class, children before their parents.
#define BRULON_NOMINA11_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                            \
  NODE(Nomina_Percepciones_Percepcion, "Percepcion",                                                \
       A(TipoPercepcion, "TipoPercepcion", TextValue, 0) T(Clave) T(Concepto) T(ImporteGravado)     \
       T(ImporteExento), )                                                                          \
  COLLECTION(Nomina_Percepciones, "Percepciones", T(TotalGravado) T(TotalExento), Percepcion,       \
             Nomina_Percepciones_Percepcion)                                                        \
  NODE(Nomina_Deducciones_Deduccion, "Deduccion",                                                   \
       A(TipoDeduccion, "TipoDeduccion", TextValue, 0) T(Clave) T(Concepto) T(ImporteGravado)       \
       T(ImporteExento), )                                                                          \
  COLLECTION(Nomina_Deducciones, "Deducciones", T(TotalGravado) T(TotalExento), Deduccion,          \
             Nomina_Deducciones_Deduccion)                                                          \
  NODE(Nomina_Incapacidades_Incapacidad, "Incapacidad",                                             \
       T(DiasIncapacidad) A(TipoIncapacidad, "TipoIncapacidad", Integer, 0) T(Descuento), )         \
  COLLECTION(Nomina_Incapacidades, "Incapacidades", , Incapacidad, Nomina_Incapacidades_Incapacidad) \
  NODE(Nomina_HorasExtras_HorasExtra, "HorasExtra",                                                 \
       A(Dias, "Dias", Integer, 0) T(TipoHoras) A(HorasExtra, "HorasExtra", Integer, 0)             \
       T(ImportePagado), )                                                                          \
  COLLECTION(Nomina_HorasExtras, "HorasExtras", , HorasExtra, Nomina_HorasExtras_HorasExtra)        \
  NODE(Nomina, "Nomina",                                                                            \
       T(Version) T(RegistroPatronal) T(NumEmpleado) T(CURP) A(TipoRegimen, "TipoRegimen", Integer, 0) \
       T(NumSeguridadSocial) T(FechaPago) T(FechaInicialPago) T(FechaFinalPago) T(NumDiasPagados)   \
       T(Departamento) A(CLABE, "CLABE", TextValue, 0) A(Banco, "Banco", TextValue, 0)              \
       T(FechaInicioRelLaboral) A(Antiguedad, "Antiguedad", Integer, 0) T(Puesto) T(TipoContrato)   \
       T(TipoJornada) T(PeriodicidadPago) T(SalarioBaseCotApor)                                     \
       A(RiesgoPuesto, "RiesgoPuesto", Integer, 0) T(SalarioDiarioIntegrado),                       \
       ONE(Percepciones, Nomina_Percepciones)                                                       \
       ONE(Deducciones, Nomina_Deducciones)                                                         \
       ONE(Incapacidades, Nomina_Incapacidades)                                                     \
       ONE(HorasExtras, Nomina_HorasExtras))

BRULON_XML_DECLARE_CLASSES(BRULON_NOMINA11_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "Nomina" under any prefix or none; EIntfCastError for
// any other element.
TXMLNomina GetNomina(TXMLDocument& document);

}  // namespace brulon::nomina11
