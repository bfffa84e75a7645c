/*
 * Stamps, cancels and queries CFDI documents through one PAC's SOAP service.
 * FacElecSolicitaTimbrado and FacElecConsultaComprobanteHttp fill an envelope template and post it
 * themselves, while the methods of TPacFacElecEngine send through CallOperation, which leaves the
 * masked request and reply in FPacRequest and FPacResponse for the method to parse. Operations
 * read the mode's settings first, so a missing one is answered before anything is sent, and then
 * turn the reply into the fields of the answer. The free functions at the end run each operation
 * on an engine of its own, so captured texts do not pass from one to another.
 */
#include "cfdi/pac/pac_facelec_engine.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_routes.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/soap_transport.h"

namespace brulon {

namespace {

constexpr std::string_view kStampingPath = "/timbrado.asmx";
constexpr std::string_view kCancellationPath = "/cancelacion.asmx";
constexpr std::string_view kRetentionCancellationPath = "/timbrado.asmx?op=CancelarComprobanteRetenciones";
// Compared whole and with regard to case, final period included; a status reply with any other
// text falls into the last branch of the query.
constexpr std::string_view kObtained = "S - Comprobante obtenido satisfactoriamente.";

// The namespace stands before *MyXML*, the user and password after it. FacElecSolicitaTimbrado
// cuts the text at *MyXML* and fills the credentials in the second part alone, so this order must
// be kept.
constexpr std::string_view kStampingEnvelope =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tim=\"*MyNamespace*\"><soap:Header/>"
    "<soap:Body><tim:obtenerTimbrado><tim:CFDIcliente>*MyXML*</tim:CFDIcliente><tim:Usuario>*MyUsr*</tim:Usuario>"
    "<tim:password>*MyPass*</tim:password></tim:obtenerTimbrado></soap:Body></soap:Envelope>";
// User and password stay as placeholders in the logged copy and are filled in the posted one.
constexpr std::string_view kStatusEnvelope =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:tim=\"*MyNamespace*\">"
    "<soapenv:Header/><soapenv:Body><tim:ConsultaComprobante><tim:xml>*MyXML*</tim:xml><tim:usuario>*MyUsr*"
    "</tim:usuario><tim:password>*MyPass*</tim:password></tim:ConsultaComprobante></soapenv:Body></soapenv:Envelope>";
// *folioSustitucion* stands for a whole attribute, name included, so that an empty replacement
// leaves a well-formed Folio element.
constexpr std::string_view kCancellationXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Cancelacion llaveCertificado=\"*llaveCertificado*\" "
    "certificado=\"*certificado*\" rfcEmisor=\"*rfcemisor*\"> <Folios><Folio UUID=\"*uuid*\" total=\"*total*\" "
    "rfcReceptor=\"*rfcreceptor*\" motivo=\"*motivo*\" *folioSustitucion*/> </Folios></Cancelacion> ";
// A retention is cancelled without receiver or total; FillTemplate's replacements for those two
// find nothing here and change nothing.
constexpr std::string_view kRetentionCancellationXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Cancelacion rfcEmisor=\"*rfcemisor*\" certificado=\"*certificado*\" "
    "llaveCertificado=\"*llaveCertificado*\"><Folios><Folio UUID=\"*uuid*\" motivo=\"*motivo*\" "
    "*folioSustitucion*/> </Folios></Cancelacion>";
constexpr std::string_view kStatusXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultaCfdi rfcEmisor=\"*rfcemisor*\" rfcReceptor=\"*rfcreceptor*\" "
    "UUID=\"*uuid*\" total=\"*total*\" certificado=\"*certificado*\" llaveCertificado=\"*llaveCertificado*\"/> ";
constexpr std::string_view kRelatedXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultaRelacionado UUID=\"*uuid*\" "
    "llaveCertificado=\"*llaveCertificado*\" certificado=\"*certificado*\" rfcEmisor=\"*rfcemisor*\"/>";

// The settings of one mode; the address is read first, so that a missing
// setting names the mode.
struct TFacElecMode {
  // Each endpoint joins the mode's one address with a path of its own. The last two stay unset
  // after a stamping-only read, so a stamping call must not use them.
  TPacEndpoint stamping;
  TPacEndpoint cancellation;
  TPacEndpoint retention_cancellation;
  std::string service_namespace;
  std::string user;
  std::string password;
};

// A stamping call needs only the stamping address: the other two, from the
// same setting, would only repeat its checks.
TFacElecMode ReadMode(const TPacEnvironment& environment, bool production, bool stamping_only = false) {
  TFacElecMode mode;
  const std::string address_key = ModeKey(production, "Address");
  mode.stamping = PacEndpoint(environment, kFacElecSection, production, address_key, kStampingPath);
  if (!stamping_only) {
    mode.cancellation = PacEndpoint(environment, kFacElecSection, production, address_key, kCancellationPath);
    mode.retention_cancellation =
        PacEndpoint(environment, kFacElecSection, production, address_key, kRetentionCancellationPath);
  }
  // The namespace is one setting for both modes, while user and password have a key per mode, such
  // as "TestUser" and "ProductionUser".
  mode.service_namespace = environment.Require(kFacElecSection, "Namespace");
  mode.user = environment.Require(kFacElecSection, ModeKey(production, "User"));
  mode.password = environment.Require(kFacElecSection, ModeKey(production, "Password"));
  return mode;
}

// The values of the CFDI that the templates carry, as written in its XML.
struct TCfdiValues {
  std::string emitter, receiver, uuid, total, retention_emitter;
};

// The values are not unescaped, because they go back into XML attributes as they are; unescaping
// them here would break a template at an "&amp;". A missing attribute gives an empty text.
TCfdiValues ReadCfdiValues(std::string_view xml) {
  TCfdiValues values;
  // TagAttribute ignores the case of attribute names, so "rfc" also finds "Rfc", and "uuid" below
  // finds "UUID". The markers themselves must match exactly, prefix included.
  values.emitter = TagAttribute(xml, "<cfdi:Emisor", "rfc");
  values.receiver = TagAttribute(xml, "<cfdi:Receptor", "rfc");
  values.uuid = TagAttribute(xml, "<tfd:TimbreFiscalDigital", "uuid");
  values.total = TagAttribute(xml, "<cfdi:Comprobante", "total");
  // A 2.0 receipt names the issuer's tax id RfcE, a 1.0 receipt RFCEmisor.
  bool v20 = TagAttribute(xml, "<retenciones:Retenciones", "Version") == "2.0";
  // The marker begins with the ">" that ends the tag before it, so the issuer is found when its
  // tag follows with nothing between.
  values.retention_emitter = TagAttribute(xml, "><retenciones:Emisor", v20 ? "RfcE" : "RFCEmisor");
  return values;
}

// Fills a request template: the CFDI's values as written in its XML, the
// request's own texts escaped for an attribute. The replacing folio goes
// only with motive "01" and only when there is one.
std::string FillTemplate(std::string_view form, const TCfdiValues& values, bool retention,
                         const TSolicitudCrearCfdi& request, std::string_view private_key) {
  // The private key comes in already escaped, since a caller may pass the mask in its place to
  // build a text for the log. The opening asterisk of each placeholder keeps "*certificado*" from
  // matching inside "*llaveCertificado*".
  std::string text(form);
  // A retention's issuer stands in another element with other attribute names, so the caller tells
  // which of the two values was filled from its kind of document.
  ReplaceAllText(text, "*rfcemisor*", retention ? values.retention_emitter : values.emitter);
  ReplaceAllText(text, "*rfcreceptor*", values.receiver);
  ReplaceAllText(text, "*uuid*", values.uuid);
  ReplaceAllText(text, "*total*", values.total);
  ReplaceAllText(text, "*certificado*", XmlEscapeAttribute(request.CertificadoPublico));
  ReplaceAllText(text, "*llaveCertificado*", private_key);
  ReplaceAllText(text, "*motivo*", XmlEscapeAttribute(request.CancelaMotivo));
  std::string folio;
  // With motive "01" and folio "ABC" the element gains folioSustitucion="ABC"; with motive "02"
  // the same folio is dropped and the placeholder just vanishes.
  if (request.CancelaMotivo == "01" && !request.CancelaFolioSustitucion.empty())
    folio = "folioSustitucion=\"" + XmlEscapeAttribute(request.CancelaFolioSustitucion) + "\"";
  ReplaceAllText(text, "*folioSustitucion*", folio);
  return text;
}

// Posts a hand-built message, lent for the call; the response text, or
// "HTTP Response Code=" and the status.
std::string PostMessage(const TPacEndpoint& endpoint, const std::string& action, std::string& envelope) {
  THttpResponse response =
      PostLentBody(endpoint, {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", action}}, envelope);
  // A status of 500 gives "HTTP Response Code=500", which holds no element to find, so the
  // caller's reading of it ends in the branch for an unknown answer.
  if (response.status != 200) return "HTTP Response Code=" + std::to_string(response.status);
  return std::move(response.body);
}

// Reads one attribute from the self-closed Error element of a reply. An empty text means that
// there is no such element or attribute, which the cancellation takes as the PAC having given no
// code.
std::string ErrorAttribute(std::string_view response, std::string_view name) {
  return XmlAttrValueOrEmpty(name, XmlTextBetween("<Error", "/>", response));
}

// The answer to a stamping request from the PAC's reply: its stamp placed
// in the document, or its errors.
void AnswerStamping(const TFacElecMode& mode, const TSolicitudCrearCfdi& request, THttpResponse reply,
                    TPACRespuestaTimbrado& answer) {
  // With status 200 the body is moved out of `reply`, so from here on its text must be taken from
  // `response`; for other statuses it is still in reply.body. The excerpt and the test below
  // choose between the two for this reason.
  const std::string response =
      reply.status == 200 ? std::move(reply.body) : "HTTP Response Code=" + std::to_string(reply.status);

  const std::string stamp = FacElecExtraeTimbre(response);
  if (stamp.empty()) {
    // The list ends with a bar even when it is empty, so exactly "|" means that no Error element
    // was found.
    const std::string errors = FacElecExtraeErrores(response);
    // Neither a stamp nor the PAC's errors: the answer tells nothing of
    // whether it stamped, and asking again brings back a stamp it made.
    const std::string excerpt = AnswerExcerpt(mode.stamping.url, reply.status,
                                              MaskSecrets(reply.status == 200 ? response : reply.body, {mode.password}));
    // A 200 or a 503 without errors is left open to another try, while a 400 without errors goes
    // on to the next branch as a refusal.
    if (errors == "|" && (reply.status == 200 || AnswerSaysNothing(reply.status, reply.body))) {
      AnswerUnread(answer, excerpt);
    } else if (errors == "|") {
      // A status that refuses the request as sent (4xx): nothing was stamped.
      answer.Codigo = "999";
      // The bars give the excerpt the same form as a list of the PAC's errors.
      answer.Mensaje = "|" + excerpt + "|";
      ClearStampAndXml(answer);
    } else {
      // This branch implies status 200, because the short text that replaces other replies holds
      // no errors. The PAC's own list becomes the message.
      answer.Codigo = "999";
      answer.Mensaje = errors;
      ClearStampAndXml(answer);
    }
    // For a status other than 200 this is the short status text; the beginning of the body is kept
    // in Mensaje through the excerpt.
    answer.PACResponse = MaskSecrets(response, {mode.password});
    return;
  }
  // Success is written first because PlaceStampInRequest, at the end, overwrites TieneTimbre,
  // Codigo and Mensaje when the stamp cannot be placed. Setting them after that call would hide
  // its failure.
  answer.TieneTimbre = true;
  answer.Codigo = "OK";
  answer.Mensaje = "CFDI Timbrado Correctamente";
  FillStampFromTfd(stamp, answer);
  // On success the answer keeps the stamp text alone, not the whole reply, so it remains at hand
  // even if it cannot be placed.
  answer.PACResponse = stamp;
  // The result needs no test, since a failure is already written into the answer.
  PlaceStampInRequest(request.CfdiXml, answer);
}

}  // namespace

// Finds the stamp in one of two places: escaped inside a reply marked as valid, or in an error
// entry of a reply with code 307. An empty text means neither, and AnswerStamping then looks for
// errors.
std::string FacElecExtraeTimbre(std::string_view response) {
  // The stamp is carried as escaped text, so the reply is unescaped before its tag is looked for.
  // What comes back is the text between the tag's name and its ">", that is, the attributes
  // without the name.
  if (response.find("timbre esValido=\"True\"") != std::string_view::npos)
    return std::string(Trim(XmlTextBetween("<tfd:TimbreFiscalDigital", ">", XmlUnescapeText(response))));
  std::string stamp;
  if (response.find("codigo=\"307\"") != std::string_view::npos) {
    std::string errors = XmlTextBetween("<errores>", "</errores>", response);
    int count = XmlCountBetween("<Error", "/>", errors);
    for (int index = 0; index < count; ++index) {
      std::string error = XmlElementText("<Error", "/>", errors, index);
      // Of the entries in a 307 reply, the one with the code TIMBRE carries the stamp in its
      // message. The loop runs to the end, so with several such entries the last one counts.
      if (XmlAttrValueOrEmpty("codigo", error) == "TIMBRE")
        stamp = std::string(Trim(XmlUnescapeText(XmlAttrValueOrEmpty("mensaje", error))));
    }
  }
  return stamp;
}

// Joins the errors in their order: codes "A" and "B" with messages "first" and "second" give
// "|A-first|B-second|". Without errors the result is "|", which AnswerStamping tests for, so a
// change of this form must be made in both places.
std::string FacElecExtraeErrores(std::string_view response) {
  std::string errors = XmlTextBetween("<errores>", "</errores>", response);
  std::string text;
  int count = XmlCountBetween("<Error", "/>", errors);
  for (int index = 0; index < count; ++index) {
    std::string error = XmlElementText("<Error", "/>", errors, index);
    text += "|" + XmlAttrValueOrEmpty("codigo", error) + "-" + XmlAttrValueOrEmpty("mensaje", error);
  }
  return text + "|";
}

void FacElecSolicitaTimbrado(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                             TPACRespuestaTimbrado& answer) {
  // Set before anything can fail, so that an exception from the post does not leave an earlier
  // True in the answer.
  answer.TieneTimbre = false;
  TFacElecMode mode;
  try {
    mode = ReadMode(environment, production, true);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    // The caller's text stays, masked as the dispatcher masks what other engines leave.
    MaskCredentialElements(answer.PACRequest);
    return;
  }
  answer.PACUrl = mode.stamping.url;
  // The envelope around the escaped document, which is put in last so that
  // no placeholder is looked for inside it.
  std::string form(kStampingEnvelope);
  ReplaceAllText(form, "*MyNamespace*", XmlEscapeAttribute(mode.service_namespace));
  // The namespace is already filled in, so this position stays good for both cuts below, which
  // take the text before the placeholder and the text after it.
  const size_t xml_at = form.find("*MyXML*");
  auto tail_with = [&](std::string_view user, std::string_view password) {
    // 7 is the length of "*MyXML*"; a renamed placeholder needs another number here.
    std::string tail = form.substr(xml_at + 7);
    ReplaceAllText(tail, "*MyUsr*", user);
    ReplaceAllText(tail, "*MyPass*", password);
    return tail;
  };
  const std::string posted_tail = tail_with(HtmlEncode(mode.user), HtmlEncode(mode.password));
  // Each placeholder is replaced by itself, so the logged tail shows "*MyUsr*" and "*MyPass*"
  // where the posted one has the credentials.
  const std::string logged_tail = tail_with("*MyUsr*", "*MyPass*");
  // The document is escaped straight into the one text that is posted and
  // then becomes the logged copy, so a large CFDI is not copied again.
  std::string envelope = form.substr(0, xml_at);
  envelope.append(HtmlEncode(kUtf8Declaration));
  // Start of the span that was searched for the password. The append below reserves room for the
  // longer of the two tails, so either can follow the document without the large text being moved.
  const size_t document_at = envelope.size();
  // Whether the password stands in the escaped document, found while it is escaped.
  const bool password_in_document = AppendHtmlEncodedAfterUtf8Header(
      envelope, request.CfdiXml, std::max(posted_tail.size(), logged_tail.size()), mode.password);
  // Everything before this point is the same in the posted and the logged text; what follows is
  // cut off and replaced once the reply is in.
  const size_t document_end = envelope.size();
  envelope.append(posted_tail);
  // The logged copy: user and password not in it, the password masked
  // wherever else it stands.
  auto keep_logged = [&] {
    // Cutting here removes the posted tail with its clear credentials before the logged tail takes
    // its place, in the same buffer.
    envelope.resize(document_end);
    envelope.append(logged_tail);
    // If the password stands in the document, the whole text has to be masked. Otherwise the
    // document's span is known not to hold it, and a search around that span is enough, which
    // spares a second pass over a large CFDI.
    if (password_in_document) MaskSecretsInPlace(envelope, {mode.password});
    else MaskSecretAround(envelope, document_at, document_end, mode.password);
    // The text is moved away, so this may run once per call: either in the catch block or after
    // it, never both.
    answer.PACRequest = std::move(envelope);
  };
  // The posted text becomes the logged one once the answer is read;
  // whatever fails on the way, it is kept.
  try {
    AnswerStamping(mode, request,
                   PostLentBody(mode.stamping,
                                {{"Content-Type", "text/xml; charset=utf-8"},
                                 {"SOAPAction", mode.service_namespace + "obtenerTimbrado"}},
                                envelope),
                   answer);
  } catch (...) {
    // The request is stored before the exception goes on, so whoever catches it finds a masked
    // PACRequest in the answer.
    keep_logged();
    throw;
  }
  keep_logged();
}

void FacElecConsultaComprobanteHttp(const TPacEnvironment& environment, bool production,
                                    const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TFacElecMode mode;
  try {
    mode = ReadMode(environment, production);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return;
  }
  const TCfdiValues values = ReadCfdiValues(request.CfdiXml);
  // Escaped once here for the attribute in kStatusXml. The whole inner document is escaped again
  // when it goes into the envelope, so an "&" in the key travels as "&amp;amp;".
  const std::string private_key = XmlEscapeAttribute(request.LlavePrivadaXml);
  // Run twice, with the mask for the log and with the real key for the post, so the logged text is
  // built without the key. User and password are still placeholders in both results.
  auto envelope_for = [&](std::string_view key) {
    std::string envelope(kStatusEnvelope);
    ReplaceAllText(envelope, "*MyNamespace*", XmlEscapeAttribute(mode.service_namespace));
    ReplaceAllText(envelope, "*MyXML*",
                   HtmlEncode(XmlEnsureUtf8Header(FillTemplate(kStatusXml, values, false, request, key))));
    return envelope;
  };
  answer.PACUrl = mode.cancellation.url;
  // Masking still runs on a text built with the mask, because the password or key could also stand
  // in one of the other values.
  answer.PACRequest = MaskSecrets(envelope_for(kMask), {mode.password, request.LlavePrivadaXml});
  std::string envelope = envelope_for(private_key);
  // The credentials go in after the logged copy was made and into the posted text alone.
  ReplaceAllText(envelope, "*MyUsr*", HtmlEncode(mode.user));
  ReplaceAllText(envelope, "*MyPass*", HtmlEncode(mode.password));
  // Namespace and operation name are joined with nothing between them, so the setting has to end
  // with its own separator.
  const std::string response = PostMessage(mode.cancellation, mode.service_namespace + "ConsultaComprobante", envelope);

  // The status elements from the parsed answer: a comment shaped like one never counts.
  const std::vector<std::string> status =
      SoapBodyElementTexts(response, {"CodigoEstatus", "EsCancelable", "Estado", "EstatusCancelacion"});
  // The texts are taken in the order in which the names were asked for; a change to that list must
  // be followed by these indexes.
  const std::string code(Trim(status[0]));
  // A reference into `status`, kept untrimmed, so it must not outlive that list.
  const std::string& cancellable = status[1];
  const std::string result = XmlTextBetween("<ConsultaComprobanteResult>", "</ConsultaComprobanteResult>", response);
  const std::string state(Trim(status[2]));
  const std::string cancel_status(Trim(status[3]));
  const std::string state_lower = LowerCase(state);
  const std::string cancellable_lower = LowerCase(cancellable);
  const std::string cancel_status_lower = LowerCase(cancel_status);

  // Fills the answer for a document the PAC knows. Codigo takes the state text, not the outcome
  // code, and FechaTimbrado and selloSAT keep what they held unless a branch sets them.
  auto found = [&](bool cancelled, bool can_cancel, std::string message) {
    answer.Codigo = state;
    answer.Mensaje = std::move(message);
    answer.TieneTimbre = true;
    answer.Cancelado = cancelled;
    answer.EsCancelable = can_cancel;
    answer.UUID = values.uuid;
    answer.selloCFD.clear();
    answer.noCertificadoSAT.clear();
    answer.CfdiXml = result;
  };
  // Tested first, so a cancelled document is reported as such whatever the reply says about
  // whether it can be cancelled.
  if (code == kObtained && state_lower == "cancelado") {
    found(true, true, cancel_status);
    answer.FechaTimbrado = NowText();
  } else if (code == kObtained && (cancellable_lower == "no cancelable" || cancellable_lower == "no encontrado" ||
                                   cancel_status_lower == "solicitud rechazada")) {
    // The message joins both texts, for example "No cancelable-Solicitud rechazada". A rejected
    // request lands here even if the document is otherwise cancelable.
    found(false, false, cancellable + "-" + cancel_status);
  } else if (code == kObtained &&
             (cancellable_lower == "cancelable sin aceptación" || cancellable_lower == "cancelable con aceptación")) {
    found(false, true, cancellable + "-" + cancel_status);
  } else {
    // Covers an outcome other than kObtained as well as a combination not listed above. The
    // message is the raw attribute text of the Error tag, empty when there is none.
    answer.Codigo = state;
    answer.Mensaje = XmlTextBetween("<Error", ">", response);
    ClearStampAndXml(answer);
    answer.Cancelado = answer.EsCancelable = false;
    // Clearing the stamp also emptied the UUID, so it is set again after that call.
    answer.UUID = values.uuid;
  }
  answer.PACResponse = MaskSecrets(response, {mode.password, request.LlavePrivadaXml});
}

std::string TPacFacElecEngine::CallOperation(const TPacEndpoint& endpoint, const std::string& service_namespace,
                                             const std::string& operation, const std::vector<TParameter>& parameters,
                                             std::string_view private_key, std::string_view password) {
  // Builds a SOAP 1.1 message by hand. The operation's element declares the service namespace as
  // default, so the parameters inside belong to it without a prefix.
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + std::string(kSoap11Namespace) +
      "\"><soap:Body><" + operation + " xmlns=\"" + XmlEscapeAttribute(service_namespace) + "\">";
  for (const TParameter& parameter : parameters)
    envelope += "<" + parameter.name + ">" + XmlEscapeText(parameter.value) + "</" + parameter.name + ">";
  // Parameter values were escaped as text, so a whole XML document given as a parameter arrives as
  // a string and not as child elements.
  envelope += "</" + operation + "></soap:Body></soap:Envelope>";

  TSoapTransport transport(endpoint);
  // Both handlers capture the text for the log, with secrets masked before it is stored.
  transport.BeforeExecute = [&](const std::string& text) {
    // The captured request is decoded so that the inner document can be read. Masking runs before
    // and after, since decoding can turn an escaped form of a secret into one the first pass did
    // not match.
    std::string decoded = HtmlDecode(MaskSecrets(text, {private_key, password}));
    FPacRequest = CapturedLines(MaskSecrets(decoded, {private_key, password}));
  };
  transport.AfterExecute = [&](const std::string& text) {
    // The callers read their results from this masked text, so the reply is not decoded as the
    // request is.
    FPacResponse = CapturedLines(MaskSecrets(text, {private_key, password}));
  };
  // Reset for each call, because the callers read it afterwards to decide on a retry and an engine
  // may run several operations.
  FRefused = false;
  try {
    transport.Call({TSoapVersion::k11, service_namespace + operation, envelope});
  } catch (const ESoapFault& fault) {
    // A fault that refuses the request tells the caller that the PAC did not carry it out, so
    // asking again is not offered. This handler must stand before the general one, which would
    // catch the fault too.
    FRefused = fault.RefusesTheRequest();
    return ClassAndMessage(fault);
  } catch (const std::exception& error) {
    return ClassAndMessage(error);
  }
  // An empty text means that the call went through; otherwise the caller gets the class and
  // message of the failure, not an exception.
  return {};
}

void TPacFacElecEngine::CancelaCfdi(bool production, const TSolicitudCrearCfdi& request,
                                    TPACRespuestaTimbrado& answer) {
  TFacElecMode mode;
  try {
    mode = ReadMode(environment_, production);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return;
  }
  const TCfdiValues values = ReadCfdiValues(request.CfdiXml);
  // The key is escaped for the template here, while CallOperation below gets it as given, for
  // masking.
  const std::string xml =
      FillTemplate(kCancellationXml, values, false, request, XmlEscapeAttribute(request.LlavePrivadaXml));
  answer.PACUrl = mode.cancellation.url;
  const std::string call_error =
      CallOperation(mode.cancellation, mode.service_namespace, "CancelarComprobante",
                    {{"xml", xml}, {"usuario", mode.user}, {"password", mode.password}}, request.LlavePrivadaXml,
                    mode.password);

  const std::string solicitud = XmlTextBetween("<Solicitud", ">", FPacResponse);
  // In upper case so that "fet102" and "FET102" compare alike with the codes below.
  const std::string error_code = UpperCase(ErrorAttribute(FPacResponse, "codigo"));
  // A valid reply is judged by its EstatusUUID, any other by its error code: esValido="True" with
  // status 201 gives "201", while esValido="False" with codigo="fet103" gives "FET103".
  const std::string code = LowerCase(XmlAttrValueOrEmpty("esValido", solicitud)) == "true"
                               ? XmlTextBetween("<EstatusUUID>", "</EstatusUUID>", FPacResponse)
                               : error_code;
  const std::string result = XmlTextBetween("<CancelarComprobanteResult>", "</CancelarComprobanteResult>", FPacResponse);
  // These four fields are set before the branches and hold for every outcome, a failed call
  // included.
  answer.TieneTimbre = true;
  answer.UUID = values.uuid;
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  // For these codes the date and the signature come from the acknowledgement in the reply.
  // Cancelado stays False, and EsCancelable is True.
  if (code == "201" || code == "202" || code == "FET102") {
    answer.Codigo = code;
    answer.Mensaje = XmlAttrValueOrEmpty("tipoCancelacion", solicitud);
    answer.Cancelado = false;
    answer.EsCancelable = true;
    answer.FechaTimbrado = XmlAttrValue("Fecha", XmlTextBetween("<Acuse", ">", FPacResponse));
    answer.selloSAT = XmlTextBetween("<SignatureValue>", "</SignatureValue>", FPacResponse);
    answer.CfdiXml = result;
  } else if (code == "203" || code == "204" || code == "205" || code == "206" || code == "FET103" ||
             code == "FET106") {
    // These codes are the PAC's own word on the document, so no retry is offered, and the time of
    // this call stands in for a date from the reply.
    answer.Codigo = code;
    answer.Mensaje = XmlAttrValueOrEmpty("estatusCancelacion", solicitud);
    answer.Cancelado = answer.EsCancelable = false;
    answer.FechaTimbrado = NowText();
    answer.selloSAT.clear();
    answer.CfdiXml = result;
  } else {
    // Takes the error code and not `code`: a valid reply with an unlisted status and no Error
    // element leaves Codigo empty and so reaches the retry test below.
    answer.Codigo = error_code;
    // call_error is empty after a call that went through, so the message then is the PAC's text
    // alone.
    answer.Mensaje = call_error + ErrorAttribute(FPacResponse, "mensaje");
    answer.Cancelado = answer.EsCancelable = false;
    answer.FechaTimbrado = NowText();
    answer.selloSAT.clear();
    answer.CfdiXml = FPacResponse;
    // No code of the PAC's (a server error, a cut or garbage answer, none
    // at all, a fault of its own): nothing says whether it took the
    // cancellation. A fault that refuses the request says it did not.
    if (error_code.empty() && !FRefused) {
      // The excerpt comes from the captured reply, which is already masked.
      answer.PuedeReintentar = true;
      answer.Mensaje = "Error de Conexion: " + call_error + " " + BodyExcerpt(FPacResponse);
    }
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

void TPacFacElecEngine::CancelaCfdiRetencionPago(bool production, const TSolicitudCrearCfdi& request,
                                                 TPACRespuestaTimbrado& answer) {
  try {
    // Read inside the try, unlike in CancelaCfdi, so that a missing setting also passes through
    // the copying of the captured texts at the end.
    TFacElecMode mode = ReadMode(environment_, production);
    const TCfdiValues values = ReadCfdiValues(request.CfdiXml);
    const std::string xml =
        FillTemplate(kRetentionCancellationXml, values, true, request, XmlEscapeAttribute(request.LlavePrivadaXml));
    answer.PACUrl = mode.retention_cancellation.url;
    const std::string call_error = CallOperation(mode.retention_cancellation, mode.service_namespace,
                                                 "CancelarComprobanteRetenciones",
                  {{"xmlCancelacion", xml}, {"usuariotimbrado", mode.user}, {"passwordtimbrado", mode.password}},
                  request.LlavePrivadaXml, mode.password);

    // The retention reply is searched for "solicitud" in lower case, where CancelaCfdi looks for
    // "Solicitud"; the search regards case, so the two are not interchangeable.
    const std::string valid = XmlAttrValueOrEmpty("esValido", XmlTextBetween("<solicitud", ">", FPacResponse));
    const std::string status = XmlTextBetween("<EstatusUUID>", "</EstatusUUID>", FPacResponse);
    // Both signs are required: status 1201 with esValido="False" is not a cancellation and ends in
    // the other branch with Codigo "1201".
    if (UpperCase(valid) == "TRUE" && (status == "1201" || status == "1202")) {
      answer.Codigo = status;
      answer.Mensaje = "CFDI Cancelado Correctamente";
      answer.TieneTimbre = answer.Cancelado = answer.EsCancelable = true;
      // Taken from the reply here, whereas CancelaCfdi takes it from the request document.
      answer.UUID = XmlTextBetween("<UUID>", "</UUID>", FPacResponse);
      answer.FechaTimbrado = XmlAttrValue("Fecha", XmlTextBetween("<Acuse", ">", FPacResponse));
      answer.selloCFD.clear();
      answer.noCertificadoSAT.clear();
      answer.selloSAT = XmlTextBetween("<SignatureValue>", "</SignatureValue>", FPacResponse);
      answer.CfdiXml = FPacResponse;
    } else {
      // With a status from the PAC, the answer carries that code, an empty message and no retry.
      answer.Codigo = status;
      answer.Mensaje.clear();
      ClearStampAndXml(answer);
      answer.Cancelado = answer.EsCancelable = false;
      // No status of the PAC's: nothing says whether it took the cancellation.
      if (status.empty() && !FRefused) {
        answer.PuedeReintentar = true;
        answer.Mensaje = "Error de Conexion: " + call_error + " " + BodyExcerpt(FPacResponse);
      }
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    answer.Cancelado = answer.EsCancelable = false;
  } catch (const std::exception& error) {
    // Failures of the SOAP call come back from CallOperation as text, so this handles what is
    // thrown outside its own handlers.
    answer.Codigo = "999";
    answer.Mensaje = ErrorExceptionText(error);
    ClearStampAndXml(answer);
    answer.Cancelado = answer.EsCancelable = false;
    answer.PuedeReintentar = true;
  }
  // Placed after the handlers so that the captured texts reach the answer in the failed cases too.
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

void TPacFacElecEngine::ConsultaComprobante(bool production, const TSolicitudCrearCfdi& request,
                                            TPACRespuestaTimbrado& answer) {
  TFacElecMode mode;
  try {
    mode = ReadMode(environment_, production);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return;
  }
  const TCfdiValues values = ReadCfdiValues(request.CfdiXml);
  const std::string xml = FillTemplate(kStatusXml, values, false, request, XmlEscapeAttribute(request.LlavePrivadaXml));
  answer.PACUrl = mode.cancellation.url;
  std::string call_error =
      CallOperation(mode.cancellation, mode.service_namespace, "ConsultaComprobante",
                    {{"xml", xml}, {"usuario", mode.user}, {"password", mode.password}}, request.LlavePrivadaXml,
                    mode.password);
  // This one error text is forgiven, and the captured reply is then read as after a good call. The
  // match is on the wording of the message, so a transport that phrases it otherwise would turn
  // such replies into code 999.
  if (call_error.find("one top level element is allowed in an XML document") != std::string::npos) call_error.clear();
  answer.UUID = values.uuid;
  if (!call_error.empty()) {
    answer.Codigo = "999";
    answer.Mensaje = "Error Exception " + call_error;
    ClearStampAndXml(answer);
    answer.Cancelado = answer.EsCancelable = false;
    // Set again because ClearStampAndXml has just emptied it.
    answer.UUID = values.uuid;
  } else {
    const std::vector<std::string> status =
        SoapBodyElementTexts(FPacResponse, {"CodigoEstatus", "EsCancelable", "Estado", "EstatusCancelacion"});
    const std::string code(Trim(status[0]));
    const std::string& cancellable = status[1];
    const std::string result =
        XmlTextBetween("<ConsultaComprobanteResult>", "</ConsultaComprobanteResult>", FPacResponse);
    const std::string state(Trim(status[2]));
    const std::string cancel_status(Trim(status[3]));
    const std::string cancellable_lower = LowerCase(cancellable);
    // As in the Http query, but without the UUID, which was set before the branches.
    auto found = [&](bool cancelled, bool can_cancel, std::string message) {
      answer.Codigo = state;
      answer.Mensaje = std::move(message);
      answer.TieneTimbre = true;
      answer.Cancelado = cancelled;
      answer.EsCancelable = can_cancel;
      answer.selloCFD.clear();
      answer.noCertificadoSAT.clear();
      answer.CfdiXml = result;
    };
    if (code == kObtained && LowerCase(state) == "cancelado") {
      // The message is the cancellation status alone, and the time of this call stands as the
      // date.
      found(true, true, cancel_status);
      answer.FechaTimbrado = NowText();
    } else if (code == kObtained && (cancellable_lower == "no cancelable" || cancellable_lower == "no encontrado")) {
      // Here the message is the cancellation status alone, where the Http query joins it with the
      // EsCancelable text.
      found(false, false, cancel_status);
    } else if (code == kObtained &&
               (cancellable_lower == "cancelable sin aceptación" || cancellable_lower == "cancelable con aceptación")) {
      // The message tells which kind of cancellation is open, with or without the receiver's
      // acceptance.
      found(false, true, cancellable);
    } else {
      answer.Codigo = state;
      answer.Mensaje = XmlTextBetween("<Error", ">", FPacResponse);
      ClearStampAndXml(answer);
      answer.Cancelado = answer.EsCancelable = false;
      // The UUID is kept even for an answer that was not understood, so the caller can still tell
      // which document was asked about.
      answer.UUID = values.uuid;
    }
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

void TPacFacElecEngine::ConsultaRelacionados(bool production, const TSolicitudCrearCfdi& request,
                                             TPACRespuestaTimbrado& answer) {
  try {
    TFacElecMode mode = ReadMode(environment_, production);
    const TCfdiValues values = ReadCfdiValues(request.CfdiXml);
    const std::string xml =
        FillTemplate(kRelatedXml, values, false, request, XmlEscapeAttribute(request.LlavePrivadaXml));
    answer.PACUrl = mode.cancellation.url;
    CallOperation(mode.cancellation, mode.service_namespace, "ConsultaComprobanteRelacionados",
                  {{"xml", xml}, {"usuario", mode.user}, {"password", mode.password}}, request.LlavePrivadaXml,
                  mode.password);
    // Found by their plain tags, so an element with a prefix or attributes is not seen and gives
    // an empty text.
    const std::string outcome(Trim(XmlTextBetween("<Resultado>", "</Resultado>", FPacResponse)));
    const std::string cancellable = XmlTextBetween("<EsCancelable>", "</EsCancelable>", FPacResponse);
    const std::string state(Trim(XmlTextBetween("<Estado>", "</Estado>", FPacResponse)));
    const std::string cancel_status(Trim(XmlTextBetween("<EstatusCancelacion>", "</EstatusCancelacion>", FPacResponse)));
    bool matched = true;
    // State and EsCancelable are compared with regard to case here, unlike in ConsultaComprobante,
    // which lowers them first.
    if (outcome == kObtained && state == "Cancelado") {
      answer.Codigo = state;
      answer.Mensaje = cancel_status;
      answer.FechaTimbrado = NowText();
    } else if (outcome == kObtained && cancellable == "No Cancelable") {
      // Tested before "Vigente", so a document in force that cannot be cancelled is reported as
      // "No Cancelable", in both code and message.
      answer.Codigo = answer.Mensaje = cancellable;
    } else if (outcome == kObtained && state == "Vigente") {
      answer.Codigo = state;
      answer.Mensaje = cancel_status;
    } else {
      // A reply without the expected outcome, an empty one included, ends here; Codigo then takes
      // whatever state was read.
      matched = false;
    }
    if (matched) {
      // The fields common to the three matched cases. Cancelado and EsCancelable are not set by
      // them, so a caller has to read the state from Codigo.
      answer.TieneTimbre = true;
      answer.UUID = values.uuid;
      answer.selloCFD.clear();
      answer.noCertificadoSAT.clear();
      answer.CfdiXml = FPacResponse;
    } else {
      answer.Codigo = state;
      answer.Mensaje.clear();
      ClearStampAndXml(answer);
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
  } catch (const std::exception& error) {
    answer.Codigo = "999";
    answer.Mensaje = ErrorExceptionText(error);
    ClearStampAndXml(answer);
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

// This function and the two below have the shape of TPacEngineOperation, so they can be held as
// plain function pointers, which a member function cannot. The engine lives for the one call.
void FacElecCancelaCfdi(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                        TPACRespuestaTimbrado& answer) {
  TPacFacElecEngine(environment).CancelaCfdi(production, request, answer);
}
void FacElecCancelaCfdiRetencionPago(const TPacEnvironment& environment, bool production,
                                     const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacFacElecEngine(environment).CancelaCfdiRetencionPago(production, request, answer);
}
void FacElecConsultaRelacionados(const TPacEnvironment& environment, bool production,
                                 const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacFacElecEngine(environment).ConsultaRelacionados(production, request, answer);
}

}  // namespace brulon
