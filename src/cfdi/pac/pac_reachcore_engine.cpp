/*
 * Stamps, cancels and queries CFDIs at the ReachCore service over SOAP 1.1. Each public operation
 * reads the settings of its mode, builds a TReachMessage, sends it through Call and picks the
 * result out of the answer by text search. Call leaves the masked request and response in
 * FPacRequest and FPacResponse, which the operations parse and copy into the answer. Cancellation
 * and status query first download the service description to learn the address to call; stamping
 * uses a fixed path. Failures derived from std::exception become answer codes instead of reaching
 * the caller.
 */
#include "cfdi/pac/pac_reachcore_engine.h"

#include <pugixml.hpp>

#include <stdexcept>

#include "base/ini_files.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_routes.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/reachcore_messages.h"
#include "cfdi/pac/soap_transport.h"

namespace brulon {

namespace {

constexpr std::string_view kEmissionPath = "/api/ws/6.0/pacservices/Emision.svc";
// Only the description is fetched from here; the cancellation calls go to the address found in it.
constexpr std::string_view kCancellationWsdlPath = "/api/ws/6.0/pacservices/Cancelacion.svc/basic?singleWsdl";
// Compared exactly, case and final period included, to decide whether a status query succeeded.
constexpr std::string_view kObtained = "S - Comprobante obtenido satisfactoriamente.";
// The names between asterisks must match the table in Addresses; one without an entry there would
// be sent as it stands.
constexpr std::string_view kAddressTemplate =
    "<DOMICILIOS><Receptor Identificador=\"Receptor\" Calle=\"*calle*\" NumeroExterior=\"*ext*\" "
    "NumeroInterior=\"*int*\" Colonia=\"*colonia*\" Municipio=\"*municipio*\" Estado=\"*estado*\" Pais=\"*pais*\" "
    "CodigoPostal=\"*cp*\" Localidad=\"*localidad*\" Referencia=\"*referencia*\" /></DOMICILIOS>";

// "scheme://host[:port]" of an address.
std::string Origin(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  size_t end = url.find_first_of("/?#", start + 3);
  return LowerCase(url.substr(0, end));
}

// Drops a namespace prefix, "soap:address" giving "address", because a description may choose its
// prefixes freely. The result is a view into the argument and lives no longer than it.
std::string_view LocalName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Fills the address template from section "Receptor" of the request's ini text. Values are encoded
// because they land inside quoted attributes, where a quote or ampersand would break the markup. A
// missing key leaves its attribute empty rather than dropping it.
std::string Addresses(const TMemIniFile& ini) {
  static constexpr std::pair<std::string_view, std::string_view> kPlaces[] = {
      {"*calle*", "Calle"},         {"*ext*", "NoExterior"},         {"*int*", "NoInterior"},
      {"*colonia*", "Colonia"},     {"*municipio*", "Municipio"},    {"*estado*", "Estado"},
      {"*pais*", "Pais"},           {"*cp*", "CodigoPostal"},        {"*localidad*", "Localidad"},
      {"*referencia*", "Referencia"}};
  std::string text(kAddressTemplate);
  for (const auto& [placeholder, key] : kPlaces)
    ReplaceAllText(text, placeholder, HtmlEncode(ini.ReadString("Receptor", key, "")));
  return text;
}

}  // namespace

// The element declares its own prefix, so it can be put into a SOAP header that knows nothing of
// it. The namespace is escaped as an attribute and the key as text, as each position requires.
std::string TSOAPCredentials::ObjectToSOAP(std::string_view custom_headers_namespace) const {
  return "<cus:ApiKey xmlns:cus=\"" + XmlEscapeAttribute(custom_headers_namespace) + "\">" + XmlEscapeText(keyClient) +
         "</cus:ApiKey>";
}

// The settings of one operation, read together before anything is sent, so that a missing one
// stops the operation early.
struct TPacReachCoreEngine::TMode {
  TPacEndpoint emission;
  TPacEndpoint cancellation_wsdl;
  std::string service_namespace;
  std::string headers_namespace;
};

// Both endpoints share one address setting, chosen by mode, and differ in the path alone. The two
// namespaces are read under plain keys, so production and test use the same values. A missing
// setting leaves as EPacSetting, which the operations handle apart from other errors.
TPacReachCoreEngine::TMode TPacReachCoreEngine::ReadMode(bool production) const {
  TMode mode;
  const std::string address_key = ModeKey(production, "Address");
  mode.emission = PacEndpoint(environment_, kReachCoreSection, production, address_key, kEmissionPath);
  mode.cancellation_wsdl = PacEndpoint(environment_, kReachCoreSection, production, address_key, kCancellationWsdlPath);
  mode.service_namespace = environment_.Require(kReachCoreSection, "Namespace");
  mode.headers_namespace = environment_.Require(kReachCoreSection, "CustomHeadersNamespace");
  return mode;
}

// Downloads the WSDL and returns the location of its basic HTTP port. Each way of not getting a
// usable address throws ESoapHttpError, so the cancellation message is not sent in those cases.
std::string TPacReachCoreEngine::CancellationAddress(const TPacEndpoint& wsdl) {
  THttpRequest request;
  request.url = wsdl.url;
  // One setting limits both the connecting and the whole exchange, so the download cannot outlast
  // it.
  request.connect_timeout = request.total_timeout = wsdl.timeout;
  request.ca_file = wsdl.ca_file;
  THttpResponse response = SendHttpRequest(request);
  if (response.status != 200)
    throw ESoapHttpError("HTTP " + std::to_string(response.status) + " for the service description " + wsdl.url);
  pugi::xml_document document;
  if (!document.load_buffer(response.body.data(), response.body.size()))
    throw ESoapHttpError("the service description at " + wsdl.url + " is no XML");
  std::string address;
  // Matching on the local name finds the ports whatever prefix the description gives the WSDL
  // namespace.
  for (pugi::xpath_node port : document.select_nodes("//*[local-name()='port']")) {
    if (std::string_view(port.node().attribute("name").value()) != "BasicHttpBinding_ICancelacion") continue;
    for (pugi::xml_node child : port.node().children())
      if (LocalName(child.name()) == "address") address = child.attribute("location").value();
  }
  // Covers a missing port as well as a port without an address child or location, since pugixml
  // reads an absent attribute as "".
  if (address.empty())
    throw ESoapHttpError("the service description at " + wsdl.url + " has no port BasicHttpBinding_ICancelacion");
  // The description is taken only for an address on its own host, so a
  // description cannot send the request and its API key elsewhere.
  if (Origin(address) != Origin(wsdl.url))
    throw ESoapHttpError("the service description at " + wsdl.url + " names another host: " + address);
  return address;
}

// Wraps a finished XML body in an envelope with the API key header and sends it. The body goes in
// unescaped, so it must already be well formed. The action joins namespace, interface and
// operation, ending for instance in "/ICancelacion/Cancelar". Transport errors pass through to the
// caller; if they come before a capture, the matching member keeps its former text.
void TPacReachCoreEngine::Call(const TPacEndpoint& endpoint, const TMode& mode, std::string_view interface_name,
                               std::string_view operation, const std::string& body, const std::string& api_key) {
  TSOAPCredentials credentials;
  credentials.keyClient = api_key;
  const std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
                               std::string(kSoap11Namespace) + "\"><soap:Header>" +
                               credentials.ObjectToSOAP(mode.headers_namespace) + "</soap:Header><soap:Body>" + body +
                               "</soap:Body></soap:Envelope>";
  TSoapTransport transport(endpoint);
  transport.BeforeExecute = [&](const std::string& text) {
    // The key is masked as it was sent, before and after decoding.
    FPacRequest = CapturedLines(MaskSecrets(HtmlDecode(MaskSecrets(text, {api_key})), {api_key}));
  };
  // The response is masked but not decoded, because the operations search its raw tags and
  // Solicita unescapes it on its own.
  transport.AfterExecute = [&](const std::string& text) { FPacResponse = MaskSecrets(text, {api_key}); };
  transport.Call({TSoapVersion::k11,
                  mode.service_namespace + "/" + std::string(interface_name) + "/" + std::string(operation), envelope});
}

// Sends the document for stamping and judges the outcome by whether a TFD start tag with content
// comes back, not by a status code. The captured texts are copied after the try block, so a failed
// call still reports what was sent.
void TPacReachCoreEngine::Solicita(bool production, const TSolicitudCrearCfdi& request,
                                   TPACRespuestaTimbrado& answer) {
  answer.TieneTimbre = false;
  try {
    TMode mode = ReadMode(production);
    std::string document = request.CfdiXml;
    // The document travels inside another XML message, where a declaration has no place. Only
    // these two spellings are removed; one with single quotes or an extra attribute stays in.
    ReplaceAllText(document, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
    ReplaceAllText(document, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
    TMemIniFile ini;
    ini.SetText(CadenaNormalize(request.IniText));

    TReachMessage message("EmitirComprobanteRequest");
    message.Set("Comprobante", document)
        .Set("Domicilios", Addresses(ini))
        .Set("CustomData", ini.ReadString("ReachCore_CustomData", "Value", ""));
    // The property is sent even when its ini section is absent, then with an empty key and value.
    message.Add("TransactionProperties",
                TReachMessage("TransactionProperty")
                    .Set("Key", ini.ReadString("ReachCore_TransactionProperties", "Key", ""))
                    .Set("Value", ini.ReadString("ReachCore_TransactionProperties", "Value", "")));
    // Set before the call, so an answer for a failed call still names the address.
    answer.PACUrl = mode.emission.url;
    Call(mode.emission, mode, "IEmision", "EmitirComprobante",
         WriteReachMessage(message, mode.service_namespace), request.Password);

    // The stamped document arrives as escaped text within the SOAP answer; without unescaping, the
    // search for "<tfd:" would find nothing.
    const std::string response = XmlUnescapeText(FPacResponse);
    if (!Trim(XmlTextBetween("<tfd:TimbreFiscalDigital", ">", response)).empty()) {
      answer.Codigo = "OK";
      answer.TieneTimbre = true;
      answer.Mensaje = "CFDI Timbrado Correctamente";
      // The search ends at "/>" because the stamp is expected as an element without content, all
      // its data being attributes.
      FillStampFromTfd(XmlTextBetween("<tfd:TimbreFiscalDigital", "/>", response), answer);
      answer.CfdiXml = XmlTextBetween("<Result>", "</Result>", response);
    } else {
      // An answer arrived but holds no stamp: the code stays empty and the whole response becomes
      // the message. The retry flag is left as the caller had it.
      answer.Codigo.clear();
      answer.Mensaje = FPacResponse;
      ClearStampAndXml(answer);
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
  } catch (const std::exception& error) {
    answer.Codigo = "999";
    answer.Mensaje = "Error Exception " + ClassAndMessage(error);
    // Anything but a missing setting may be retried here, a refusing fault included;
    // CancelaCfdi2022 is stricter.
    answer.PuedeReintentar = true;
    ClearStampAndXml(answer);
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

// Asks for the cancellation of the CFDI in the request, which must already be stamped, as the
// folio is taken from its TFD. Issuer and folio are read before the try block so that the error
// handler can still name the folio.
void TPacReachCoreEngine::CancelaCfdi2022(bool production, const TSolicitudCrearCfdi& request,
                                          TPACRespuestaTimbrado& answer) {
  const std::string rfc = TagAttribute(request.CfdiXml, "<cfdi:Emisor", "rfc");
  const std::string folio = TagAttribute(request.CfdiXml, "<tfd:TimbreFiscalDigital", "uuid");
  try {
    TMode mode = ReadMode(production);
    TReachMessage cancel_folio("CancelFolio");
    cancel_folio.Set("UUID", folio).Set("Reason", request.CancelaMotivo);
    // The replacing folio goes only with motive "01", and only when there is one.
    if (request.CancelaMotivo == "01" && !request.CancelaFolioSustitucion.empty())
      cancel_folio.Set("UUIDSubstitute", request.CancelaFolioSustitucion);
    TReachMessage message("CancelacionFiscalRequest");
    message.Set("RFC", rfc).Add("Folios", cancel_folio);
    answer.PACUrl = mode.cancellation_wsdl.url;
    // The copy keeps the timeout and CA file of the description's endpoint and changes only the
    // address.
    TPacEndpoint service = mode.cancellation_wsdl;
    service.url = CancellationAddress(mode.cancellation_wsdl);
    Call(service, mode, "ICancelacion", "Cancelar", WriteReachMessage(message, mode.service_namespace),
         request.Password);

    const std::string on_error = XmlTextBetween("<OnError>", "</OnError>", FPacResponse);
    const std::string tracking = XmlTextBetween("<TrackingId>", "</TrackingId>", FPacResponse);
    answer.TieneTimbre = true;
    // An accepted request is not yet a cancellation, so this stays false even on success;
    // ConsultaComprobante2022 sets it once the state reads "cancelado".
    answer.Cancelado = false;
    answer.UUID = folio;
    answer.FechaTimbrado = NowText();
    answer.selloCFD.clear();
    answer.noCertificadoSAT.clear();
    // Only an explicit "false", in any case, counts as accepted; any other text leads to the error
    // branch, which reports the service's code and message and keeps the raw response.
    if (LowerCase(on_error) == "false") {
      answer.Codigo = "valido";
      answer.Mensaje = "Solicitud exitosa";
      answer.EsCancelable = true;
      // The tracking id is what the service returns for an accepted request, so it fills both the
      // seal and the XML field.
      answer.selloSAT = tracking;
      answer.CfdiXml = tracking;
    } else {
      answer.Codigo = XmlTextBetween("<Code>", "</Code>", FPacResponse);
      answer.Mensaje = XmlTextBetween("<Message>", "</Message>", FPacResponse);
      answer.EsCancelable = false;
      answer.selloSAT.clear();
      answer.CfdiXml = FPacResponse;
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
  } catch (const std::exception& error) {
    // No answer, one that is no envelope or the PAC's own failure: it may
    // have taken the cancellation. A fault that refuses the request did not.
    const auto* fault = dynamic_cast<const ESoapFault*>(&error);
    // True for an error that is no SOAP fault, such as a timeout, and for a fault that does not
    // refuse the request; false for a refusing one. The message prefix follows the same flag.
    answer.PuedeReintentar = fault == nullptr || !fault->RefusesTheRequest();
    answer.Codigo = "999";
    answer.Mensaje = std::string(answer.PuedeReintentar ? "Error de Conexion: " : "") + "Error Exception " +
                     ClassAndMessage(error);
    ClearStampAndXml(answer);
    answer.Cancelado = answer.EsCancelable = false;
    // Assigned after the clearing, so the failed answer still tells which folio it concerns.
    answer.UUID = folio;
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

// Asks for the folio's state and maps the reply to the answer's flags. A failed call does not
// return early: its error is kept as text and decided on below, so both outcomes share one way of
// filling the answer.
void TPacReachCoreEngine::ConsultaComprobante2022(bool production, const TSolicitudCrearCfdi& request,
                                                  TPACRespuestaTimbrado& answer) {
  const std::string folio = TagAttribute(request.CfdiXml, "<tfd:TimbreFiscalDigital", "uuid");
  // Declared outside the try blocks because its namespace is needed again to find the body of the
  // response.
  TMode mode;
  try {
    mode = ReadMode(production);
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
    return;
  }
  std::string call_error;
  try {
    answer.PACUrl = mode.cancellation_wsdl.url;
    TPacEndpoint service = mode.cancellation_wsdl;
    service.url = CancellationAddress(mode.cancellation_wsdl);
    Call(service, mode, "ICancelacion", "GetFolioStatusDetail",
         WriteReachMessage(TReachMessage("FolioStatusRequest").Set("UUID", folio), mode.service_namespace),
         request.Password);
  } catch (const std::exception& error) {
    call_error = ClassAndMessage(error);
  }
  auto between = [this](const std::string& tag) {
    return XmlTextBetween("<" + tag + ">", "</" + tag + ">", FPacResponse);
  };
  const std::string status_code = between("StatusCode");
  const std::string cancellable = between("IsCancellable");
  const std::string state = between("State");
  const std::string cancellation_status = between("CancellationStatus");
  const std::string sat_sent = LowerCase(between("SatSentRequest"));
  const std::string result_message = between("ResultMessage");
  // The start tag must match in full, its namespace declaration included, for the body to be
  // found.
  const std::string body = XmlTextBetween("<FolioStatusResponse xmlns=\"" + mode.service_namespace + "\">",
                                          "</FolioStatusResponse>", FPacResponse);
  const bool ok = status_code == kObtained;
  const std::string detail(Trim(cancellable + " " + result_message));
  const std::string cancellable_lower = LowerCase(cancellable);

  // Sets the fields common to all outcomes. Without a result it also clears date, seal and XML;
  // with one it stores the response body and leaves date and seal alone, so a branch wanting a new
  // date must set it afterwards.
  auto fill = [&](std::string codigo, std::string mensaje, bool tiene, bool cancelado, bool cancelable) {
    answer.Codigo = std::move(codigo);
    answer.Mensaje = std::move(mensaje);
    answer.TieneTimbre = tiene;
    answer.Cancelado = cancelado;
    answer.EsCancelable = cancelable;
    answer.UUID = folio;
    answer.selloCFD.clear();
    answer.noCertificadoSAT.clear();
    if (tiene) {
      answer.CfdiXml = body;
    } else {
      answer.FechaTimbrado.clear();
      answer.selloSAT.clear();
      answer.CfdiXml.clear();
    }
  };
  // Tested first, so nothing parsed from the response can hide a failed call.
  if (!call_error.empty()) {
    fill("999", "Error Exception " + call_error, false, false, false);
  } else if (ok && LowerCase(state) == "cancelado") {
    fill(state, cancellation_status, true, true, true);
    // The time of this query, not the moment at which the cancellation took effect.
    answer.FechaTimbrado = NowText();
  } else if (ok && (cancellable_lower == "no cancelable" || cancellable_lower == "no encontrado")) {
    // A document that cannot be cancelled, or was not found, still counts as a result: the state
    // becomes the code and both cancellation flags are false.
    fill(state, cancellation_status, true, false, false);
  } else if ((ok && (cancellable_lower == "cancelable sin aceptación" ||
                     cancellable_lower == "cancelable con aceptación")) ||
             sat_sent == "false" || (sat_sent == "true" && cancellable_lower.empty())) {
    // Reached with either cancellable wording if the status code is the success text.
    // SatSentRequest can also lead here without that text: "false" is enough, while "true" needs
    // an empty IsCancellable.
    fill(state, detail, true, false, true);
  } else {
    // An unknown combination is reported as "999" with the texts received, rather than being
    // guessed to be cancellable.
    fill("999", "No Interpretada " + detail, false, false, false);
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

// A new engine for each call keeps the captured texts of one request out of the answer to the
// next, also when a call fails before sending.
void ReachCoreSolicita(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                       TPACRespuestaTimbrado& answer) {
  TPacReachCoreEngine(environment).Solicita(production, request, answer);
}
void ReachCoreCancelaCfdi2022(const TPacEnvironment& environment, bool production,
                              const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacReachCoreEngine(environment).CancelaCfdi2022(production, request, answer);
}
void ReachCoreConsultaComprobante2022(const TPacEnvironment& environment, bool production,
                                      const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacReachCoreEngine(environment).ConsultaComprobante2022(production, request, answer);
}

}  // namespace brulon
