/*
 * Produces fixed answers for stamping and cancellation, without network access. Stamping fills the
 * stamp fields from constants and then hands them to PlaceStampInRequest with the caller's
 * document. Cancellation instead parses its fields out of one sample receipt with the same text
 * helpers used on provider answers. The long texts are function statics, built on first use and
 * shared afterwards, and the free functions at the end adapt the engine to the route signature,
 * ignoring the environment.
 */
#include "cfdi/pac/pac_oru_engine.h"

#include <string>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_support.h"

namespace brulon {

namespace {

// `pattern` repeated and cut to `length` characters.
std::string Repeated(std::string_view pattern, size_t length) {
  // Whole copies are appended until the text is long enough, then the surplus is cut: a
  // 20-character pattern at length 165 grows to 180 and loses 15. The pattern must not be empty,
  // or the loop would not end.
  std::string text;
  while (text.size() < length) text += pattern;
  text.resize(length);
  return text;
}

// A dummy seal of 181 characters: eight asterisks at each end around a
// marker text that says what it is.
std::string DummySeal(std::string_view marker) { return "********" + Repeated(marker, 165) + "********"; }

// Digest and signature are 86 characters plus "==", 88 in all, which is the Base64 length of the
// 64 bytes that a SHA-512 result takes. The texts only have the right shape; nothing is computed
// from the receipt.
std::string BuildSampleReceipt() {
  const std::string digest = Repeated("T3J1RGlnZXN0", 86) + "==";
  const std::string signature = Repeated("T3J1U2lnbmF0dXJl", 86) + "==";
  const std::string modulus = Repeated("T3J1TW9kdWx1cw", 331);
  return "<Solicitud esValido=\"True\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "tipoCancelacion=\"Cancelable sin aceptación\" xmlns=\"\">"
         "<Folios><Folio UUID=\"1FA80C6D-15B2-42DB-9C21-AC4E86E85D04\" Estatus=\"201\"/></Folios>"
         "<Acuse Fecha=\"2020-10-29T04:21:29.9473912\">"
         "<Folio xmlns=\"http://cancelacfd.sat.gob.mx\"><UUID>" +
         std::string(kOruUUID) +
         "</UUID><EstatusUUID>201</EstatusUUID></Folio>"
         "<Signature Id=\"SelloSAT\" xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#hmac-sha512\"/>"
         "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
         "<XPath>not(ancestor-or-self::*[local-name()='Signature'])</XPath></Transform></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/><DigestValue>" +
         digest + "</DigestValue></Reference></SignedInfo><SignatureValue>" + signature +
         "</SignatureValue><KeyInfo><KeyName>00001088888800000093</KeyName><KeyValue><RSAKeyValue><Modulus>" +
         modulus + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue></KeyValue></KeyInfo></Signature></Acuse>"
         "</Solicitud>";
}

}  // namespace

// The view points into a static string, so it stays valid after the call and callers need not copy
// it at once.
std::string_view TPacOruEngine::SampleReceipt() {
  static const std::string receipt = BuildSampleReceipt();
  return receipt;
}

void TPacOruEngine::Solicita(bool, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const {
  // Both markers are 20 characters, so the 165 in the middle hold eight whole markers and the
  // first five characters of a ninth.
  static const std::string cfd_seal = DummySeal("SELLO-CFD-DE-PRUEBA-");
  static const std::string sat_seal = DummySeal("SELLO-SAT-DE-PRUEBA-");
  answer.Codigo = "OK";
  answer.Mensaje = "CFDI Correcto";
  answer.TieneTimbre = true;
  answer.UUID = kOruUUID;
  answer.FechaTimbrado = "2022-05-01T01:01:01";
  answer.selloCFD = cfd_seal;
  answer.noCertificadoSAT = "99999000000999999999";
  answer.selloSAT = sat_seal;
  answer.RfcProvCertif = "ABC123456XYZ";
  // A retention receipt gets the simulator's stamp as well, through the
  // inserter of its version; a document no inserter takes is a failed stamp.
  PlaceStampInRequest(request.CfdiXml, answer);
  // Set after the stamp is placed, so these texts are also there when placing it turned the answer
  // into a failed stamp.
  answer.PACRequest = "Oru Engine Test";
  answer.PACResponse = "Oru Engine Test";
}

void TPacOruEngine::SolicitaCancelacion(bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado& answer) const {
  std::string_view receipt = SampleReceipt();
  answer.Codigo = "777";
  answer.TieneTimbre = true;
  answer.Cancelado = true;
  answer.Mensaje = TagAttribute(receipt, "<Solicitud", "tipoCancelacion");
  // This finds the UUID element, which holds kOruUUID, and not the different UUID attribute of the
  // earlier Folio; the cancelled folio therefore equals the one Solicita hands out.
  answer.UUID = XmlTextBetween("<UUID>", "</UUID>", receipt);
  // The inner call cuts out the attributes of the Acuse start tag, so that Fecha is looked up
  // there and nowhere else in the receipt.
  answer.FechaTimbrado = XmlAttrValue("Fecha", XmlTextBetween("<Acuse", ">", receipt));
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  answer.selloSAT = XmlTextBetween("<SignatureValue>", "</SignatureValue>", receipt);
  answer.CfdiXml = std::string(receipt);
}

}  // namespace brulon

#include "cfdi/pac/pac_engine_routes.h"

namespace brulon {

namespace {
// One instance can serve all callers, since the engine has no fields and its methods are const.
const TPacOruEngine& SharedOruEngine() {
  static const TPacOruEngine engine;
  return engine;
}
}  // namespace

void OruSolicita(const TPacEnvironment&, bool production, const TSolicitudCrearCfdi& request,
                 TPACRespuestaTimbrado& answer) {
  SharedOruEngine().Solicita(production, request, answer);
}

void OruSolicitaCancelacion(const TPacEnvironment&, bool production, const TSolicitudCrearCfdi& request,
                            TPACRespuestaTimbrado& answer) {
  SharedOruEngine().SolicitaCancelacion(production, request, answer);
}

}  // namespace brulon
