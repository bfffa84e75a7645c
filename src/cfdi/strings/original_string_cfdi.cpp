#include "cfdi/strings/original_string_cfdi.h"

#include <exception>
#include <initializer_list>
#include <utility>

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace {

using original_string::ApplyComplementTemplates;
using original_string::TStylesheet;
using Writer = TOriginalStringWriter;
using Fields = std::initializer_list<std::pair<const char*, bool>>;  // attribute, required

void Attributes(Writer& w, const TXMLNode& e, Fields fields) {
  for (auto [name, required] : fields) required ? w.Required(e, name) : w.Optional(e, name);
}

// Steps of a build, reported behind the error text of a failed build.
struct TBuildStep {
  int number = 0;
};

std::string BuildError(const std::exception& error, const TBuildStep& step) {
  return std::string(kCadenaError) + " al generar la cadena " + error.what() +
         " ErrorDebugBrulon:" + std::to_string(step.number);
}

void Complements(Writer& w, const TXMLNode& root, std::string_view ns, TStylesheet sheet) {
  ForEachChild(root, ns, "Complemento", [&](const TXMLNode& complemento) {
    ForEachChildElement(complemento,
                        [&](const TXMLNode& child) { ApplyComplementTemplates(w, child, sheet); });
  });
}

void ConceptComplements(Writer& w, const TXMLNode& concepto, std::string_view ns, TStylesheet sheet) {
  ForEachChild(concepto, ns, "ComplementoConcepto", [&](const TXMLNode& complemento) {
    ForEachChildElement(complemento,
                        [&](const TXMLNode& child) { ApplyComplementTemplates(w, child, sheet); });
  });
}

// --- CFDI 3.3 ---------------------------------------------------------------

constexpr std::string_view kCfd3 = original_string::kNamespaceCfd3;

void Concepto33(Writer& w, const TXMLNode& c) {
  Attributes(w, c, {{"ClaveProdServ", true}, {"NoIdentificacion", false}, {"Cantidad", true}, {"ClaveUnidad", true},
                    {"Unidad", false}, {"Descripcion", true}, {"ValorUnitario", true}, {"Importe", true},
                    {"Descuento", false}});
  ForEachChild(c, kCfd3, "Impuestos", [&](const TXMLNode& impuestos) {
    ForEachChild(impuestos, kCfd3, "Traslados", [&](const TXMLNode& list) {
      ForEachChild(list, kCfd3, "Traslado", [&](const TXMLNode& t) {
        Attributes(w, t, {{"Base", true}, {"Impuesto", true}, {"TipoFactor", true}, {"TasaOCuota", false},
                          {"Importe", false}});
      });
    });
  });
  ForEachChild(c, kCfd3, "Impuestos", [&](const TXMLNode& impuestos) {
    ForEachChild(impuestos, kCfd3, "Retenciones", [&](const TXMLNode& list) {
      ForEachChild(list, kCfd3, "Retencion", [&](const TXMLNode& r) {
        Attributes(w, r, {{"Base", true}, {"Impuesto", true}, {"TipoFactor", true}, {"TasaOCuota", true},
                          {"Importe", true}});
      });
    });
  });
  ForEachChild(c, kCfd3, "InformacionAduanera", [&](const TXMLNode& a) { w.Required(a, "NumeroPedimento"); });
  ForEachChild(c, kCfd3, "CuentaPredial", [&](const TXMLNode& p) { w.Required(p, "Numero"); });
  ConceptComplements(w, c, kCfd3, TStylesheet::Cfdi33);
  ForEachDescendant(c, kCfd3, "Parte", [&](const TXMLNode& p) {
    Attributes(w, p, {{"ClaveProdServ", true}, {"NoIdentificacion", false}, {"Cantidad", true}, {"Unidad", false},
                      {"Descripcion", true}, {"ValorUnitario", false}, {"Importe", false}});
    ForEachDescendant(p, kCfd3, "InformacionAduanera", [&](const TXMLNode& a) { w.Required(a, "NumeroPedimento"); });
  });
}

void Impuestos33(Writer& w, const TXMLNode& impuestos) {
  ForEachAtPath(impuestos, kCfd3, "Retenciones", "Retencion",
                [&](const TXMLNode& r) { Attributes(w, r, {{"Impuesto", true}, {"Importe", true}}); });
  w.Optional(impuestos, "TotalImpuestosRetenidos");
  ForEachAtPath(impuestos, kCfd3, "Traslados", "Traslado", [&](const TXMLNode& t) {
    Attributes(w, t, {{"Impuesto", true}, {"TipoFactor", true}, {"TasaOCuota", true}, {"Importe", true}});
  });
  w.Optional(impuestos, "TotalImpuestosTrasladados");
}

void Comprobante33(Writer& w, const TXMLNode& root, TBuildStep& step) {
  step.number = 1;
  Attributes(w, root, {{"Version", true}, {"Serie", false}, {"Folio", false}, {"Fecha", true}, {"FormaPago", false},
                       {"NoCertificado", true}, {"CondicionesDePago", false}, {"SubTotal", true},
                       {"Descuento", false}, {"Moneda", true}, {"TipoCambio", false}, {"Total", true},
                       {"TipoDeComprobante", true}, {"MetodoPago", false}, {"LugarExpedicion", true},
                       {"Confirmacion", false}});
  step.number = 2;
  ForEachChild(root, kCfd3, "CfdiRelacionados", [&](const TXMLNode& related) {
    w.Required(related, "TipoRelacion");
    ForEachChild(related, kCfd3, "CfdiRelacionado", [&](const TXMLNode& r) { w.Required(r, "UUID"); });
  });
  step.number = 3;
  ForEachChild(root, kCfd3, "Emisor", [&](const TXMLNode& e) {
    Attributes(w, e, {{"Rfc", true}, {"Nombre", false}, {"RegimenFiscal", true}});
  });
  ForEachChild(root, kCfd3, "Receptor", [&](const TXMLNode& r) {
    Attributes(w, r, {{"Rfc", true}, {"Nombre", false}, {"ResidenciaFiscal", false}, {"NumRegIdTrib", false},
                      {"UsoCFDI", true}});
  });
  step.number = 4;
  ForEachAtPath(root, kCfd3, "Conceptos", "Concepto", [&](const TXMLNode& c) { Concepto33(w, c); });
  step.number = 5;
  ForEachChild(root, kCfd3, "Impuestos", [&](const TXMLNode& i) { Impuestos33(w, i); });
  step.number = 6;
  Complements(w, root, kCfd3, TStylesheet::Cfdi33);
}

// --- CFDI 3.2 and 3.0, CFD 2.2 and 2.0 ----------------------------------------

bool IsCfd2(TStylesheet sheet) { return sheet == TStylesheet::Cfd22 || sheet == TStylesheet::Cfd20; }
// The first-generation stylesheets (3.0 and 2.0) require more and know fewer fields.
bool IsFirstGeneration(TStylesheet sheet) { return sheet == TStylesheet::Cfdi30 || sheet == TStylesheet::Cfd20; }

void ComprobanteAttributes32(Writer& w, const TXMLNode& root, TStylesheet sheet) {
  const Fields kFolioFiscalOrig = {{"FolioFiscalOrig", false}, {"SerieFolioFiscalOrig", false},
                                   {"FechaFolioFiscalOrig", false}, {"MontoFolioFiscalOrig", false}};
  if (IsCfd2(sheet)) {
    Attributes(w, root, {{"version", true}, {"serie", false}, {"folio", true}, {"fecha", true},
                         {"noAprobacion", true}, {"anoAprobacion", true}, {"tipoDeComprobante", true},
                         {"formaDePago", true}, {"condicionesDePago", false}, {"subTotal", true},
                         {"descuento", false}, {"total", true}});
    if (sheet == TStylesheet::Cfd22) {
      Attributes(w, root, {{"metodoDePago", true}, {"LugarExpedicion", true}, {"NumCtaPago", false},
                           {"TipoCambio", false}, {"Moneda", false}});
      Attributes(w, root, kFolioFiscalOrig);
    }
    return;
  }
  Attributes(w, root, {{"version", true}, {"fecha", true}, {"tipoDeComprobante", true}, {"formaDePago", true},
                       {"condicionesDePago", false}, {"subTotal", true}, {"descuento", false},
                       {"TipoCambio", false}, {"Moneda", false}, {"total", true}});
  if (sheet == TStylesheet::Cfdi32) {
    Attributes(w, root, {{"metodoDePago", true}, {"LugarExpedicion", true}, {"NumCtaPago", false}});
    Attributes(w, root, kFolioFiscalOrig);
  }
}

// The place of issue and the receiver's address: all optional but the country.
void Domicilio32(Writer& w, const TXMLNode& address) {
  Attributes(w, address, {{"calle", false}, {"noExterior", false}, {"noInterior", false}, {"colonia", false},
                          {"localidad", false}, {"referencia", false}, {"municipio", false}, {"estado", false},
                          {"pais", true}, {"codigoPostal", false}});
}

void Emisor32(Writer& w, const TXMLNode& e, std::string_view ns, TStylesheet sheet) {
  Attributes(w, e, {{"rfc", true}, {"nombre", IsFirstGeneration(sheet)}});
  ForEachChild(e, ns, "DomicilioFiscal", [&](const TXMLNode& d) {
    Attributes(w, d, {{"calle", true}, {"noExterior", false}, {"noInterior", false}, {"colonia", false},
                      {"localidad", false}, {"referencia", false}, {"municipio", true}, {"estado", true},
                      {"pais", true}, {"codigoPostal", true}});
  });
  if (TXMLNode expedido = FirstChild(e, ns, "ExpedidoEn"); !expedido.IsNull()) Domicilio32(w, expedido);
  if (!IsFirstGeneration(sheet))
    ForEachChild(e, ns, "RegimenFiscal", [&](const TXMLNode& r) { w.Required(r, "Regimen"); });
}

void Receptor32(Writer& w, const TXMLNode& r, std::string_view ns, TStylesheet sheet) {
  Attributes(w, r, {{"rfc", true}, {"nombre", false}});
  TXMLNode domicilio = FirstChild(r, ns, "Domicilio");
  // The 2.x stylesheets write the address fields even without an address element.
  if (!domicilio.IsNull() || IsCfd2(sheet)) Domicilio32(w, domicilio);
}

void Concepto32(Writer& w, const TXMLNode& c, std::string_view ns, TStylesheet sheet) {
  const bool first_generation = IsFirstGeneration(sheet);
  Attributes(w, c, {{"cantidad", true}, {"unidad", !first_generation}, {"noIdentificacion", false},
                    {"descripcion", true}, {"valorUnitario", true}, {"importe", true}});
  // Customs entries of the concept and of its parts, in document order.
  ForEachDescendant(c, ns, "InformacionAduanera", [&](const TXMLNode& a) {
    Attributes(w, a, {{"numero", true}, {"fecha", true}, {"aduana", first_generation}});
  });
  ForEachChild(c, ns, "CuentaPredial", [&](const TXMLNode& p) { w.Required(p, "numero"); });
  ConceptComplements(w, c, ns, sheet);
}

void Impuestos32(Writer& w, const TXMLNode& impuestos, std::string_view ns) {
  ForEachAtPath(impuestos, ns, "Retenciones", "Retencion",
                [&](const TXMLNode& r) { Attributes(w, r, {{"impuesto", true}, {"importe", true}}); });
  w.Optional(impuestos, "totalImpuestosRetenidos");
  ForEachAtPath(impuestos, ns, "Traslados", "Traslado", [&](const TXMLNode& t) {
    Attributes(w, t, {{"impuesto", true}, {"tasa", true}, {"importe", true}});
  });
  w.Optional(impuestos, "totalImpuestosTrasladados");
}

void Comprobante32(Writer& w, const TXMLNode& root, TStylesheet sheet, TBuildStep& step) {
  const std::string_view ns = IsCfd2(sheet) ? original_string::kNamespaceCfd2 : kCfd3;
  step.number = 1;
  ComprobanteAttributes32(w, root, sheet);
  step.number = 3;
  ForEachChild(root, ns, "Emisor", [&](const TXMLNode& e) { Emisor32(w, e, ns, sheet); });
  ForEachChild(root, ns, "Receptor", [&](const TXMLNode& r) { Receptor32(w, r, ns, sheet); });
  step.number = 4;
  ForEachAtPath(root, ns, "Conceptos", "Concepto", [&](const TXMLNode& c) { Concepto32(w, c, ns, sheet); });
  step.number = 5;
  ForEachChild(root, ns, "Impuestos", [&](const TXMLNode& i) { Impuestos32(w, i, ns); });
  step.number = 6;
  Complements(w, root, ns, sheet);
}

// A root the stylesheet does not match writes no fields: "|" + "||".
bool IsComprobante(const TXMLNode& root, std::string_view ns) { return IsElement(root, ns, "Comprobante"); }

}  // namespace

std::string CadenaCfdi33(const cfdv33::TXMLComprobante& Comprobante) {
  TBuildStep step;
  try {
    Writer w;
    w.Append("|");
    if (IsComprobante(Comprobante, kCfd3)) Comprobante33(w, Comprobante, step);
    w.Append("||");
    return w.Take();
  } catch (const std::exception& error) {
    return BuildError(error, step);
  }
}

std::string CadenaCfdi32(const cfdv22_32::TXMLComprobante& Comprobante) {
  TBuildStep step;
  try {
    Writer w;
    w.Append("|");
    const TStylesheet sheet = original_string::StylesheetOf(Comprobante);
    const std::string_view ns = IsCfd2(sheet) ? original_string::kNamespaceCfd2 : kCfd3;
    if (IsComprobante(Comprobante, ns)) Comprobante32(w, Comprobante, sheet, step);
    w.Append("||");
    return w.Take();
  } catch (const std::exception& error) {
    return BuildError(error, step);
  }
}

}  // namespace brulon
