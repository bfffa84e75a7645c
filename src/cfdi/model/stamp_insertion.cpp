#include "cfdi/model/stamp_insertion.h"

#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "cfdi/bindings/retenciones10_binding.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/bindings/tfd10_binding.h"
#include "cfdi/bindings/tfd11_binding.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {

namespace {

constexpr const char* kComplementoPlaceholder = "*complemento*";
constexpr const char* kTimbrePlaceholder = "*timbreFiscalDigital*";

// The "Complemento" of `root`: the stored one, or a new one placed before an
// "Addenda" (the schemas put the Addenda last), else appended.
template <class Root>
TXMLNode ComplementoOf(const Root& root) {
  TXMLNodeList children = root.ChildNodes();
  if (!children.FindNode("Complemento")) {
    if (TXMLNode addenda = children.FindNode("Addenda")) {
      for (int i = 0; i < children.Count(); ++i)
        if (children[i] == addenda) {
          root.AddChild("Complemento", i);
          break;
        }
    }
  }
  return root.Get_Complemento();
}

// `root_xml` with the placeholder replaced by the stamp.
std::string Splice(std::string root_xml, const std::string& placeholder, const std::string& stamp,
                   const char* document) {
  const size_t at = root_xml.find(placeholder);
  if (at == std::string::npos || stamp.empty())
    throw EStampInsertError(std::string("The stamp could not be placed in the ") + document);
  root_xml.replace(at, placeholder.size(), stamp);
  return root_xml;
}

template <class Stamp>
void DeclareStamp(const Stamp& stamp, const char* schema_location) {
  stamp.DeclareNamespace("tfd", tfd11::kNamespace);
  stamp.SetAttribute("xsi:schemaLocation", std::string(tfd11::kNamespace) + " " + schema_location);
}

// The builder adds its placeholder as the first child of "Complemento"; the
// placeholder is searched as the document writes it, whatever prefix the
// document uses (or none).
template <class Root>
std::string StampRoot(const Root& root, const TPACRespuestaTimbrado& answer,
                      std::string (*build)(const TPACRespuestaTimbrado&, const TXMLNode&),
                      const char* document) {
  TXMLNode complemento = ComplementoOf(root);
  const std::string stamp = build(answer, complemento);
  // As the root's text writes it: its own text would declare what it inherits.
  const std::string placeholder = "<" + complemento.ChildNodes()[0].NodeName() + "/>";
  return Splice(root.XML(), placeholder, stamp, document);
}

}  // namespace

std::string CreaTimbre11(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento) {
  if (!answer.TieneTimbre) return {};
  tfd11::TXMLTimbreFiscalDigital stamp = tfd11::NewTimbreFiscalDigital11();
  DeclareStamp(stamp, tfd11::kSchemaLocation);
  // The builder writes a stamp 1.1 whatever version the answer names.
  stamp.Set_Version("1.1");
  stamp.Set_UUID(answer.UUID);
  stamp.Set_FechaTimbrado(answer.FechaTimbrado);
  stamp.Set_RfcProvCertif(answer.RfcProvCertif);
  if (!answer.Leyenda.empty()) stamp.Set_Leyenda(answer.Leyenda);
  stamp.Set_SelloCFD(answer.selloCFD);
  stamp.Set_NoCertificadoSAT(answer.noCertificadoSAT);
  stamp.Set_SelloSAT(answer.selloSAT);
  complemento.AddChild(kComplementoPlaceholder, 0);
  return stamp.XML();
}

std::string CreaTimbre10(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento) {
  if (!answer.TieneTimbre) return {};
  tfd10::TXMLTimbreFiscalDigital stamp = tfd10::NewTimbreFiscalDigital10();
  DeclareStamp(stamp, tfd10::kSchemaLocation);
  stamp.Set_FechaTimbrado(answer.FechaTimbrado);
  stamp.Set_UUID(answer.UUID);
  stamp.Set_noCertificadoSAT(answer.noCertificadoSAT);
  stamp.Set_selloCFD(answer.selloCFD);
  stamp.Set_selloSAT(answer.selloSAT);
  stamp.Set_version("1.0");
  complemento.AddChild(kTimbrePlaceholder, 0);
  return stamp.XML();
}

std::string InsertaTimbreCfdi(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  std::string tag = XmlTextBetween("<cfdi:Comprobante", ">", xml);
  // A Comprobante in the default namespace is stamped as well.
  if (tag.empty()) tag = XmlTextBetween("<Comprobante", ">", xml);
  const std::string version = XmlAttrValue("version", tag);
  if (version != "3.3" && version != "4.0")
    throw EStampInsertError("The text is no CFDI 3.3 or 4.0 (version \"" + version +
                            "\"): the stamp was not inserted");
  TXMLDocument document;
  document.LoadFromXML(xml);
  if (version == "3.3")
    return StampRoot(cfdv33::GetComprobante33(document), answer, CreaTimbre11,
                     "CFDI 3.3");
  return StampRoot(cfdv40::GetComprobante40(document), answer, CreaTimbre11,
                   "CFDI 4.0");
}

std::string InsertaTimbreRetenciones10(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  TXMLDocument document;
  document.LoadFromXML(xml);
  return StampRoot(retenciones10::GetRetenciones(document), answer, CreaTimbre10,
                   "retention receipt 1.0");
}

std::string InsertaTimbreRetenciones20(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  TXMLDocument document;
  document.LoadFromXML(xml);
  return StampRoot(retenciones20::GetRetenciones20(document), answer, CreaTimbre10,
                   "retention receipt 2.0");
}

}  // namespace brulon
