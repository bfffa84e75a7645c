/*
 * Builds the whole original string of a retention receipt 2.0 from its XML text, or returns an
 * error text. The root's version is checked, then the receipt's sections are written in a fixed
 * order into one writer, and last each element under Complemento goes to a dispatcher. The
 * dispatcher looks up a complement by namespace and element name in a constant table, whose rows
 * point to field rules or to a function. What the table lacks is either marked as not buildable or
 * has its text walked recursively.
 */
#include "cfdi/strings/original_string_retention20.h"

#include <exception>

#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/strings/original_string_rules.h"
#include "cfdi/strings/original_string_table.h"
#include "cfdi/strings/original_string_templates.h"

namespace brulon {
namespace {

// Fields of one element: required ones always add a field, optional ones
// only when the attribute exists.
struct TField {
  const char* name;
  bool required;
};

void Fields(TOriginalStringWriter& w, const TXMLNode& element, std::initializer_list<TField> fields) {
  // The order of the list is the order of the fields in the string, so a list cannot be sorted or
  // regrouped.
  for (const TField& field : fields)
    if (field.required)
      w.Required(element, field.name);
    else
      w.Optional(element, field.name);
}

void Receiver(TOriginalStringWriter& w, const TXMLNode& receptor, const std::string& ns) {
  Fields(w, receptor, {{"NacionalidadR", true}});
  // Nothing ties the branch to NacionalidadR: both children are looked for, and whichever exists
  // is written.
  ForEachChild(receptor, ns, "Nacional", [&](const TXMLNode& nacional) {
    Fields(w, nacional, {{"RfcR", true}, {"NomDenRazSocR", true}, {"CurpR", false}, {"DomicilioFiscalR", true}});
  });
  ForEachChild(receptor, ns, "Extranjero", [&](const TXMLNode& extranjero) {
    Fields(w, extranjero, {{"NumRegIdTribR", false}, {"NomDenRazSocR", true}});
  });
}

// Declared ahead because Totals calls it, while its definition needs the complement table further
// down.
void ApplyTemplates(TOriginalStringWriter& w, const TXMLNode& element, std::string_view receipt_ns);

void Totals(TOriginalStringWriter& w, const TXMLNode& totales, const std::string& ns) {
  Fields(w, totales,
         {{"MontoTotOperacion", true}, {"MontoTotGrav", true}, {"MontoTotExent", true}, {"MontoTotRet", true},
          {"UtilidadBimestral", false}, {"ISRCorrespondiente", false}});
  // For ImpRetenidos the dispatcher finds no table row and, the namespace being the receipt's,
  // goes on to the child pieces; any text they hold lands before the element's own fields.
  ForEachChild(totales, ns, "ImpRetenidos", [&](const TXMLNode& tax) {
    ApplyTemplates(w, tax, ns);  // the built-in rule: its text, if any
    Fields(w, tax, {{"BaseRet", false}, {"ImpuestoRet", false}, {"MontoRet", true}, {"TipoPagoRet", true}});
  });
}

namespace rules {
using original_string::Opt;
using original_string::Req;
using original_string::TElementRule;
using original_string::TFieldRule;

constexpr std::string_view kPrefix = "http://www.sat.gob.mx/esquemas/retencionpago/1/";

constexpr TFieldRule kDividOUtil[] = {Req("CveTipDivOUtil"),  Req("MontISRAcredRetMexico"),
                                      Req("MontISRAcredRetExtranjero"), Opt("MontRetExtDivExt"),
                                      Req("TipoSocDistrDiv"), Opt("MontISRAcredNal"),
                                      Opt("MontDivAcumNal"),  Opt("MontDivAcumExt")};
constexpr TFieldRule kRemanente[] = {Opt("ProporcionRem")};
// Each entry gives an element name, its fields and the rules of its children; {} means none.
constexpr TElementRule kDividendosChildren[] = {{"DividOUtil", kDividOUtil, {}}, {"Remanente", kRemanente, {}}};
constexpr TFieldRule kVersion[] = {Req("Version")};

constexpr TFieldRule kIntereses[] = {Req("Version"),           Req("SistFinanciero"), Req("RetiroAORESRetInt"),
                                     Req("OperFinancDerivad"), Req("MontIntNominal"), Req("MontIntReal"),
                                     Req("Perdida")};

// Names are looked up as spelled. Changing one letter, say the double o in
// MontIntRealesDevengAniooInmAnt, would read another attribute, and as the field is required it
// would still be added, without the value.
constexpr TFieldRule kPlanes[] = {Req("Version"),
                                  Req("SistemaFinanc"),
                                  Opt("MontTotAportAnioInmAnterior"),
                                  Req("MontIntRealesDevengAniooInmAnt"),
                                  Req("HuboRetirosAnioInmAntPer"),
                                  Opt("MontTotRetiradoAnioInmAntPer"),
                                  Opt("MontTotExentRetiradoAnioInmAnt"),
                                  Opt("MontTotExedenteAnioInmAnt"),
                                  Req("HuboRetirosAnioInmAnt"),
                                  Opt("MontTotRetiradoAnioInmAnt"),
                                  Opt("NumReferencia")};
constexpr TFieldRule kAportaciones[] = {Req("TipoAportacionODeposito"), Req("MontAportODep"), Opt("RFCFiduciaria")};
constexpr TElementRule kPlanesChildren[] = {{"AportacionesODepositos", kAportaciones, {}}};

constexpr TFieldRule kArrendamiento[] = {Req("Version"),        Req("PagProvEfecPorFiduc"),
                                         Req("RendimFideicom"), Req("DeduccCorresp"),
                                         Opt("MontTotRet"),     Opt("MontResFiscDistFibras"),
                                         Opt("MontOtrosConceptDistr"), Opt("DescrMontOtrosConceptDistr")};

constexpr TFieldRule kEnajenacion[] = {Req("Version"), Req("ContratoIntermediacion"), Req("Ganancia"),
                                       Req("Perdida")};

constexpr TFieldRule kHipotecarios[] = {Req("Version"),           Req("CreditoDeInstFinanc"),
                                        Req("SaldoInsoluto"),     Opt("PropDeducDelCredit"),
                                        Opt("MontTotIntNominalesDev"), Opt("MontTotIntNominalesDevYPag"),
                                        Opt("MontTotIntRealPagDeduc"), Opt("NumContrato")};

constexpr TFieldRule kDerivados[] = {Req("Version"), Req("MontGanAcum"), Req("MontPerdDed")};

constexpr TFieldRule kExtranjeros[] = {Req("Version"), Req("EsBenefEfectDelCobro")};
constexpr TFieldRule kNoBeneficiario[] = {Req("PaisDeResidParaEfecFisc"), Req("ConceptoPago"),
                                          Req("DescripcionConcepto")};
constexpr TFieldRule kBeneficiario[] = {Req("RFC"), Req("CURP"), Req("NomDenRazSocB"), Req("ConceptoPago"),
                                        Req("DescripcionConcepto")};
constexpr TElementRule kExtranjerosChildren[] = {{"NoBeneficiario", kNoBeneficiario, {}},
                                                 {"Beneficiario", kBeneficiario, {}}};

constexpr TFieldRule kPremios[] = {Req("Version"), Req("EntidadFederativa"), Req("MontTotPago"),
                                   Req("MontTotPagoGrav"), Req("MontTotPagoExent")};

constexpr TFieldRule kSectorFinanciero[] = {Req("Version"), Req("IdFideicom"), Opt("NomFideicom"),
                                            Req("DescripFideicom")};

constexpr TFieldRule kPlataformas[] = {Req("Version"),           Req("Periodicidad"),
                                       Req("NumServ"),           Req("MonTotServSIVA"),
                                       Req("TotalIVATrasladado"), Req("TotalIVARetenido"),
                                       Req("TotalISRRetenido"),  Req("DifIVAEntregadoPrestServ"),
                                       Req("MonTotalporUsoPlataforma"), Opt("MonTotalContribucionGubernamental")};
constexpr TFieldRule kDetalle[] = {Req("FormaPagoServ"),        Req("TipoDeServ"), Opt("SubTipServ"),
                                   Opt("RFCTerceroAutorizado"), Req("FechaServ"),  Req("PrecioServSinIVA")};
constexpr TFieldRule kImpuestosServicio[] = {Req("Base"), Req("Impuesto"), Req("TipoFactor"), Req("TasaCuota"),
                                             Req("Importe")};
constexpr TFieldRule kContribucion[] = {Req("ImpContrib"), Req("EntidadDondePagaLaContribucion")};
constexpr TFieldRule kComision[] = {Opt("Base"), Opt("Porcentaje"), Req("Importe")};
// Read upwards from the last array: Servicios holds DetallesDelServicio, which holds these three.
// An array must be declared before the one that refers to it, hence the inside-out order.
constexpr TElementRule kDetalleChildren[] = {{"ImpuestosTrasladadosdelServicio", kImpuestosServicio, {}},
                                             {"ContribucionGubernamental", kContribucion, {}},
                                             {"ComisionDelServicio", kComision, {}}};
constexpr TElementRule kServiciosChildren[] = {{"DetallesDelServicio", kDetalle, kDetalleChildren}};
constexpr TElementRule kPlataformasChildren[] = {{"Servicios", {}, kServiciosChildren}};

}  // namespace rules

// The trust's three parts each end with one field of their first
// integration element ("IntegracIngresos/@Concepto" takes the first).
void Fideicomiso(TOriginalStringWriter& w, const TXMLNode& e, std::string_view ns) {
  w.Required(e, "Version");
  // Writes one part: its own fields, then one field of its integration child. The list refers to
  // an array that lasts only for the call, so the visits must finish before part returns.
  const auto part = [&](const char* name, std::initializer_list<TField> fields, const char* integration,
                        const char* field) {
    ForEachChild(e, ns, name, [&](const TXMLNode& p) {
      Fields(w, p, fields);
      if (integration) w.Required(FirstChild(p, ns, integration), field);
    });
  };
  part("IngresosOEntradas", {{"MontTotEntradasPeriodo", true}, {"PartPropAcumDelFideicom", true},
                            {"PropDelMontTot", true}}, "IntegracIngresos", "Concepto");
  part("DeduccOSalidas", {{"MontTotEgresPeriodo", true}, {"PartPropDelFideicom", true}, {"PropDelMontTot", true}},
       "IntegracEgresos", "ConceptoS");
  // This part has no integration child: the null name skips that step, so the null field is not
  // used.
  part("RetEfectFideicomiso", {{"MontRetRelPagFideic", true}, {"DescRetRelPagFideic", true}}, nullptr, nullptr);
}

// The complements the receipt 2.0 stylesheet includes, each with the
// namespace its own stylesheet declares.
struct TRetentionComplement {
  std::string_view name;  // the namespace's last step
  std::string_view local_name;
  // Given even in a row that sets write, because the members are filled by position; there it has
  // no fields or children and is not used.
  original_string::TElementRule rule;
  void (*write)(TOriginalStringWriter&, const TXMLNode&, std::string_view) = nullptr;  // instead of `rule`
};

// A row matches only when both names do, letter case included: enajenaciondeacciones ends the
// namespace, EnajenaciondeAcciones is the element. A new complement under this prefix needs a row
// here, or the string gets the mark instead of its fields.
constexpr TRetentionComplement kComplements[] = {
    {"dividendos", "Dividendos", {"Dividendos", rules::kVersion, rules::kDividendosChildren}},
    {"intereses", "Intereses", {"Intereses", rules::kIntereses, {}}},
    {"planesderetiro11", "Planesderetiro", {"Planesderetiro", rules::kPlanes, rules::kPlanesChildren}},
    {"arrendamientoenfideicomiso", "Arrendamientoenfideicomiso", {"Arrendamientoenfideicomiso", rules::kArrendamiento, {}}},
    {"enajenaciondeacciones", "EnajenaciondeAcciones", {"EnajenaciondeAcciones", rules::kEnajenacion, {}}},
    {"fideicomisonoempresarial", "Fideicomisonoempresarial", {"Fideicomisonoempresarial", {}, {}}, Fideicomiso},
    {"intereseshipotecarios", "Intereseshipotecarios", {"Intereseshipotecarios", rules::kHipotecarios, {}}},
    {"operacionesconderivados", "Operacionesconderivados", {"Operacionesconderivados", rules::kDerivados, {}}},
    {"pagosaextranjeros", "Pagosaextranjeros", {"Pagosaextranjeros", rules::kExtranjeros, rules::kExtranjerosChildren}},
    {"premios", "Premios", {"Premios", rules::kPremios, {}}},
    {"sectorfinanciero", "SectorFinanciero", {"SectorFinanciero", rules::kSectorFinanciero, {}}},
    {"PlataformasTecnologicas10", "ServiciosPlataformasTecnologicas",
     {"ServiciosPlataformasTecnologicas", rules::kPlataformas, rules::kPlataformasChildren}},
};

// Also the start of kPrefix, so an element under that prefix with no table row still counts as the
// authority's.
constexpr std::string_view kSatPrefix = "http://www.sat.gob.mx/";

// What the stylesheet writes for one element under Complemento (and, by its
// built-in rule, for the elements inside one it has no template for).
void ApplyTemplates(TOriginalStringWriter& w, const TXMLNode& element, std::string_view receipt_ns) {
  // Kept in a local string because tail below is a view into it.
  const std::string ns = element.NamespaceURI();
  const std::string local = element.LocalName();
  if (ns.starts_with(rules::kPrefix)) {
    // For the prefix followed by dividendos, tail is dividendos, and the row matches if the
    // element is Dividendos.
    const std::string_view tail = std::string_view(ns).substr(rules::kPrefix.size());
    for (const TRetentionComplement& c : kComplements) {
      if (c.name != tail || c.local_name != local) continue;
      if (c.write)
        c.write(w, element, ns);
      else
        original_string::WriteByRule(w, element, ns, c.rule);
      // A match ends the work on this element; going on would add the mark as well.
      return;
    }
  }
  // A complement of the authority's that the receipt's stylesheet does not
  // know: its fields would be left out of the string, so no seal is made.
  // The stamp is none: it seals the receipt's string, and the stylesheet's
  // built-in rule writes its text (none).
  if (ns.starts_with(kSatPrefix) && ns != receipt_ns && ns != original_string::kNamespaceTfd) {
    // The mark stands in for the whole element: its children are not visited, but the caller's
    // loop goes on with the next sibling.
    w.Append(UnbuildableComplementMark(element.NodeName()));
    return;
  }
  // Elements of foreign namespaces, of the receipt's and of the stamp's get here. Their attributes
  // are not written, only their text. Because each child element goes through the dispatcher
  // again, a known complement inside an unknown wrapper is still written by its row.
  for (const TXMLChildPiece& piece : element.ChildrenWithBlankText()) {
    if (piece.element.IsNull())
      w.Append(piece.text);
    else
      ApplyTemplates(w, piece.element, receipt_ns);
  }
}

}  // namespace

// Failures are returned as text that starts with kCadenaError instead of being thrown, so a caller
// must test for that start before using the result as a string to seal.
std::string CadenaRetencion20(std::string_view XmlText) {
  try {
    TXMLDocument document;
    document.LoadFromXML(XmlText);
    // The version as the parsed root holds it, however its text quotes it.
    const TXMLNode top = document.DocumentElement();
    // Tested before the binding is taken, so a receipt of another version or with another root
    // gets this message and not the general one below.
    if (top.NamespaceURI() != retenciones20::kNamespace || top.GetAttribute("Version") != "2.0")
      return std::string(kCadenaError) + " al generar la cadena version";
    const TXMLNode root = retenciones20::GetRetenciones20(document);
    const std::string ns = retenciones20::kNamespace;
    TOriginalStringWriter w;
    // The frame is written by hand: one bar here, two at the end. The steps in between add only
    // fields, text or marks.
    w.Append("|");
    Fields(w, root,
           {{"Version", true}, {"NoCertificado", true}, {"FolioInt", false}, {"FechaExp", true},
            {"LugarExpRetenc", true}, {"CveRetenc", true}, {"DescRetenc", false}});
    ForEachChild(root, ns, "CfdiRetenRelacionados",
                 [&](const TXMLNode& related) { Fields(w, related, {{"TipoRelacion", true}, {"UUID", true}}); });
    ForEachChild(root, ns, "Emisor", [&](const TXMLNode& emisor) {
      Fields(w, emisor, {{"RfcE", true}, {"NomDenRazSocE", true}, {"RegimenFiscalE", true}});
    });
    ForEachChild(root, ns, "Receptor", [&](const TXMLNode& receptor) { Receiver(w, receptor, ns); });
    ForEachChild(root, ns, "Periodo", [&](const TXMLNode& periodo) {
      Fields(w, periodo, {{"MesIni", true}, {"MesFin", true}, {"Ejercicio", true}});
    });
    ForEachChild(root, ns, "Totales", [&](const TXMLNode& totales) { Totals(w, totales, ns); });
    // Child elements are visited whatever their namespace, as the dispatcher sorts them out. Text
    // directly under Complemento is not written, since only elements are passed on.
    ForEachChild(root, ns, "Complemento", [&](const TXMLNode& complemento) {
      ForEachChildElement(complemento, [&](const TXMLNode& complement) { ApplyTemplates(w, complement, ns); });
    });
    w.Append("||");
    return w.Take();
  } catch (const std::exception& error) {
    // The writer is gone by now, so nothing of a half-built string is returned, only the message
    // with the error's text.
    return std::string(kCadenaError) + " al generar la cadena " + error.what() + " ErrorDebugBrulon:0";
  }
}

}  // namespace brulon
