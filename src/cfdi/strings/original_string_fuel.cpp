/*
 * Produces the original-string text of the EstadoDeCuentaCombustible complement in three versions,
 * using constant tables and a shared rule walker instead of code for each field. In each version
 * the root leads to Conceptos, then to the individual concepts, and from there to Traslados and
 * each Traslado. The versions differ in namespace, attribute names and attribute order, so the
 * caller must call the function that fits the node. Text can be appended to an existing writer or
 * returned as a separate string.
 */
#include "cfdi/strings/original_string_fuel.h"

#include "cfdi/strings/original_string_table.h"
#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {
namespace {

constexpr std::string_view kEcc10 = "http://www.sat.gob.mx/ecc";
constexpr std::string_view kEcc11 = "http://www.sat.gob.mx/EstadoDeCuentaCombustible";
constexpr std::string_view kEcc12 = "http://www.sat.gob.mx/EstadoDeCuentaCombustible12";

namespace v10 {
// Attribute names in 1.0 start in lower case, and XML names are case-sensitive, so these lists
// cannot be merged with the later ones. This root also lists no version attribute, and its
// subTotal is optional.
constexpr TFieldRule kRootFields[] = {Req("tipoOperacion"), Req("numeroDeCuenta"), Opt("subTotal"), Req("total")};
constexpr TFieldRule kConceptoFields[] = {Req("identificador"),    Req("fecha"),          Req("rfc"),
                                          Req("claveEstacion"),    Req("cantidad"),       Req("nombreCombustible"),
                                          Req("folioOperacion"),   Req("valorUnitario"),  Req("importe")};
constexpr TFieldRule kTrasladoFields[] = {Req("impuesto"), Req("tasa"), Req("importe")};
constexpr TElementRule kTraslado[] = {{"Traslado", kTrasladoFields, {}}};
// Traslados and Conceptos are pure containers: their attribute list is empty and they serve only
// to reach the elements inside.
constexpr TElementRule kTraslados[] = {{"Traslados", {}, kTraslado}};
constexpr TElementRule kConcepto[] = {{"ConceptoEstadoDeCuentaCombustible", kConceptoFields, kTraslados}};
constexpr TElementRule kConceptos[] = {{"Conceptos", {}, kConcepto}};
constexpr TElementRule kRoot{"EstadoDeCuentaCombustible", kRootFields, kConceptos};
}  // namespace v10

// Shared by 1.1 and 1.2, whose namespaces declare no kRootFields of their own; v10 does, and hides
// this one. A change here alters both later versions.
constexpr TFieldRule kRootFields[] = {Req("Version"), Req("TipoOperacion"), Req("NumeroDeCuenta"), Req("SubTotal"),
                                      Req("Total")};

namespace v11 {
// Position counts as well as presence: TAR, when given, belongs between ClaveEstacion and
// Cantidad, and NoIdentificacion comes right after Cantidad.
constexpr TFieldRule kConceptoFields[] = {Req("Identificador"),  Req("Fecha"),           Req("Rfc"),
                                          Req("ClaveEstacion"),  Opt("TAR"),             Req("Cantidad"),
                                          Req("NoIdentificacion"), Opt("Unidad"),        Req("NombreCombustible"),
                                          Req("FolioOperacion"), Req("ValorUnitario"),   Req("Importe")};
// The spelling differs by one letter's case between versions, TasaoCuota here and TasaOCuota in
// 1.2, so the two lists are not interchangeable.
constexpr TFieldRule kTrasladoFields[] = {Req("Impuesto"), Req("TasaoCuota"), Req("Importe")};
constexpr TElementRule kTraslado[] = {{"Traslado", kTrasladoFields, {}}};
constexpr TElementRule kTraslados[] = {{"Traslados", {}, kTraslado}};
constexpr TElementRule kConcepto[] = {{"ConceptoEstadoDeCuentaCombustible", kConceptoFields, kTraslados}};
constexpr TElementRule kConceptos[] = {{"Conceptos", {}, kConcepto}};
constexpr TElementRule kRoot{"EstadoDeCuentaCombustible", kRootFields, kConceptos};
}  // namespace v11

namespace v12 {
// Where 1.1 has Cantidad, NoIdentificacion, Unidad, this version has Cantidad, TipoCombustible,
// Unidad, and TAR is not listed.
constexpr TFieldRule kConceptoFields[] = {Req("Identificador"),     Req("Fecha"),          Req("Rfc"),
                                          Req("ClaveEstacion"),     Req("Cantidad"),       Req("TipoCombustible"),
                                          Opt("Unidad"),            Req("NombreCombustible"), Req("FolioOperacion"),
                                          Req("ValorUnitario"),     Req("Importe")};
constexpr TFieldRule kTrasladoFields[] = {Req("Impuesto"), Req("TasaOCuota"), Req("Importe")};
constexpr TElementRule kTraslado[] = {{"Traslado", kTrasladoFields, {}}};
constexpr TElementRule kTraslados[] = {{"Traslados", {}, kTraslado}};
constexpr TElementRule kConcepto[] = {{"ConceptoEstadoDeCuentaCombustible", kConceptoFields, kTraslados}};
constexpr TElementRule kConceptos[] = {{"Conceptos", {}, kConcepto}};
// Here kRootFields comes from the enclosing namespace while kConceptos is the one declared just
// above, so the 1.2 rule mixes shared and local tables.
constexpr TElementRule kRoot{"EstadoDeCuentaCombustible", kRootFields, kConceptos};
}  // namespace v12

}  // namespace

// A null element leaves the writer untouched. The version is fixed by the namespace and root rule
// passed together, so changing one without the other would mismatch them.
void WriteEcc10(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kEcc10, v10::kRoot);
}
void WriteEcc11(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kEcc11, v11::kRoot);
}
void WriteEcc12(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kEcc12, v12::kRoot);
}

}  // namespace original_string

// Each wrapper passes its Write function to Fragment as a value, so the string form and the writer
// form share one set of tables and cannot drift apart.
std::string CadenaEcc10(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteEcc10, Node); }
std::string CadenaEcc11(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteEcc11, Node); }
std::string CadenaEcc12(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteEcc12, Node); }

}  // namespace brulon
