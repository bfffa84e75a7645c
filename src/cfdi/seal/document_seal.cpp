/*
 * Checks the emitter's seal and the SAT stamp's seal of a document, each over its own original
 * string. The overloads choose the original string and hash by document type, then share one
 * helper per kind of seal. Both helpers return the original string beside the verification result,
 * so a caller can show what was checked.
 */
#include "cfdi/seal/document_seal.h"

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/strings/original_string_cfdi.h"
#include "cfdi/strings/original_string_tfd.h"

namespace brulon {
namespace {

TDocumentSealCheck CheckIssuerSeal(const TXMLNode& comprobante, std::string cadena, TSealHash hash,
                                   const char* certificado, const char* sello) {
  TDocumentSealCheck check;
  check.verification = VerifySeal(comprobante.GetAttribute(certificado).value_or(""),
                                  comprobante.GetAttribute(sello).value_or(""), cadena, hash);
  // Moved only after VerifySeal has read it; moving earlier would have the seal checked against a
  // moved-from string.
  check.cadena = std::move(cadena);
  return check;
}

// Does not compare `pac` with the certificate number in the stamp; the caller must have matched
// them.
TDocumentSealCheck CheckStampSeal(const TXMLNode& comprobante, std::string cadena, TSealHash hash,
                                  const TX509Certificate& pac) {
  TXMLNode complemento = comprobante.ChildNodes().FindNode("Complemento");
  std::string sello_sat = complemento ? ReadStampValues(complemento).selloSAT : std::string(kXmlNotFound);
  TDocumentSealCheck check;
  // The not-found marker is ordinary text, so it is turned into an empty seal before it can be
  // taken for a signature.
  check.verification = VerifySeal(pac, sello_sat == kXmlNotFound ? "" : sello_sat, cadena, hash);
  check.cadena = std::move(cadena);
  return check;
}

}  // namespace

// Cuts out the stamp's opening tag first, so that attributes of other elements are not picked up.
// The values fill TStampValues by position and must follow its member order.
TStampValues ReadStampValues(const TXMLNode& node) {
  const std::string tag = XmlTextBetween("<tfd:TimbreFiscalDigital", ">", node.XML());
  return {XmlAttrValue("selloCFD", tag), XmlAttrValue("noCertificadoSAT", tag), XmlAttrValue("selloSAT", tag),
          XmlAttrValue("RfcProvCertif", tag)};
}

TDocumentSealCheck ValidaSelloCfdi(const cfdv33::TXMLComprobante& Comprobante) {
  return CheckIssuerSeal(Comprobante, CadenaCfdi33(Comprobante), TSealHash::kSha256, "Certificado", "Sello");
}

TDocumentSealCheck ValidaSelloCfdi(const cfdv22_32::TXMLComprobante& Comprobante) {
  return CheckIssuerSeal(Comprobante, CadenaCfdi32(Comprobante), TSealHash::kSha1, "certificado", "sello");
}

TDocumentSealCheck ValidaSelloSAT(const cfdv33::TXMLComprobante& Comprobante, const TX509Certificate& pac) {
  return CheckStampSeal(Comprobante, CadenaTFD11(Comprobante), TSealHash::kSha256, pac);
}

TDocumentSealCheck ValidaSelloSAT(const cfdv22_32::TXMLComprobante& Comprobante, const TX509Certificate& pac) {
  return CheckStampSeal(Comprobante, CadenaTFD10(Comprobante), TSealHash::kSha1, pac);
}

}  // namespace brulon
