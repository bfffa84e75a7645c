#include "cfdi/model/cfdi_documents.h"

#include <exception>

#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {

namespace {

// Line breaks and tabs, also in their encoded forms, become one blank each,
// so that attribute values read back on a single line.
std::string NormalizeXmlText(std::string_view xml) {
  std::string text(xml);
  for (const char* from : {"\r", "\n", "\t", "&#x9;", "&#xA;", "&#xa;", "&#xD;", "&#xd;"})
    ReplaceAllText(text, from, " ");
  return text;
}

// Old 3.2 texts written without the prefix: the invoice's own elements get
// "cfdi:" so that the 3.x binding reads them as stored.
std::string NormalizeXmlText32(std::string_view xml) {
  std::string text = NormalizeXmlText(xml);
  if (text.find("cfdi:Comprobante") != std::string::npos || text.find("<Comprobante") == std::string::npos ||
      text.find("</Comprobante") == std::string::npos)
    return text;
  for (const char* element :
       {"Comprobante", "Emisor", "Receptor", "DomicilioFiscal", "Domicilio", "Conceptos", "Concepto",
        "Impuestos", "Retenciones", "Retencion", "Traslados", "Traslado", "Complemento"}) {
    ReplaceAllText(text, std::string("<") + element, std::string("<cfdi:") + element);
    ReplaceAllText(text, std::string("</") + element + ">", std::string("</cfdi:") + element + ">");
  }
  return text;
}

// The UUID of the stamp as the Comprobante writes it; "" without a tfd stamp.
std::string StampUUID(const TXMLNode& comprobante) {
  const std::string xml = comprobante.XML();
  return XmlAttrValueOrEmpty("UUID", XmlTextBetween("<tfd:TimbreFiscalDigital", ">", xml));
}

// The version as the parsed document element holds it, however its text
// quotes or spaces the attribute.
std::string VersionOf(const TXMLDocument& document) {
  const TXMLNode root = document.DocumentElement();
  return root.GetAttribute("Version").value_or(root.GetAttribute("version").value_or(std::string(kXmlNotFound)));
}

}  // namespace

// ---- TCfdi32 --------------------------------------------------------------------

TCfdi32::TCfdi32() : CFDPriv(cfdv22_32::NewComprobante()) {}

bool TCfdi32::LoadFromString(std::string_view XMLString) {
  if (XMLString.empty()) {
    CFDPriv = cfdv22_32::NewComprobante();
    return false;
  }
  const std::string version = CfdiXmlVersion(XMLString);
  const std::string text = version == "3.2" || version == "3.3" ? NormalizeXmlText32(XMLString)
                                                                : std::string(XMLString);
  if (version == kXmlNotFound) {
    CFDPriv = cfdv22_32::NewComprobante();
    return false;
  }
  try {
    TXMLDocument document;
    document.LoadFromXML(text);
    bool loaded = true;
    if (version == "2.0" || version == "2.2") CFDPriv = cfdv22_32::GetComprobante(document);
    else if (version == "3.0" || version == "3.2") CFDPriv = cfdv22_32::GetComprobante32(document);
    else {
      CFDPriv = cfdv22_32::NewComprobante();
      loaded = false;
    }
    UUID = StampUUID(CFDPriv);
    return loaded;
  } catch (const std::exception&) {
    CFDPriv = cfdv22_32::NewComprobante();
    return false;
  }
}

// ---- TCfdi33 / TCfdi40 ------------------------------------------------------------

TCfdi33::TCfdi33() : CFDPriv(cfdv33::NewComprobante33()) {}

bool TCfdi33::LoadFromString(std::string_view XMLString) {
  if (XMLString.empty()) {
    CFDPriv = cfdv33::NewComprobante33();
    return false;
  }
  const std::string text = NormalizeXmlText(XMLString);
  UUID.clear();
  try {
    TXMLDocument document;
    document.LoadFromXML(text);
    const bool loaded = VersionOf(document) == "3.3";
    CFDPriv = loaded ? cfdv33::GetComprobante33(document) : cfdv33::NewComprobante33();
    UUID = StampUUID(CFDPriv);
    return loaded;
  } catch (const std::exception&) {
    CFDPriv = cfdv33::NewComprobante33();
    UUID.clear();
    return false;
  }
}

TCfdi40::TCfdi40() : GMyXMLDoc(NewXMLDocument()), CFDPriv(cfdv40::NewComprobante40()) {}

bool TCfdi40::LoadFromString(std::string_view AXMLString) {
  if (AXMLString.empty()) {
    CFDPriv = cfdv40::NewComprobante40();
    return false;
  }
  const std::string text = NormalizeXmlText(AXMLString);
  UUID.clear();
  try {
    GMyXMLDoc.LoadFromXML(text);
    const bool loaded = VersionOf(GMyXMLDoc) == "4.0";
    CFDPriv = loaded ? cfdv40::GetComprobante40(GMyXMLDoc) : cfdv40::NewComprobante40();
    UUID = StampUUID(CFDPriv);
    return loaded;
  } catch (const std::exception&) {
    CFDPriv = cfdv40::NewComprobante40();
    UUID.clear();
    return false;
  }
}

}  // namespace brulon
