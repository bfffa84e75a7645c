/*
 * Stamps or cancels one CFDI per call by posting a hand-written SOAP message and searching the
 * answer as text, without an XML parser. Solicita and Cancela take the same path: settings are
 * read first, the message is built once with the real credentials and once with masks for the log,
 * Send posts it, and the answer text decides the outcome. A missing setting ends the call before
 * anything is sent. A failed exchange becomes a retryable answer, not an exception. No call
 * changes the object, so nothing carries over to the next one.
 */
#include "cfdi/pac/dotnet_engine.h"

#include <chrono>
#include <thread>

#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/pac_facelec_engine.h"
#include "cfdi/pac/soap_transport.h"

namespace brulon {

namespace {

constexpr std::chrono::seconds kPauseAfterFailure{2};
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The opening tag is left without its ">", because Solicita still adds the xmlns:tim declaration
// to it while Cancela closes it at once.
constexpr std::string_view kEnvelopeStart =
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"";

// Credentials are held as configured, so whoever puts them in a message must escape them first.
// tim_namespace stays empty for a cancellation.
struct TDotNetMode {
  TPacEndpoint endpoint;
  std::string service_namespace;
  std::string tim_namespace;
  std::string user;
  std::string password;
};

// In production both operations share one address with a fixed path; in test each has a complete
// URL of its own, hence the empty path. The stamping namespace is required only for stamping, so
// its absence does not stop a cancellation. EPacSetting passes to the caller.
TDotNetMode ReadMode(const TPacEnvironment& environment, bool production, bool stamping) {
  TDotNetMode mode;
  if (production)
    mode.endpoint = PacEndpoint(environment, kFacElecSection, true, "ProductionAddress", "/timbrado.asmx");
  else
    mode.endpoint = PacEndpoint(environment, kFacElecSection, false,
                                stamping ? "LegacyTestStampingUrl" : "LegacyTestCancellationUrl", "");
  mode.service_namespace = environment.Require(kFacElecSection, "Namespace");
  if (stamping) mode.tim_namespace = environment.Require(kFacElecSection, "LegacyTimNamespace");
  mode.user = environment.Require(kFacElecSection, ModeKey(production, "User"));
  mode.password = environment.Require(kFacElecSection, ModeKey(production, "Password"));
  return mode;
}

// The message as UTF-8 with a byte-order mark, each line ended by CR LF.
std::string Send(const TDotNetMode& mode, const std::string& message) {
  THttpResponse response = PostToEndpoint(
      mode.endpoint, {{"Content-Type", "text/xml;charset=utf8"}, {"Connection", "Keep-Alive"}},
      std::string(kUtf8Bom) + CapturedLines(message));
  // Any status outside 200 to 299 becomes an exception. Its text ends up in the answer's Mensaje,
  // so the password is masked in the body before the excerpt is made.
  if (response.status < 200 || response.status > 299)
    throw ESoapHttpError(AnswerExcerpt(mode.endpoint.url, response.status, MaskSecrets(response.body, {mode.password})));
  return response.body;
}

// Turns a document carried as escaped text back into tags that can be searched. "&amp;" is left as
// it is, so "&amp;lt;" does not turn into a tag.
std::string Decoded(std::string text) {
  ReplaceAllText(text, "&quot;", "\"");
  ReplaceAllText(text, "&lt;", "<");
  ReplaceAllText(text, "&gt;", ">");
  return text;
}

// The answer starts as a failure, and stays one until a later step overwrites these values.
TPACRespuestaTimbrado NewAnswer() {
  TPACRespuestaTimbrado answer;
  answer.Codigo = "999";
  answer.Mensaje = "Error";
  return answer;
}

// Blocks the calling thread for the pause before answering, which spaces out callers that retry at
// once. CfdiXml is not touched here.
void AnswerConnectionFailure(TPACRespuestaTimbrado& answer, const std::string& received) {
  std::this_thread::sleep_for(kPauseAfterFailure);
  answer.Codigo = "999";
  answer.Mensaje = "Error de Conexion: " + received;
  ClearStampFields(answer);
  answer.PuedeReintentar = true;
}

}  // namespace

// The checks run in order on the same text, and a later match overrides an earlier one: an answer
// holding both 201 and 203 gives 0. Once a fixed message has replaced the text, no later code can
// match, since the message holds no "Estatus=". For 201 the text stays as received.
int TDotNetEngine::EstatusCancelacionDotNet(std::string& text) {
  int status = 0;
  if (text.find("Estatus=\"201\"") != std::string::npos) status = 2;
  if (text.find("Estatus=\"202\"") != std::string::npos) {
    status = 2;
    text = "202 Folio UUID Previamente Cancelado";
  }
  if (text.find("Estatus=\"203") != std::string::npos) {
    status = 0;
    text = "Error 203 Folio UUID no fue encontrado";
  }
  if (text.find("Estatus=\"204") != std::string::npos) {
    status = 0;
    text = "Error 204 Folio UUID no es aplicable para ser cancelado";
  }
  if (text.find("Estatus=\"205\"") != std::string::npos) {
    status = 0;
    text = "Error 205 Folio UUID aun no ha sido enviado al SAT";
  }
  if (status == 0) text = XmlUnescapeText(text);
  // This also runs after a status of 2 and then changes only the text. The 7 skips "<Error" and
  // the character after it. If the text ends right at "<Error", start is one past its size and
  // substr would throw, hence the check. For <Error codigo="5" /> the "/>" is found at 11, and the
  // 10 characters codigo="5" are kept.
  if (size_t at = text.find("<Error"); at != std::string::npos) {
    size_t start = at + 7;
    size_t end = start <= text.size() ? text.substr(start, 999).find("/>") : std::string::npos;
    // The element's attributes, without the blank before "/>".
    text = end == std::string::npos || end < 1 ? std::string() : XmlUnescapeText(text.substr(start, end - 1));
  }
  return status;
}

TPACRespuestaTimbrado TDotNetEngine::Solicita(bool production, const TSolicitudCrearCfdi& request) const {
  TPACRespuestaTimbrado answer = NewAnswer();
  TDotNetMode mode;
  try {
    mode = ReadMode(environment_, production, true);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return answer;
  }
  answer.PACUrl = mode.endpoint.url;
  const std::string document = XmlEscapeText(XmlEnsureUtf8Header(request.CfdiXml));
  // Credentials are parameters so that the logged message can be built with masks in their place.
  // They must arrive already escaped, as they are inserted unchanged.
  auto message_with = [&](std::string_view user, std::string_view password) {
    return std::string(kEnvelopeStart) + " xmlns:tim=\"" + XmlEscapeAttribute(mode.tim_namespace) +
           "\"><soap:Body><obtenerTimbrado xmlns=\"" + XmlEscapeAttribute(mode.service_namespace) +
           "\"><CFDIcliente>" + document + "</CFDIcliente><Usuario>" + std::string(user) + "</Usuario><password>" +
           std::string(password) + "</password></obtenerTimbrado></soap:Body></soap:Envelope>";
  };
  const std::string logged = MaskSecrets(message_with(kMask, kMask), {mode.password});
  std::string response;
  try {
    response = Send(mode, message_with(XmlEscapeText(mode.user), XmlEscapeText(mode.password)));
  } catch (const std::exception& error) {
    AnswerConnectionFailure(answer, error.what());
    answer.CfdiXml.clear();
    // The response is still empty here, because Send threw before it was assigned.
    answer.PACResponse = MaskSecrets(response, {mode.password});
    answer.PACRequest = logged;
    return answer;
  }
  answer.PACResponse = MaskSecrets(response, {mode.password});
  answer.PACRequest = logged;
  // The searches below need real tags and quotes, while the service may return its document
  // escaped inside the SOAP body.
  const std::string decoded = Decoded(response);
  const std::string tfd = XmlTextBetween("<tfd:TimbreFiscalDigital", "/>", decoded);
  // A stamp counts only with a UUID that is not blank. Success leaves Codigo empty and returns the
  // stamp's fields without any XML.
  if (!Trim(XmlAttrValueOrEmpty("uuid", tfd)).empty()) {
    answer.Codigo.clear();
    answer.Mensaje = "OK";
    answer.TieneTimbre = true;
    answer.UUID = XmlAttrValue("uuid", tfd);
    answer.FechaTimbrado = XmlAttrValue("FechaTimbrado", tfd);
    answer.selloCFD = XmlAttrValue("selloCFD", tfd);
    answer.noCertificadoSAT = XmlAttrValue("noCertificadoSAT", tfd);
    answer.selloSAT = XmlAttrValue("selloSAT", tfd);
    answer.CfdiXml.clear();
  } else if (decoded.find("<Error") == std::string::npos) {
    // Neither a stamp nor the PAC's error: nothing says whether it stamped.
    AnswerUnread(answer, AnswerExcerpt(mode.endpoint.url, 200, answer.PACResponse));
  } else {
    // A refusal by the PAC itself: its own code and message are passed on, and PuedeReintentar is
    // not set, unlike in the branch above.
    answer.Codigo = XmlAttrValueOrEmpty("codigo", XmlTextBetween("<Error", "/>", decoded));
    answer.Mensaje = XmlAttrValueOrEmpty("mensaje", XmlTextBetween("<Error ", "/>", decoded));
    ClearStampAndXml(answer);
  }
  return answer;
}

TPACRespuestaTimbrado TDotNetEngine::Cancela(bool production, const TSolicitudCrearCfdi& request) const {
  TPACRespuestaTimbrado answer = NewAnswer();
  TDotNetMode mode;
  try {
    mode = ReadMode(environment_, production, false);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return answer;
  }
  answer.PACUrl = mode.endpoint.url;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Cancelacion rfcEmisor=\"*rfcemisor*\" "
                    "certificado=\"*cert*\" llaveCertificado=\"*llavecert*\" ><Folios><Folio UUID=\"*uuid*\" />"
                    "</Folios></Cancelacion>";
  // The UUID is read from the stamp inside the request's XML, so the CFDI to cancel must be passed
  // already stamped. The leading asterisk keeps "*cert*" from matching inside "*llavecert*".
  ReplaceAllText(xml, "*rfcemisor*", TagAttribute(request.CfdiXml, "<cfdi:Emisor", "rfc"));
  ReplaceAllText(xml, "*uuid*", TagAttribute(request.CfdiXml, "<tfd:TimbreFiscalDigital", "UUID"));
  ReplaceAllText(xml, "*cert*", XmlEscapeAttribute(request.CertificadoPublico));
  ReplaceAllText(xml, "*llavecert*", XmlEscapeAttribute(request.LlavePrivadaXml));
  // The Cancelacion document travels as text, so it is escaped as a whole. An "&" in the
  // certificate is thus escaped twice, once for its attribute and once here.
  auto message_with = [&](std::string_view user, std::string_view password) {
    return std::string(kEnvelopeStart) + "> <soap:Body><cancelarComprobante xmlns=\"" +
           XmlEscapeAttribute(mode.service_namespace) + "\"><xmlCancelacion>" + XmlEscapeText(xml) +
           "</xmlCancelacion><usuario>" + std::string(user) + "</usuario><password>" + std::string(password) +
           "</password></cancelarComprobante></soap:Body></soap:Envelope>";
  };
  std::string response;
  try {
    response = Send(mode, message_with(XmlEscapeText(mode.user), XmlEscapeText(mode.password)));
  } catch (const std::exception& error) {
    AnswerConnectionFailure(answer, error.what());
    return answer;
  }
  answer.PACResponse = MaskSecrets(Decoded(response), {mode.password, request.LlavePrivadaXml});
  answer.PACRequest = MaskSecrets(message_with(kMask, kMask), {mode.password, request.LlavePrivadaXml});
  // A copy, because the status check may rewrite its argument.
  std::string text = response;
  const int status = EstatusCancelacionDotNet(text);
  // Codigo is emptied for both outcomes, so callers tell them apart by TieneTimbre and Mensaje.
  answer.Codigo.clear();
  answer.UUID.clear();
  answer.FechaTimbrado.clear();
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  // Here TieneTimbre means that the cancellation was accepted, and selloSAT carries the text left
  // by the status check, not a seal.
  if (status == 2) {
    answer.Mensaje = "OK";
    answer.TieneTimbre = true;
    answer.selloSAT = text;
  } else {
    answer.Mensaje = text;
    answer.TieneTimbre = false;
    answer.selloSAT.clear();
  }
  return answer;
}

}  // namespace brulon
