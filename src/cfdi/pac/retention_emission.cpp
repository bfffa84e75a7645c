/*
 * Turns a request's INI text into a sealed retention receipt and hands it to the PAC dispatcher,
 * or passes on a cancellation. The XML is completed by text replacement in a fixed order:
 * complements, certificate, then the seal computed over the original string of that text. Errors
 * met on the way stay in the XML or in the seal text and are judged once, just before sending.
 */
#include "cfdi/pac/retention_emission.h"

#include "cfdi/model/pac_exchange.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/retention_complements.h"
#include "cfdi/pac/retention_ini_xml.h"
#include "cfdi/seal/rsa_seal.h"
#include "cfdi/strings/original_string_retention20.h"

namespace brulon {

void EmiteRetencion(TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado) {
  std::string xml = RetencionIni2Xml(APacSolicitud.IniText);
  xml = RetencionInsertComplementos(xml, APacSolicitud.IniText);
  ReplaceAllText(xml, kNoCertificadoPlaceholder, APacSolicitud.CertificadoPublicoNumero);
  ReplaceAllText(xml, kCertificadoPlaceholder, APacSolicitud.CertificadoPublico);
  // Taken after the certificate is in place and before the seal is, since the seal signs this
  // string.
  const std::string cadena = CadenaRetencion20(xml);
  APacSolicitud.SetCadenaOriginal(cadena);
  const std::string seal = GeneraSelloRsa(APacSolicitud.CertificadoPublico, APacSolicitud.LlavePrivadaXml, cadena,
                                          "SHA-256", false);
  ReplaceAllText(xml, kSelloPlaceholder, seal);
  // A seal that failed for any reason (expired certificate, a key that does
  // not import, no signature) would only be refused by the PAC.
  const bool sealed = !seal.starts_with("Error") && seal.find(' ') == std::string::npos;
  if (xml.find(kIniValueError) != std::string::npos || !sealed) {
    APACRespuestaTimbrado.Codigo = "ErrorDatos";
    APACRespuestaTimbrado.Mensaje = sealed ? "Error de datos en el XML" : "Error de datos en el XML: " + seal;
    APACRespuestaTimbrado.CfdiXml = xml;
    APACRespuestaTimbrado.TieneTimbre = false;
    return;
  }
  // A CfdiXml already present in the request is kept.
  if (APacSolicitud.CfdiXml.empty()) APacSolicitud.CfdiXml = xml;
  MultiPACEngine().SolicitaTimbradoRetencionPago(APacSolicitud, APACRespuestaTimbrado);
}

void CancelaRetencionEmitida(const TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado) {
  if (APacSolicitud.CfdiXml.empty()) return;
  MultiPACEngine().SolicitaCancelacionRetencionPago(APacSolicitud, APACRespuestaTimbrado);
}

}  // namespace brulon
