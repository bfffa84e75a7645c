/*
 * Describes the payroll 1.2 element tree as one macro list, from which both the class declarations
 * and their definitions are generated. Reading starts at GetNomina12 and goes from the root's
 * single children down to the repeated ones: Percepciones holds a list of Percepcion, and each
 * Percepcion holds a list of HorasExtra. Receptor is both an element with attributes of its own
 * and the collection of its SubContratacion items. Percepciones uses MANY instead, which lets two
 * single children stand beside the repeated Percepcion. HorasExtra names an element and also one
 * of that element's own attributes, so the two must not be confused.
 */
#pragma once
// XML data binding of the payroll complement 1.2. Only the root is bound by
// its prefixed name "nomina12:Nomina"; children are registered bare, so they
// bind under any prefix of their parent's namespace, and the items of the
// four collections carry the prefixed tag they are written with.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::nomina12 {

// One entry per class, children before their parents.
#define BRULON_NOMINA12_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS) \
  NODE(Nomina_Emisor_EntidadSNCF, "EntidadSNCF", T(OrigenRecurso) T(MontoRecursoPropio), )                \
  NODE(Nomina_Emisor, "Emisor", T(Curp) T(RegistroPatronal) T(RfcPatronOrigen),                          \
       ONE(EntidadSNCF, Nomina_Emisor_EntidadSNCF))                                                      \
  NODE(Nomina_Receptor_SubContratacion, "SubContratacion", T(RfcLabora) T(PorcentajeTiempo), )            \
  COLLECTION_AS(Nomina_Receptor, "Receptor",                                                             \
                T(Curp) T(NumSeguridadSocial) T(FechaInicioRelLaboral) A(Antiguedad, "Antigüedad", Text, 0) \
                T(TipoContrato) T(Sindicalizado) T(TipoJornada) T(TipoRegimen) T(NumEmpleado)            \
                T(Departamento) T(Puesto) T(RiesgoPuesto) T(PeriodicidadPago) T(Banco)                   \
                A(CuentaBancaria, "CuentaBancaria", TextValue, 0) T(SalarioBaseCotApor)                  \
                T(SalarioDiarioIntegrado) T(ClaveEntFed),                                                \
                SubContratacion, "SubContratacion", "nomina12:SubContratacion",                          \
                Nomina_Receptor_SubContratacion)                                                         \
  NODE(Nomina_Percepciones_Percepcion_AccionesOTitulos, "AccionesOTitulos",                              \
       T(ValorMercado) T(PrecioAlOtorgarse), )                                                           \
  NODE(Nomina_Percepciones_Percepcion_HorasExtra, "HorasExtra",                                          \
       A(Dias, "Dias", Integer, 0) T(TipoHoras) A(HorasExtra, "HorasExtra", Integer, 0) T(ImportePagado), ) \
  LIST(Nomina_Percepciones_Percepcion_HorasExtra)                                                        \
  NODE(Nomina_Percepciones_Percepcion, "Percepcion",                                                     \
       T(TipoPercepcion) T(Clave) T(Concepto) T(ImporteGravado) T(ImporteExento),                        \
       ONE(AccionesOTitulos, Nomina_Percepciones_Percepcion_AccionesOTitulos)                            \
       MANY(HorasExtra, Nomina_Percepciones_Percepcion_HorasExtra))                                      \
  LIST(Nomina_Percepciones_Percepcion)                                                                   \
  NODE(Nomina_Percepciones_JubilacionPensionRetiro, "JubilacionPensionRetiro",                           \
       T(TotalUnaExhibicion) T(TotalParcialidad) T(MontoDiario) T(IngresoAcumulable)                     \
       T(IngresoNoAcumulable), )                                                                         \
  NODE(Nomina_Percepciones_SeparacionIndemnizacion, "SeparacionIndemnizacion",                           \
       T(TotalPagado) A(NumAniosServicio, "NumAñosServicio", Integer, 0) T(UltimoSueldoMensOrd)          \
       T(IngresoAcumulable) T(IngresoNoAcumulable), )                                                    \
  NODE(Nomina_Percepciones, "Percepciones",                                                              \
       T(TotalSueldos) T(TotalSeparacionIndemnizacion) T(TotalJubilacionPensionRetiro) T(TotalGravado)   \
       T(TotalExento),                                                                                   \
       MANY(Percepcion, Nomina_Percepciones_Percepcion)                                                  \
       ONE(JubilacionPensionRetiro, Nomina_Percepciones_JubilacionPensionRetiro)                         \
       ONE(SeparacionIndemnizacion, Nomina_Percepciones_SeparacionIndemnizacion))                        \
  NODE(Nomina_Deducciones_Deduccion, "Deduccion", T(TipoDeduccion) T(Clave) T(Concepto) T(Importe), )    \
  COLLECTION_AS(Nomina_Deducciones, "Deducciones", T(TotalOtrasDeducciones) T(TotalImpuestosRetenidos),  \
                Deduccion, "Deduccion", "nomina12:Deduccion", Nomina_Deducciones_Deduccion)              \
  NODE(Nomina_OtrosPagos_OtroPago_SubsidioAlEmpleo, "SubsidioAlEmpleo", T(SubsidioCausado), )            \
  NODE(Nomina_OtrosPagos_OtroPago_CompensacionSaldosAFavor, "CompensacionSaldosAFavor",                  \
       T(SaldoAFavor) A(Anio, "Año", Integer, 0) T(RemanenteSalFav), )                                   \
  NODE(Nomina_OtrosPagos_OtroPago, "OtroPago", T(TipoOtroPago) T(Clave) T(Concepto) T(Importe),          \
       ONE(SubsidioAlEmpleo, Nomina_OtrosPagos_OtroPago_SubsidioAlEmpleo)                                \
       ONE(CompensacionSaldosAFavor, Nomina_OtrosPagos_OtroPago_CompensacionSaldosAFavor))               \
  COLLECTION_AS(Nomina_OtrosPagos, "OtrosPagos", , OtroPago, "OtroPago", "nomina12:OtroPago",            \
                Nomina_OtrosPagos_OtroPago)                                                              \
  NODE(Nomina_Incapacidades_Incapacidad, "Incapacidad",                                                  \
       A(DiasIncapacidad, "DiasIncapacidad", Integer, 0) T(TipoIncapacidad) T(ImporteMonetario), )       \
  COLLECTION_AS(Nomina_Incapacidades, "Incapacidades", , Incapacidad, "Incapacidad",                     \
                "nomina12:Incapacidad", Nomina_Incapacidades_Incapacidad)                                \
  NODE(Nomina, "nomina12:Nomina",                                                                        \
       T(Version) T(TipoNomina) T(FechaPago) T(FechaInicialPago) T(FechaFinalPago) T(NumDiasPagados)     \
       T(TotalPercepciones) T(TotalDeducciones) T(TotalOtrosPagos),                                      \
       ONE(Emisor, Nomina_Emisor)                                                                        \
       ONE(Receptor, Nomina_Receptor)                                                                    \
       ONE(Percepciones, Nomina_Percepciones)                                                            \
       ONE(Deducciones, Nomina_Deducciones)                                                              \
       ONE(OtrosPagos, Nomina_OtrosPagos)                                                                \
       ONE(Incapacidades, Nomina_Incapacidades))

// The .cpp expands the same list with the DEFINE counterpart, so one edit changes both. The tagged
// pair is needed because the list takes ten parameters, ending in the three _AS forms. T has one
// name for member and attribute; A gives them separately and sets the kind, so Anio reads "Año" as
// Integer: "2017" gives 2017, and a missing attribute fails instead of giving 0. Those accented
// literals must survive any change of file encoding, or the lookup name changes. A class repeated
// through MANY also has a LIST entry. A // comment inside the list would swallow the entries after
// it.
BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_NOMINA12_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "nomina12:Nomina";
// EIntfCastError for any other name or prefix.
TXMLNomina GetNomina12(TXMLDocument& document);

}  // namespace brulon::nomina12
