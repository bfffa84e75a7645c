/*
 * Sends a CFDI for stamping and, when a stamp comes back, inserts it into the XML that was sent.
 * The document goes out in Base64 and the result returns in Base64, so the answer is decoded
 * before it is searched for a stamp or an error. The last request and response are kept in the
 * engine object, which is why the free function at the end makes a new one for each call.
 */
#include "cfdi/pac/pac_certifica_engine.h"

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_routes.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/soap_transport.h"

namespace brulon {

namespace {

// Both modes call this same operation; only the endpoint differs.
constexpr std::string_view kEnvelope =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:mot=\"*MyNamespace*\">"
    "<soap:Header/><soap:Body><mot:getCFDiTxtTest><!--Optional:--><mot:psUsuario>*MyUsr*</mot:psUsuario>"
    "<!--Optional:--><mot:psPassword>*MyPass*</mot:psPassword><!--Optional:--><mot:psXML>*MyXML*</mot:psXML>"
    "</mot:getCFDiTxtTest></soap:Body></soap:Envelope>";

// Escapes the namespace itself but expects user and password already escaped. The document goes in
// last, so the earlier replacements need not scan it, and Base64 has no "*" that could form a
// placeholder.
std::string FillEnvelope(const std::string& service_namespace, std::string_view user, std::string_view password,
                         const std::string& xml_base64) {
  std::string envelope(kEnvelope);
  ReplaceAllText(envelope, "*MyNamespace*", XmlEscapeAttribute(service_namespace));
  ReplaceAllText(envelope, "*MyUsr*", user);
  ReplaceAllText(envelope, "*MyPass*", password);
  ReplaceAllText(envelope, "*MyXML*", xml_base64);
  return envelope;
}

}  // namespace

// The closing "|" is added even when no error is found, so a bare "|" tells Solicita that the
// answer named none. An error <Error codigo="5"/> gives codigo='5'|.
std::string TPacCertificaCfdiEngine::MensajeError(std::string_view response) {
  std::string decoded =
      Base64ToString(XmlTextBetween("<getCFDiTxtTestResult>", "</getCFDiTxtTestResult>", response));
  std::string text = XmlTextBetween("<Error ", "/>", decoded);
  ReplaceAllText(text, "\r\n", " ");
  ReplaceAllText(text, "\t", " ");
  ReplaceAllText(text, "\"", "'");
  return text + "|";
}

void TPacCertificaCfdiEngine::Solicita(bool production, const TSolicitudCrearCfdi& request,
                                       TPACRespuestaTimbrado& answer) {
  // Set before anything can throw, so a failed connection does not leave an earlier stamp flag in
  // the caller's answer.
  answer.TieneTimbre = false;
  FPacResponse.clear();
  TPacEndpoint endpoint;
  std::string user, password, service_namespace;
  try {
    endpoint = PacEndpoint(environment_, kCertificaSection, production, ModeKey(production, "Url"), "");
    user = environment_.Require(kCertificaSection, "User");
    password = environment_.Require(kCertificaSection, "Password");
    service_namespace = environment_.Require(kCertificaSection, "Namespace");
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return;
  }
  const std::string xml_base64 = StringToBase64(request.CfdiXml);
  answer.PACUrl = endpoint.url;
  const std::string envelope = FillEnvelope(service_namespace, XmlEscapeText(user), XmlEscapeText(password), xml_base64);
  THttpResponse response = PostToEndpoint(endpoint, {{"Content-Type", "text/xml"}}, envelope);
  FPacRequest = MaskSecrets(FillEnvelope(service_namespace, kMask, kMask, xml_base64), {password});
  // The body of any other status is replaced by this line, so the searches below find neither
  // stamp nor error in it.
  FPacResponse = response.status == 200 ? response.body : "HTTP Response Code=" + std::to_string(response.status);

  const std::string decoded = XmlUnescapeText(
      Base64ToString(XmlTextBetween("<getCFDiTxtTestResult>", "</", FPacResponse)));
  const std::string stamp =
      decoded.find("UUID=") != std::string::npos ? XmlTextBetween("<tfd:TimbreFiscalDigital", ">", decoded) : "";
  // PlaceStampInRequest comes last because it needs the stamp's fields and may turn this success
  // into a 999 failure when the stamp cannot be inserted. PACResponse keeps only the stamp's
  // attributes.
  if (!Trim(stamp).empty()) {
    answer.Codigo = "OK";
    answer.TieneTimbre = true;
    answer.Mensaje = "CFDI Timbrado Correctamente";
    FillStampFromTfd(stamp, answer);
    answer.PACRequest = FPacRequest;
    answer.PACResponse = stamp;
    PlaceStampInRequest(request.CfdiXml, answer);
    return;
  }
  // With no error named, a 503 becomes a retryable connection error, while a 404 keeps the bare
  // "|" as its message.
  answer.Codigo = "999";
  answer.Mensaje = MensajeError(FPacResponse);
  ClearStampAndXml(answer);
  // Neither a stamp nor the PAC's error: nothing says whether it stamped.
  if (answer.Mensaje == "|" && (response.status == 200 || AnswerSaysNothing(response.status, response.body)))
    AnswerUnread(answer, AnswerExcerpt(endpoint.url, response.status, MaskSecrets(response.body, {password})));
  answer.PACRequest = FPacRequest;
  answer.PACResponse = MaskSecrets(FPacResponse, {password});
}

void CertificaSolicita(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                       TPACRespuestaTimbrado& answer) {
  TPacCertificaCfdiEngine(environment).Solicita(production, request, answer);
}

}  // namespace brulon
