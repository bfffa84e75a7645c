#pragma once
// The SAT's cancellation request of a stamped CFDI: the emitter's tax id,
// the date and the UUID to cancel, signed by the emitter with an enveloped
// XML signature (RSA-SHA1, Canonical XML 1.0), for the PAC engine that
// posts it.

#include <string>
#include <string_view>

namespace brulon {

// Section "SATCancelacion" of the settings.
struct TCancelacionSettings {
  // "Namespace": the namespace of the SAT's cancellation schema.
  std::string sat_namespace = "http://cancelacfd.sat.gob.mx";
};
TCancelacionSettings ReadCancelacionSettings(std::string_view ini_text);

struct TCancelacionRequest {
  // The signed request (UTF-8, with its XML declaration); empty on failure.
  std::string xml;
  // "Error: …" when no request could be made: never something to send.
  std::string error;
  // The canonical request body whose SHA-1 is the DigestValue, and the
  // canonical SignedInfo that was signed.
  std::string canonical_body;
  std::string canonical_signed_info;

  bool ok() const { return error.empty() && !xml.empty(); }
};

// CertificadoPublico: the emitter's certificate in Base64. LlavePrivadaXml:
// the emitter's private key, Base64 of its XML form (a PEM or unencrypted
// DER key is read too). CfdiXml: the stamped CFDI, whose "cfdi:Emisor"
// gives RfcEmisor and whose "tfd:TimbreFiscalDigital" gives the UUID (either
// may be absent: a retention receipt has no "cfdi:Emisor"). Fecha is the
// program's clock. A key that does not load, or a CFDI that is no XML, gives
// an error and no request.
TCancelacionRequest GeneraXmlCancelacionSat(std::string_view CertificadoPublico, std::string_view LlavePrivadaXml,
                                            std::string_view CfdiXml,
                                            const TCancelacionSettings& settings = TCancelacionSettings());

}  // namespace brulon
