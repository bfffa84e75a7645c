// Retention receipt 2.0 from the retention INI document.
#include "cfdi/pac/retention_ini_xml.h"

#include "base/ini_files.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/model/ini_value_converter.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {
namespace {

using namespace retenciones20;

constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Every blank and every "-" removed (RFCs).
std::string WithoutBlanksAndDashes(std::string_view text) {
  // Removes the blank and the dash alone: "ABC-010203 XY1" becomes "ABC010203XY1", while a tab
  // would stay.
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '-') out += c;
  return out;
}

// Each pair of blanks becomes one, in one left-to-right pass: three blanks
// become two.
std::string SingleBlanks(std::string_view text) {
  std::string out(text);
  ReplaceAllText(out, "  ", " ");
  return out;
}

// Holds the normalised INI and one converter for the whole receipt. Required and Converted take a
// text already read, not a key, so that a caller can clean the value first and have the cleaned
// text checked.
class TIniReader {
 public:
  explicit TIniReader(std::string_view text) { MemIniSetText(ini_, CadenaNormalize(text)); }

  std::string Text(std::string_view section, std::string_view key) const { return ini_.ReadString(section, key, ""); }
  std::string Required(std::string_view text) const { return IniValueOrError(text).AsText(); }
  // A converted required value, or the error mark when it does not convert:
  // a stand-in date or amount could otherwise be sealed and stamped.
  std::string Converted(std::string_view text, std::string_view key, AddIntStrDat kind, AddOpcReq flag) {
    // The converter is shared by the whole receipt, so its status may stem from an earlier value.
    // A change across this call marks the failure, and one bad amount does not turn later good
    // ones into error marks.
    const std::string before = converter_.GetLastStatus();
    // AddValues takes the flag before the kind, the reverse of this method's own parameters.
    const Value value = converter_.AddValues(text, key, flag, kind);
    if (converter_.GetLastStatus() != before) return std::string(kIniValueError);
    return value.AsText();
  }

 private:
  TMemIniFile ini_;
  TZRKAddDato converter_;
};

// Writes the attribute only when the text is not empty.
template <typename Setter>
void WhenSet(const std::string& text, Setter set) {
  if (!text.empty()) set(text);
}

// Fills one of two alternative branches. A national receiver needs RFC and fiscal address, with
// the name optional; a foreign one needs the name, with the tax registration number optional.
void WriteReceiver(TIniReader& ini, const TXMLRetenciones_Receptor& receptor) {
  receptor.Set_NacionalidadR(ini.Required(ini.Text("Receptor", "NacionalidadR")));
  // Compares the value just written, and exactly: "nacional" or an error mark takes the foreign
  // branch.
  if (receptor.Get_NacionalidadR() == "Nacional") {
    const TXMLRetenciones_Receptor_Nacional nacional = receptor.Get_Nacional();
    // Cleaned before the check, so an RFC of dashes and blanks alone counts as empty.
    nacional.Set_RfcR(ini.Required(WithoutBlanksAndDashes(ini.Text("Receptor", "RfcR"))));
    WhenSet(SingleBlanks(ini.Text("Receptor", "NomDenRazSocR")), [&](const std::string& v) { nacional.Set_NomDenRazSocR(v); });
    WhenSet(ini.Text("Receptor", "CurpR"), [&](const std::string& v) { nacional.Set_CurpR(v); });
    nacional.Set_DomicilioFiscalR(ini.Required(ini.Text("Receptor", "DomicilioFiscalR")));
  } else {
    const TXMLRetenciones_Receptor_Extranjero extranjero = receptor.Get_Extranjero();
    WhenSet(ini.Text("Receptor", "NumRegIdTribR"), [&](const std::string& v) { extranjero.Set_NumRegIdTribR(v); });
    extranjero.Set_NomDenRazSocR(ini.Required(SingleBlanks(ini.Text("Receptor", "NomDenRazSocR"))));
  }
}

// The keys double as attribute names. A failed conversion gives a text that is not empty, so
// WhenSet writes the error mark for an optional amount too instead of dropping it.
void WriteTotals(TIniReader& ini, const TXMLRetenciones_Totales& totales) {
  for (const char* key : {"MontoTotOperacion", "MontoTotGrav", "MontoTotExent", "MontoTotRet"})
    totales.SetAttribute(key, ini.Converted(ini.Text("Totales", key), key, AddTDecimal, AddReq));
  // Optional amounts: an empty one is left out.
  for (const char* key : {"UtilidadBimestral", "ISRCorrespondiente"})
    WhenSet(ini.Converted(ini.Text("Totales", key), key, AddTDecimal, AddOpc),
            [&](const std::string& v) { totales.SetAttribute(key, v); });
  for (int n = 1;; ++n) {
    const std::string section = "ImpRetenidos" + std::to_string(n);
    const std::string base = ini.Text(section, "BaseRet");
    // The first numbered section without BaseRet ends the list. With ImpRetenidos1 and
    // ImpRetenidos3 filled, one tax is written.
    if (base.empty()) break;
    const TXMLRetenciones_Totales_ImpRetenidos tax = totales.Add();
    // BaseRet is copied as read, whereas MontoRet below passes through the converter.
    tax.Set_BaseRet(base);
    WhenSet(ini.Text(section, "ImpuestoRet"), [&](const std::string& v) { tax.Set_ImpuestoRet(v); });
    tax.Set_MontoRet(ini.Converted(ini.Text(section, "MontoRet"), "MontoRet", AddTDecimal, AddReq));
    tax.Set_TipoPagoRet(ini.Required(ini.Text(section, "TipoPagoRet")));
  }
}

}  // namespace

// Builds the tree from the top down and returns its text. Seal and certificate stay as
// placeholders, which EmiteRetencion replaces once the complements are in.
std::string RetencionIni2Xml(std::string_view IniText) {
  TXMLDocument document;
  document.LoadFromXML(kStartingText);
  const TXMLRetenciones root = GetRetenciones20(document);
  root.DeclareNamespace("xsi", kXsiNamespace);
  // Must be set here: the complements later append their own pairs to this attribute.
  root.SetAttribute("xsi:schemaLocation", std::string(kNamespace) + " " + kSchemaLocation);
  root.Set_Version("2.0");

  TIniReader ini(IniText);
  WhenSet(ini.Text("Retenciones", "FolioInt"), [&](const std::string& v) { root.Set_FolioInt(v); });
  // The three placeholders must match the constants in the header character for character, because
  // the emission finds them by plain text search.
  root.Set_Sello(kSelloPlaceholder);
  root.Set_NoCertificado(kNoCertificadoPlaceholder);
  root.Set_Certificado(kCertificadoPlaceholder);
  // A date that does not convert becomes the error mark, which stops the receipt before it is
  // sent.
  root.Set_FechaExp(ini.Converted(ini.Text("Retenciones", "FechaExp"), "FechaExp", AddTDateTime, AddReq));
  root.Set_LugarExpRetenc(ini.Required(ini.Text("Retenciones", "LugarExpRetenc")));
  root.Set_CveRetenc(ini.Required(ini.Text("Retenciones", "CveRetenc")));
  WhenSet(ini.Text("Retenciones", "DescRetenc"), [&](const std::string& v) { root.Set_DescRetenc(v); });
  const std::string relation = ini.Text("Retenciones", "TipoRelacion");
  // TipoRelacion decides whether the related receipt is written; a UUID without it is ignored.
  if (!relation.empty()) {
    const TXMLRetenciones_CfdiRetenRelacionados related = root.Get_CfdiRetenRelacionados();
    related.Set_TipoRelacion(relation);
    related.Set_UUID(ini.Text("Retenciones", "UUID"));
  }

  const TXMLRetenciones_Emisor emisor = root.Get_Emisor();
  emisor.Set_RfcE(ini.Required(WithoutBlanksAndDashes(ini.Text("Emisor", "RfcE"))));
  WhenSet(SingleBlanks(ini.Text("Emisor", "NomDenRazSocE")), [&](const std::string& v) { emisor.Set_NomDenRazSocE(v); });
  emisor.Set_RegimenFiscalE(ini.Required(ini.Text("Emisor", "RegimenFiscalE")));

  // Get_Receptor gives the node that WriteReceiver fills, and the totals below work the same way:
  // the helpers write straight into this tree and return nothing.
  WriteReceiver(ini, root.Get_Receptor());

  const TXMLRetenciones_Periodo periodo = root.Get_Periodo();
  periodo.Set_MesIni(ini.Text("Periodo", "MesIni"));
  periodo.Set_MesFin(ini.Text("Periodo", "MesFin"));
  periodo.Set_Ejercicio(ini.Text("Periodo", "Ejercicio"));

  WriteTotals(ini, root.Get_Totales());
  return root.XML();
}

}  // namespace brulon
