// Complements of the retention receipt 2.0 from the retention INI.
#include "cfdi/pac/retention_complements.h"

#include "base/ini_files.h"
#include "base/strings.h"
#include "cfdi/bindings/dividendos_binding.h"
#include "cfdi/bindings/intereses_binding.h"
#include "cfdi/bindings/planesderetiro11_binding.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/model/ini_value_converter.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {
namespace {

// Name of a temporary child that marks where a complement's text goes. A "*" is not allowed in an
// XML name, so the mark must be replaced before the receipt is parsed again.
constexpr std::string_view kPlaceholderTag = "*complementoRetenciones*";

std::string Read(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  return ini.ReadString(section, key, "");
}
// An error mark returned here travels inside the XML; EmiteRetencion searches the finished receipt
// for it and then sends nothing.
std::string Required(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  return IniValueOrError(Read(ini, section, key)).AsText();
}
// Writes `key` of `section` as attribute `key` of `element`: required, or
// only when set.
void Put(const TXMLNode& element, const TMemIniFile& ini, std::string_view section, const char* key, bool required) {
  const std::string value = required ? Required(ini, section, key) : Read(ini, section, key);
  // A required attribute is written whatever its value, so that an error mark reaches the receipt;
  // an empty optional one leaves no attribute behind.
  if (required || !value.empty()) element.SetAttribute(key, value);
}
// An amount of the interest complement; the error mark when it does not
// convert, so that no stand-in amount is sealed.
std::string Amount(const TMemIniFile& ini, std::string_view key) {
  // The converter is new for this call, so its final status speaks of this one amount and can be
  // compared with "OK" directly.
  TZRKAddDato converter;
  const Value value = converter.AddValues(Read(ini, "Intereses", key), key, AddReq, AddTDecimal);
  return converter.GetLastStatus() == "OK" ? value.AsText() : std::string(kIniValueError);
}

// Extends the list of namespace and location pairs that RetencionIni2Xml started on the root: "A
// a" with the pair "B b" becomes "A a B b".
void AppendSchemaLocation(const TXMLNode& root, std::string_view pair) {
  root.SetAttribute("xsi:schemaLocation", root.AttributeText("xsi:schemaLocation") + " " + std::string(pair));
}

bool AnySet(const TMemIniFile& ini, std::string_view section, std::initializer_list<const char*> keys) {
  // Joining first and trimming once makes values of blanks alone count as unset: "" and " " give
  // false, while a single "0" gives true.
  std::string joined;
  for (const char* key : keys) joined += Read(ini, section, key);
  return !Trim(joined).empty();
}

int32_t Flags(const TMemIniFile& ini) {
  // The flags are separate bits, so their sum also serves as a mask: dividends and retirement plan
  // give 2 + 8 = 10.
  int32_t flags = 0;
  if (!Read(ini, "Dividendos", "Version").empty()) flags += kRetentionDividendos;
  // Interest is recognised by its data, not by Version as the other two are. A section with
  // amounts but no Version therefore still gets its complement, and FillIntereses treats the
  // absent Version as a required value.
  if (AnySet(ini, "Intereses",
             {"SistFinanciero", "RetiroAORESRetInt", "OperFinancDerivad", "MontIntNominal", "MontIntReal", "Perdida"}))
    flags += kRetentionIntereses;
  if (!Read(ini, "Planesderetiro", "Version").empty()) flags += kRetentionPlanesderetiro;
  return flags;
}

using TFiller = std::string (*)(const TMemIniFile&, const TXMLNode&);

}  // namespace

int32_t RetencionComplementosFlags(std::string_view IniText) {
  TMemIniFile ini;
  MemIniSetText(ini, IniText);
  return Flags(ini);
}

// Runs one pass per complement present. A pass parses the receipt, puts a placeholder in
// Complemento, lets the filler adjust the root, serialises the root and swaps the placeholder for
// the complement's text.
std::string RetencionInsertComplementos(std::string_view XmlText, std::string_view IniText) {
  std::string result(XmlText);
  TMemIniFile ini;
  MemIniSetText(ini, IniText);
  const int32_t flags = Flags(ini);
  // Without complements the receipt goes back exactly as it came, not reparsed or serialised
  // again.
  if (flags == 0) return result;
  const std::pair<int32_t, TFiller> fillers[] = {
      {kRetentionDividendos, FillDividendos},
      {kRetentionIntereses, FillIntereses},
      {kRetentionPlanesderetiro, FillPlanesderetiro},
  };
  for (const auto& [flag, fill] : fillers) {
    if ((flags & flag) == 0) continue;
    // The document is loaded anew in each pass because the previous complement was inserted into
    // the text, not into the earlier tree.
    TXMLDocument document;
    document.LoadFromXML(result);
    const retenciones20::TXMLRetenciones root = retenciones20::GetRetenciones20(document);
    const TXMLNode complemento = root.Get_Complemento();
    const std::string prefix = root.Prefix();
    const std::string tag = prefix.empty() ? std::string(kPlaceholderTag) : prefix + ":" + std::string(kPlaceholderTag);
    complemento.AddChild(tag, 0);
    // The filler must run before the root is serialised: it declares the complement's prefix and
    // schema location on that root, and later changes would miss the result.
    const std::string complement = fill(ini, root);
    result = root.XML();
    ReplaceAllText(result, "<" + tag + "/>", complement);
  }
  return result;
}

std::string FillDividendos(const TMemIniFile& Ini, const TXMLNode& Root) {
  const dividendos::TXMLDividendos dividendos = dividendos::NewDividendos();
  AppendSchemaLocation(Root, std::string(dividendos::kNamespace) + " " + dividendos::kSchemaLocation);
  Root.DeclareNamespace(dividendos::kPrefix, dividendos::kNamespace);
  dividendos.Set_Version(Required(Ini, "Dividendos", "Version"));
  // These four keys are the required attributes of DividOUtil. One of them set creates the element
  // and makes the other three mandatory; an optional amount alone, such as MontDivAcumNal, creates
  // nothing.
  if (AnySet(Ini, "DividOUtil",
             {"CveTipDivOUtil", "MontISRAcredRetMexico", "MontISRAcredRetExtranjero", "TipoSocDistrDiv"})) {
    const TXMLNode divid = dividendos.AddChild(std::string(dividendos::kPrefix) + ":DividOUtil");
    // Just the first entry spells out std::pair: the element type of the list is deduced from it,
    // and the bare braces after it convert to that type.
    for (auto [key, required] : {std::pair{"CveTipDivOUtil", true}, {"MontISRAcredRetMexico", true},
                                 {"MontISRAcredRetExtranjero", true}, {"MontRetExtDivExt", false},
                                 {"TipoSocDistrDiv", true}, {"MontISRAcredNal", false}, {"MontDivAcumNal", false},
                                 {"MontDivAcumExt", false}})
      Put(divid, Ini, "DividOUtil", key, required);
  }
  if (!Trim(Read(Ini, "Remanente", "ProporcionRem")).empty())
    Put(dividendos.AddChild(std::string(dividendos::kPrefix) + ":Remanente"), Ini, "Remanente", "ProporcionRem", true);
  return dividendos.XML();
}

std::string FillIntereses(const TMemIniFile& Ini, const TXMLNode& Root) {
  const intereses::TXMLIntereses intereses = intereses::NewIntereses();
  // The closing blank adds to the one AppendSchemaLocation puts before the next pair. The
  // attribute is a list separated by white space, so two blanks still divide it correctly.
  AppendSchemaLocation(Root, std::string(intereses::kNamespace) + " " + intereses::kSchemaLocation + " ");
  Root.DeclareNamespace(intereses::kPrefix, intereses::kNamespace);
  for (const char* key : {"Version", "SistFinanciero", "RetiroAORESRetInt", "OperFinancDerivad"})
    Put(intereses, Ini, "Intereses", key, true);
  // These amounts go through the converter, unlike those of the other two complements, which are
  // copied as the INI gives them.
  for (const char* key : {"MontIntNominal", "MontIntReal", "Perdida"}) intereses.SetAttribute(key, Amount(Ini, key));
  return intereses.XML();
}

std::string FillPlanesderetiro(const TMemIniFile& Ini, const TXMLNode& Root) {
  const planesderetiro11::TXMLPlanesderetiro plan = planesderetiro11::NewPlanesderetiro();
  Root.DeclareNamespace(planesderetiro11::kPrefix, planesderetiro11::kNamespace);
  AppendSchemaLocation(Root, std::string(planesderetiro11::kNamespace) + " " + planesderetiro11::kSchemaLocation);
  for (auto [key, required] :
       {std::pair{"Version", true}, {"SistemaFinanc", true}, {"MontTotAportAnioInmAnterior", false},
        {"MontIntRealesDevengAniooInmAnt", true}, {"HuboRetirosAnioInmAntPer", true},
        {"MontTotRetiradoAnioInmAntPer", false}, {"MontTotExentRetiradoAnioInmAnt", false},
        {"MontTotExedenteAnioInmAnt", false}, {"HuboRetirosAnioInmAnt", true}, {"MontTotRetiradoAnioInmAnt", false},
        {"NumReferencia", false}})
    Put(plan, Ini, "Planesderetiro", key, required);
  // Deposits are numbered from 1 without gaps: with sections 1 and 3 present, reading stops at 2
  // and section 3 is not used.
  for (int n = 1;; ++n) {
    const std::string section = "Planesderetiro_Concepto" + std::to_string(n);
    if (Read(Ini, section, "TipoAportacionODeposito").empty()) break;
    const TXMLNode deposit = plan.AddChild(std::string(planesderetiro11::kPrefix) + ":AportacionesODepositos");
    Put(deposit, Ini, section, "TipoAportacionODeposito", true);
    Put(deposit, Ini, section, "MontAportODep", true);
    Put(deposit, Ini, section, "RFCFiduciaria", false);
  }
  return plan.XML();
}

}  // namespace brulon
