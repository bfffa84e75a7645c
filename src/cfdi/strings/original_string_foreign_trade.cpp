/*
 * Describes the three versions of the ComercioExterior complement as constant tables and turns a
 * node into its original-string text by handing the matching table to a shared rule walker. Each
 * version pairs a namespace with a root rule, which leads through nested element rules down to
 * attribute lists. Callers choose the version by choosing the function; the Version attribute is
 * listed as output and is not used here to pick a table. The original string is the text that gets
 * signed, so the order of entries matters as much as their names.
 */
#include "cfdi/strings/original_string_foreign_trade.h"

#include "cfdi/strings/original_string_table.h"
#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {
namespace {

// The 1.0 namespace carries no version suffix and is a leading part of the other two, so a prefix
// comparison could not tell the versions apart.
constexpr std::string_view kComercioExterior10 = "http://www.sat.gob.mx/ComercioExterior";
constexpr std::string_view kComercioExterior11 = "http://www.sat.gob.mx/ComercioExterior11";
constexpr std::string_view kComercioExterior20 = "http://www.sat.gob.mx/ComercioExterior20";

// Req and Opt record whether the attribute is mandatory or may be absent. This address list serves
// every party that has a Domicilio, in all three versions, so an edit here reaches all of them.
constexpr TFieldRule kDomicilioFields[] = {Req("Calle"),     Opt("NumeroExterior"), Opt("NumeroInterior"),
                                           Opt("Colonia"),   Opt("Localidad"),      Opt("Referencia"),
                                           Opt("Municipio"), Req("Estado"),         Req("Pais"),
                                           Req("CodigoPostal")};
constexpr TElementRule kDomicilio[] = {{"Domicilio", kDomicilioFields, {}}};
constexpr TFieldRule kDescripcionesFields[] = {Req("Marca"), Opt("Modelo"), Opt("SubModelo"), Opt("NumeroSerie")};
constexpr TElementRule kDescripciones[] = {{"DescripcionesEspecificas", kDescripcionesFields, {}}};
constexpr TFieldRule kMercanciaFields[] = {Req("NoIdentificacion"), Opt("FraccionArancelaria"),
                                           Opt("CantidadAduana"),   Opt("UnidadAduana"),
                                           Opt("ValorUnitarioAduana"), Req("ValorDolares")};
// Tables are declared innermost first because each rule names the one below it: Mercancia needs
// kDescripciones, and the Mercancias wrapper in kChildren needs kMercancia. An empty second
// member, as in Mercancias, means the element lists no attributes of its own.
constexpr TElementRule kMercancia[] = {{"Mercancia", kMercanciaFields, kDescripciones}};
constexpr TFieldRule kCurp[] = {Opt("Curp")};
constexpr TFieldRule kPropietarioFields[] = {Req("NumRegIdTrib"), Req("ResidenciaFiscal")};
constexpr TFieldRule kReceptorFields[] = {Opt("NumRegIdTrib")};
constexpr TFieldRule kDestinatarioFields[] = {Opt("NumRegIdTrib"), Opt("Nombre")};
// 1.1 and 2.0 share everything below the root.
constexpr TElementRule kChildren[] = {{"Emisor", kCurp, kDomicilio},
                                      {"Propietario", kPropietarioFields, {}},
                                      {"Receptor", kReceptorFields, kDomicilio},
                                      {"Destinatario", kDestinatarioFields, kDomicilio},
                                      {"Mercancias", {}, kMercancia}};

namespace v10 {
// The constants in this namespace hide those of the same name outside it. Removing
// kReceptorFields, kDestinatarioFields or kChildren here would still compile, but 1.0 would
// silently take the later layout.
constexpr TFieldRule kRootFields[] = {Req("Version"),          Req("TipoOperacion"),   Opt("ClaveDePedimento"),
                                      Opt("CertificadoOrigen"), Opt("NumCertificadoOrigen"),
                                      Opt("NumeroExportadorConfiable"), Opt("Incoterm"), Opt("Subdivision"),
                                      Opt("Observaciones"),    Opt("TipoCambioUSD"),   Opt("TotalUSD")};
constexpr TFieldRule kReceptorFields[] = {Opt("Curp"), Req("NumRegIdTrib")};
constexpr TFieldRule kDestinatarioFields[] = {Opt("NumRegIdTrib"), Opt("Rfc"), Opt("Curp"), Opt("Nombre")};
// In 1.0 only Destinatario has an address: Emisor and Receptor end at their attributes, and
// Propietario is not listed.
constexpr TElementRule kChildren[] = {{"Emisor", kCurp, {}},
                                      {"Receptor", kReceptorFields, {}},
                                      {"Destinatario", kDestinatarioFields, kDomicilio},
                                      {"Mercancias", {}, kMercancia}};
constexpr TElementRule kRoot{"ComercioExterior", kRootFields, kChildren};
}  // namespace v10

namespace v11 {
constexpr TFieldRule kRootFields[] = {
    Req("Version"),        Opt("MotivoTraslado"),       Req("TipoOperacion"),
    Opt("ClaveDePedimento"), Opt("CertificadoOrigen"),  Opt("NumCertificadoOrigen"),
    Opt("NumeroExportadorConfiable"), Opt("Incoterm"),  Opt("Subdivision"),
    Opt("Observaciones"),  Opt("TipoCambioUSD"),        Opt("TotalUSD")};
// No kChildren is declared in v11, so the name resolves to the shared table above; the same holds
// in v20.
constexpr TElementRule kRoot{"ComercioExterior", kRootFields, kChildren};
}  // namespace v11

namespace v20 {
// Compared with 1.1, TipoOperacion and Subdivision are gone, while ClaveDePedimento,
// CertificadoOrigen, TipoCambioUSD and TotalUSD change from Opt to Req.
constexpr TFieldRule kRootFields[] = {Req("Version"),           Opt("MotivoTraslado"),
                                      Req("ClaveDePedimento"),  Req("CertificadoOrigen"),
                                      Opt("NumCertificadoOrigen"), Opt("NumeroExportadorConfiable"),
                                      Opt("Incoterm"),          Opt("Observaciones"),
                                      Req("TipoCambioUSD"),     Req("TotalUSD")};
constexpr TElementRule kRoot{"ComercioExterior", kRootFields, kChildren};
}  // namespace v20

}  // namespace

// A null element adds nothing to the writer, so a caller may pass the result of a failed lookup.
// The namespace and the root rule must belong to the same version.
void WriteCCE10(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kComercioExterior10, v10::kRoot);
}
void WriteCCE11(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kComercioExterior11, v11::kRoot);
}
void WriteCCE20(TOriginalStringWriter& writer, const TXMLNode& element) {
  if (!element.IsNull()) WriteByRule(writer, element, kComercioExterior20, v20::kRoot);
}

}  // namespace original_string

// Fragment bridges two signatures: these entry points take just a node and return a string, while
// the Write functions append to a writer that the caller supplies.
std::string CadenaCCE10(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteCCE10, Node); }
std::string CadenaCCE11(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteCCE11, Node); }
std::string CadenaCCE20(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteCCE20, Node); }

}  // namespace brulon
