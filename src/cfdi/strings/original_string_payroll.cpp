/*
 * Writes the original-string fragments of the payroll complement. The older entry point reads the
 * Version attribute and picks one of two layouts, 1.0 or 1.1, that share a namespace; the 1.2
 * entry point has a namespace of its own and writes without checking the version. In each layout
 * an element's attributes go out first, then its children, group by group. The writer passed down
 * is the only shared state, so moving a call or a name in a list moves a field in the string.
 */
#include "cfdi/strings/original_string_payroll.h"

#include <optional>

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {
namespace {

using Writer = TOriginalStringWriter;

// Elements of 1.0 and 1.1 share this first namespace, so only Version tells them apart.
constexpr std::string_view kNomina11 = "http://www.sat.gob.mx/nomina";
constexpr std::string_view kNomina12 = "http://www.sat.gob.mx/nomina12";

// "./child/@name" as a required field: the attribute of the first such child
// that has it, an empty field when none has.
void RequiredAtChild(Writer& w, const TXMLNode& e, std::string_view child, const char* name) {
  std::optional<std::string> value;
  // The walk goes on over the remaining children, but the test keeps the first value found. If the
  // first Ingresos lacks TotalGravado and the second has 100.00, the field is 100.00.
  ForEachChild(e, kNomina11, child, [&](const TXMLNode& c) {
    if (!value) value = c.GetAttribute(name);
  });
  w.RequiredValue(value.value_or(""));
}

void Nomina10(Writer& w, const TXMLNode& e) {
  Attributes(w, e, {{"Version", true}, {"RegistroPatronal", true}, {"NumEmpleado", true}, {"CURP", true},
                    {"TipoRegimen", true}, {"NumSeguridadSocial", false}, {"CLABE", false}, {"Banco", false}});
  // Each call searches by itself, so TotalGravado and TotalExento may come from different Ingresos
  // elements. The three calls add three fields even when Ingresos or Descuentos is absent.
  RequiredAtChild(w, e, "Ingresos", "TotalGravado");
  RequiredAtChild(w, e, "Ingresos", "TotalExento");
  RequiredAtChild(w, e, "Descuentos", "Total");
}

void Nomina11(Writer& w, const TXMLNode& e) {
  // Not a plain extension of the 1.0 list: RegistroPatronal is optional here, and the added dates
  // and job fields fall between the shared ones, so the two lists cannot be merged.
  Attributes(w, e, {{"Version", true}, {"RegistroPatronal", false}, {"NumEmpleado", true}, {"CURP", true},
                    {"TipoRegimen", true}, {"NumSeguridadSocial", false}, {"FechaPago", true},
                    {"FechaInicialPago", true}, {"FechaFinalPago", true}, {"NumDiasPagados", true},
                    {"Departamento", false}, {"CLABE", false}, {"Banco", false},
                    {"FechaInicioRelLaboral", false}, {"Antiguedad", false}, {"Puesto", false},
                    {"TipoContrato", false}, {"TipoJornada", false}, {"PeriodicidadPago", true},
                    {"SalarioBaseCotApor", false}, {"RiesgoPuesto", false}, {"SalarioDiarioIntegrado", false}});
  ForEachChild(e, kNomina11, "Percepciones", [&](const TXMLNode& p) {
    Attributes(w, p, {{"TotalGravado", true}, {"TotalExento", true}});
    ForEachChild(p, kNomina11, "Percepcion", [&](const TXMLNode& i) {
      Attributes(w, i, {{"TipoPercepcion", true}, {"Clave", true}, {"Concepto", true}, {"ImporteGravado", true},
                        {"ImporteExento", true}});
    });
  });
  ForEachChild(e, kNomina11, "Deducciones", [&](const TXMLNode& d) {
    Attributes(w, d, {{"TotalGravado", true}, {"TotalExento", true}});
    ForEachChild(d, kNomina11, "Deduccion", [&](const TXMLNode& i) {
      Attributes(w, i, {{"TipoDeduccion", true}, {"Clave", true}, {"Concepto", true}, {"ImporteGravado", true},
                        {"ImporteExento", true}});
    });
  });
  // Incapacidades and HorasExtras only group their items; no attribute of theirs is written.
  ForEachAtPath(e, kNomina11, "Incapacidades", "Incapacidad", [&](const TXMLNode& i) {
    Attributes(w, i, {{"DiasIncapacidad", true}, {"TipoIncapacidad", true}, {"Descuento", true}});
  });
  ForEachAtPath(e, kNomina11, "HorasExtras", "HorasExtra", [&](const TXMLNode& h) {
    Attributes(w, h, {{"Dias", true}, {"TipoHoras", true}, {"HorasExtra", true}, {"ImportePagado", true}});
  });
}

void Emisor12(Writer& w, const TXMLNode& e) {
  Attributes(w, e, {{"Curp", false}, {"RegistroPatronal", false}, {"RfcPatronOrigen", false}});
  ForEachChild(e, kNomina12, "EntidadSNCF", [&](const TXMLNode& s) {
    Attributes(w, s, {{"OrigenRecurso", true}, {"MontoRecursoPropio", false}});
  });
}

void Receptor12(Writer& w, const TXMLNode& r) {
  // The literal with the escaped letter is split in two because a hex escape takes every hex digit
  // that follows it: e, d, a and d are all hex digits, so in one piece the escape would run on
  // through them and not fit in a char. The 1.1 list spells the name with a plain u; the two are
  // different attributes.
  Attributes(w, r, {{"Curp", true}, {"NumSeguridadSocial", false}, {"FechaInicioRelLaboral", false},
                    {"Antig\xC3\xBC" "edad", false}, {"TipoContrato", true}, {"Sindicalizado", false},
                    {"TipoJornada", false}, {"TipoRegimen", true}, {"NumEmpleado", true}, {"Departamento", false},
                    {"Puesto", false}, {"RiesgoPuesto", false}, {"PeriodicidadPago", true}, {"Banco", false},
                    {"CuentaBancaria", false}, {"SalarioBaseCotApor", false}, {"SalarioDiarioIntegrado", false},
                    {"ClaveEntFed", true}});
  ForEachChild(r, kNomina12, "SubContratacion", [&](const TXMLNode& s) {
    Attributes(w, s, {{"RfcLabora", true}, {"PorcentajeTiempo", true}});
  });
}

void Percepciones12(Writer& w, const TXMLNode& p) {
  Attributes(w, p, {{"TotalSueldos", false}, {"TotalSeparacionIndemnizacion", false},
                    {"TotalJubilacionPensionRetiro", false}, {"TotalGravado", true}, {"TotalExento", true}});
  ForEachChild(p, kNomina12, "Percepcion", [&](const TXMLNode& i) {
    Attributes(w, i, {{"TipoPercepcion", true}, {"Clave", true}, {"Concepto", true}, {"ImporteGravado", true},
                      {"ImporteExento", true}});
    // AccionesOTitulos and HorasExtra are written right after the fields of the Percepcion that
    // holds them, before the next one. In 1.1 the same four HorasExtra fields hang from the
    // payroll element through HorasExtras.
    ForEachChild(i, kNomina12, "AccionesOTitulos", [&](const TXMLNode& a) {
      Attributes(w, a, {{"ValorMercado", true}, {"PrecioAlOtorgarse", true}});
    });
    ForEachChild(i, kNomina12, "HorasExtra", [&](const TXMLNode& h) {
      Attributes(w, h, {{"Dias", true}, {"TipoHoras", true}, {"HorasExtra", true}, {"ImportePagado", true}});
    });
  });
  ForEachChild(p, kNomina12, "JubilacionPensionRetiro", [&](const TXMLNode& j) {
    Attributes(w, j, {{"TotalUnaExhibicion", false}, {"TotalParcialidad", false}, {"MontoDiario", false},
                      {"IngresoAcumulable", true}, {"IngresoNoAcumulable", true}});
  });
  ForEachChild(p, kNomina12, "SeparacionIndemnizacion", [&](const TXMLNode& s) {
    // No split is needed in this literal: the o after the escape is not a hex digit.
    Attributes(w, s, {{"TotalPagado", true}, {"NumA\xC3\xB1osServicio", true}, {"UltimoSueldoMensOrd", true},
                      {"IngresoAcumulable", true}, {"IngresoNoAcumulable", true}});
  });
}

void OtrosPagos12(Writer& w, const TXMLNode& o) {
  ForEachChild(o, kNomina12, "OtroPago", [&](const TXMLNode& p) {
    Attributes(w, p, {{"TipoOtroPago", true}, {"Clave", true}, {"Concepto", true}, {"Importe", true}});
    // Both nested elements are looked for in each OtroPago; one that is absent adds nothing.
    ForEachChild(p, kNomina12, "SubsidioAlEmpleo",
                 [&](const TXMLNode& s) { w.Required(s, "SubsidioCausado"); });
    ForEachChild(p, kNomina12, "CompensacionSaldosAFavor", [&](const TXMLNode& c) {
      Attributes(w, c, {{"SaldoAFavor", true}, {"A\xC3\xB1o", true}, {"RemanenteSalFav", true}});
    });
  });
}

}  // namespace

void WriteNomina11(Writer& w, const TXMLNode& nomina) {
  // The null test comes first so that no attribute is read from a null node. An empty optional
  // compares unequal to both literals, so a null node or a missing Version writes nothing.
  const std::optional<std::string> version = nomina.IsNull() ? std::nullopt : nomina.GetAttribute("Version");
  if (version == "1.0") Nomina10(w, nomina);
  if (version == "1.1") Nomina11(w, nomina);
}

void WriteNomina12(Writer& w, const TXMLNode& e) {
  Attributes(w, e, {{"Version", true}, {"TipoNomina", true}, {"FechaPago", true}, {"FechaInicialPago", true},
                    {"FechaFinalPago", true}, {"NumDiasPagados", true}, {"TotalPercepciones", false},
                    {"TotalDeducciones", false}, {"TotalOtrosPagos", false}});
  ForEachChild(e, kNomina12, "Emisor", [&](const TXMLNode& c) { Emisor12(w, c); });
  ForEachChild(e, kNomina12, "Receptor", [&](const TXMLNode& c) { Receptor12(w, c); });
  ForEachChild(e, kNomina12, "Percepciones", [&](const TXMLNode& c) { Percepciones12(w, c); });
  ForEachChild(e, kNomina12, "Deducciones", [&](const TXMLNode& d) {
    Attributes(w, d, {{"TotalOtrasDeducciones", false}, {"TotalImpuestosRetenidos", false}});
    ForEachChild(d, kNomina12, "Deduccion", [&](const TXMLNode& i) {
      Attributes(w, i, {{"TipoDeduccion", true}, {"Clave", true}, {"Concepto", true}, {"Importe", true}});
    });
  });
  ForEachChild(e, kNomina12, "OtrosPagos", [&](const TXMLNode& c) { OtrosPagos12(w, c); });
  // In 1.2 the third field is optional, unlike Descuento in 1.1, so an absent amount adds no empty
  // field.
  ForEachAtPath(e, kNomina12, "Incapacidades", "Incapacidad", [&](const TXMLNode& i) {
    Attributes(w, i, {{"DiasIncapacidad", true}, {"TipoIncapacidad", true}, {"ImporteMonetario", false}});
  });
}

}  // namespace original_string

std::string CadenaNomina11(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteNomina11, Node); }

std::string CadenaNomina12(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteNomina12, Node); }

}  // namespace brulon
