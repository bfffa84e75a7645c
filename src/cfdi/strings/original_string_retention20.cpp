#include "cfdi/strings/original_string_retention20.h"

#include <exception>

#include "base/text_case.h"
#include "cfdi/bindings/dividendos_binding.h"
#include "cfdi/bindings/intereses_binding.h"
#include "cfdi/bindings/planesderetiro11_binding.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/strings/original_string_rules.h"

namespace brulon {
namespace {

// Fields of one element: required ones always add a field, optional ones
// only when the attribute exists.
struct TField {
  const char* name;
  bool required;
};

void Fields(TOriginalStringWriter& w, const TXMLNode& element, std::initializer_list<TField> fields) {
  for (const TField& field : fields)
    if (field.required)
      w.Required(element, field.name);
    else
      w.Optional(element, field.name);
}

void Receiver(TOriginalStringWriter& w, const TXMLNode& receptor, const std::string& ns) {
  Fields(w, receptor, {{"NacionalidadR", true}});
  ForEachChild(receptor, ns, "Nacional", [&](const TXMLNode& nacional) {
    Fields(w, nacional, {{"RfcR", true}, {"NomDenRazSocR", true}, {"CurpR", false}, {"DomicilioFiscalR", true}});
  });
  ForEachChild(receptor, ns, "Extranjero", [&](const TXMLNode& extranjero) {
    Fields(w, extranjero, {{"NumRegIdTribR", false}, {"NomDenRazSocR", true}});
  });
}

void Totals(TOriginalStringWriter& w, const TXMLNode& totales, const std::string& ns) {
  Fields(w, totales,
         {{"MontoTotOperacion", true}, {"MontoTotGrav", true}, {"MontoTotExent", true}, {"MontoTotRet", true},
          {"UtilidadBimestral", false}, {"ISRCorrespondiente", false}});
  ForEachChild(totales, ns, "ImpRetenidos", [&](const TXMLNode& tax) {
    Fields(w, tax, {{"BaseRet", false}, {"ImpuestoRet", false}, {"MontoRet", true}, {"TipoPagoRet", true}});
  });
}

void Complement(TOriginalStringWriter& w, const TXMLNode& complement) {
  if (IsElement(complement, dividendos::kNamespace, "Dividendos")) {
    Fields(w, complement, {{"Version", true}});
    ForEachChild(complement, dividendos::kNamespace, "DividOUtil", [&](const TXMLNode& divid) {
      Fields(w, divid,
             {{"CveTipDivOUtil", true}, {"MontISRAcredRetMexico", true}, {"MontISRAcredRetExtranjero", true},
              {"MontRetExtDivExt", false}, {"TipoSocDistrDiv", true}, {"MontISRAcredNal", false},
              {"MontDivAcumNal", false}, {"MontDivAcumExt", false}});
    });
    ForEachChild(complement, dividendos::kNamespace, "Remanente",
                 [&](const TXMLNode& remanente) { Fields(w, remanente, {{"ProporcionRem", false}}); });
  } else if (IsElement(complement, intereses::kNamespace, "Intereses")) {
    Fields(w, complement,
           {{"Version", true}, {"SistFinanciero", true}, {"RetiroAORESRetInt", true}, {"OperFinancDerivad", true},
            {"MontIntNominal", true}, {"MontIntReal", true}, {"Perdida", true}});
  } else if (IsElement(complement, planesderetiro11::kNamespace, "Planesderetiro")) {
    Fields(w, complement,
           {{"Version", true}, {"SistemaFinanc", true}, {"MontTotAportAnioInmAnterior", false},
            {"MontIntRealesDevengAniooInmAnt", true}, {"HuboRetirosAnioInmAntPer", true},
            {"MontTotRetiradoAnioInmAntPer", false}, {"MontTotExentRetiradoAnioInmAnt", false},
            {"MontTotExedenteAnioInmAnt", false}, {"HuboRetirosAnioInmAnt", true},
            {"MontTotRetiradoAnioInmAnt", false}, {"NumReferencia", false}});
    ForEachChild(complement, planesderetiro11::kNamespace, "AportacionesODepositos", [&](const TXMLNode& deposit) {
      Fields(w, deposit, {{"TipoAportacionODeposito", true}, {"MontAportODep", true}, {"RFCFiduciaria", false}});
    });
  }
}

}  // namespace

std::string CadenaRetencion20(std::string_view XmlText) {
  if (LowerCase(XmlText).find("version=\"2.0\"") == std::string::npos)
    return std::string(kCadenaError) + " al generar la cadena version";
  try {
    TXMLDocument document;
    document.LoadFromXML(XmlText);
    const TXMLNode root = retenciones20::GetRetenciones20(document);
    const std::string ns = retenciones20::kNamespace;
    TOriginalStringWriter w;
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
    ForEachChild(root, ns, "Complemento", [&](const TXMLNode& complemento) {
      ForEachChildElement(complemento, [&](const TXMLNode& complement) { Complement(w, complement); });
    });
    w.Append("||");
    return w.Take();
  } catch (const std::exception& error) {
    return std::string(kCadenaError) + " al generar la cadena " + error.what() + " ErrorDebugBrulon:0";
  }
}

}  // namespace brulon
