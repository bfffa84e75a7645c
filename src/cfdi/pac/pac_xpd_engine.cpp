#include "cfdi/pac/pac_xpd_engine.h"

#include <pugixml.hpp>

#include <map>

#include "base/base64.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_routes.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/soap_transport.h"
#include "cfdi/seal/cancellation_request.h"

namespace brulon {

namespace {

std::string_view LocalName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The members of the optional "return" element of the operation's answer,
// by name; empty when the answer has none.
std::map<std::string, std::string> ReturnMembers(const std::string& envelope) {
  std::map<std::string, std::string> members;
  pugi::xml_document document;
  if (!document.load_buffer(envelope.data(), envelope.size())) return members;
  pugi::xml_node body;
  for (pugi::xml_node child : document.document_element().children())
    if (LocalName(child.name()) == "Body") body = child;
  pugi::xml_node operation = body.find_child([](pugi::xml_node node) { return node.type() == pugi::node_element; });
  for (pugi::xml_node result : operation.children()) {
    if (LocalName(result.name()) != "return") continue;
    for (pugi::xml_node member : result.children())
      if (member.type() == pugi::node_element) members[std::string(LocalName(member.name()))] = member.text().get();
  }
  return members;
}

std::string Member(const std::map<std::string, std::string>& members, const std::string& name) {
  auto found = members.find(name);
  return found == members.end() ? std::string() : found->second;
}

// Document style with unqualified parameters: the operation's element in
// the service namespace, each parameter without namespace.
std::string Envelope(const std::string& service_namespace, const std::string& operation,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> parameters) {
  std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope xmlns:soapenv=\"" +
                         std::string(kSoap11Namespace) + "\" xmlns:ns=\"" + XmlEscapeAttribute(service_namespace) +
                         "\"><soapenv:Body><ns:" + operation + ">";
  for (const auto& [name, value] : parameters)
    envelope += "<" + std::string(name) + " xmlns=\"\">" + XmlEscapeText(value) + "</" + std::string(name) + ">";
  return envelope + "</ns:" + operation + "></soapenv:Body></soapenv:Envelope>";
}

}  // namespace

void TPacXpdEngine::Stamp(bool production, bool retention, const TSolicitudCrearCfdi& request,
                          TPACRespuestaTimbrado& answer) {
  try {
    const std::string url_key = ModeKey(production, retention ? "RetentionStampingUrl" : "StampingUrl");
    // The PAC serves its retention stamping without TLS only.
    TPacEndpoint endpoint = PacEndpoint(environment_, kXpdSection, production, url_key, "", retention);
    answer.PACUrl = endpoint.url;
    const std::string service_namespace = environment_.Require(kXpdSection, "StampingNamespace");
    const std::string user = environment_.Require(kXpdSection, ModeKey(production, "User"));
    const std::string password = environment_.Require(kXpdSection, ModeKey(production, "Password"));

    std::string cfdi;
    if (retention) {
      cfdi = StringToBase64(request.CfdiXml);
    } else {
      std::string xml = request.CfdiXml;
      ReplaceAllText(xml, "\r\n", "");
      cfdi = StringToBase64(xml);
    }
    TSoapTransport transport(endpoint);
    transport.BeforeExecute = [&](const std::string& text) { FPacRequest = MaskSecrets(text, {password}); };
    transport.AfterExecute = [&](const std::string& text) { FPacResponse = MaskSecrets(text, {password}); };
    const std::string response = transport.Call(
        {TSoapVersion::k11, "timbrar",
         Envelope(service_namespace, "timbrar", {{"usuario", user}, {"contrasena", password}, {"cfdi", cfdi}})});

    const auto members = ReturnMembers(response);
    const std::string codigo = Member(members, "codigo");
    const std::string mensaje = Member(members, "mensaje");
    const std::string timbre = Member(members, "timbre");
    if (codigo.empty()) {
      // An envelope without the operation's result: nothing says whether it stamped.
      AnswerUnread(answer, AnswerExcerpt(endpoint.url, 200, FPacResponse));
    } else if (codigo == "200" || codigo == "504") {
      answer.Codigo = codigo;
      answer.TieneTimbre = true;
      answer.Mensaje = mensaje;
      answer.UUID = Member(members, "uuid");
      const std::string tfd = XmlTextBetween("<tfd:TimbreFiscalDigital", "/>", timbre);
      answer.FechaTimbrado = XmlAttrValue("FechaTimbrado", tfd);
      answer.selloCFD = XmlAttrValue("selloCFD", tfd);
      answer.noCertificadoSAT = XmlAttrValue("noCertificadoSAT", tfd);
      answer.selloSAT = XmlAttrValue("selloSAT", tfd);
      answer.CfdiXml = retention ? timbre : std::string();
    } else {
      answer.Codigo = codigo;
      answer.Mensaje = codigo == "505" && mensaje.empty() ? "Valor recibido ACfdiXML no correcto" : mensaje;
      ClearStampAndXml(answer);
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
  } catch (const std::exception& error) {
    answer.Codigo = "999";
    answer.Mensaje = ErrorExceptionText(error);
    ClearStampAndXml(answer);
    answer.PuedeReintentar = true;
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

void TPacXpdEngine::Cancel(bool production, bool retention, const TSolicitudCrearCfdi& request,
                           TPACRespuestaTimbrado& answer) {
  try {
    const std::string url_key = ModeKey(production, retention ? "RetentionCancellationUrl" : "CancellationUrl");
    // Plain HTTP is what the PAC serves for retention cancellation and for
    // its test cancellation.
    TPacEndpoint endpoint =
        PacEndpoint(environment_, kXpdSection, production, url_key, "", retention || !production);
    answer.PACUrl = endpoint.url;
    const std::string service_namespace = environment_.Require(kXpdSection, "CancellationNamespace");
    const std::string user = environment_.Require(kXpdSection, ModeKey(production, "User"));
    const std::string password = environment_.Require(kXpdSection, ModeKey(production, "Password"));

    TCancelacionRequest signed_request =
        GeneraXmlCancelacionSat(request.CertificadoPublico, request.LlavePrivadaXml, request.CfdiXml);
    if (!signed_request.ok()) {
      // A request that could not be signed is never sent.
      answer.Codigo = "999";
      answer.Mensaje = signed_request.error.empty() ? "Error: the cancellation request was not signed"
                                                    : MaskSecrets(signed_request.error, {request.LlavePrivadaXml});
      ClearStampAndXml(answer);
      return;
    }
    TSoapTransport transport(endpoint);
    transport.BeforeExecute = [&](const std::string& text) { FPacRequest = MaskSecrets(text, {password}); };
    transport.AfterExecute = [&](const std::string& text) { FPacResponse = MaskSecrets(text, {password}); };
    const std::string response = transport.Call(
        {TSoapVersion::k11, "",
         Envelope(service_namespace, "cancelar",
                  {{"usuario", user}, {"token", password}, {"xmlBytes", StringToBase64(signed_request.xml)}})});

    const auto members = ReturnMembers(response);
    const std::string status = Member(members, "codEstatus");
    const std::string acuse = Member(members, "acuse");
    answer.Codigo = status;
    answer.Mensaje = Member(members, "codMensaje");
    if (status == "200" || status == "201" || status == "202") {
      answer.TieneTimbre = true;
      // The cancellation process reads Cancelado, the retention emission TieneTimbre.
      answer.Cancelado = true;
      answer.UUID = XmlTextBetween("<UUID>", "</UUID>", acuse);
      answer.FechaTimbrado = XmlAttrValue("Fecha", XmlTextBetween("<CancelaCFDResult", ">", acuse));
      answer.selloCFD.clear();
      answer.noCertificadoSAT.clear();
      answer.selloSAT = XmlTextBetween("<SignatureValue>", "</SignatureValue>", acuse);
      answer.CfdiXml = acuse;
    } else {
      ClearStampFields(answer);
      answer.CfdiXml = "Error: Xml Solicitud:" + signed_request.xml;
      // An envelope without the operation's status: nothing says whether
      // the PAC took the cancellation.
      if (status.empty()) AnswerUnread(answer, AnswerExcerpt(endpoint.url, 200, FPacResponse));
    }
  } catch (const EPacSetting& error) {
    AnswerMissingSetting(error, answer);
  } catch (const std::exception& error) {
    // No answer, one that is no envelope or the PAC's own failure: it may
    // have taken the cancellation. A fault that refuses the request did not.
    const auto* fault = dynamic_cast<const ESoapFault*>(&error);
    if (fault != nullptr && fault->RefusesTheRequest()) {
      answer.Codigo = "999";
      answer.Mensaje = ErrorExceptionText(error);
      ClearStampAndXml(answer);
    } else {
      AnswerUnread(answer, ErrorExceptionText(error));
    }
  }
  answer.PACRequest = FPacRequest;
  answer.PACResponse = FPacResponse;
}

void TPacXpdEngine::Solicita(bool production, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  Stamp(production, false, request, answer);
}
void TPacXpdEngine::SolicitaRetencionPago(bool production, const TSolicitudCrearCfdi& request,
                                          TPACRespuestaTimbrado& answer) {
  Stamp(production, true, request, answer);
}
void TPacXpdEngine::Cancela(bool production, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  Cancel(production, false, request, answer);
}
void TPacXpdEngine::CancelaRetencionPago(bool production, const TSolicitudCrearCfdi& request,
                                         TPACRespuestaTimbrado& answer) {
  Cancel(production, true, request, answer);
}

void XpdSolicita(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                 TPACRespuestaTimbrado& answer) {
  TPacXpdEngine(environment).Solicita(production, request, answer);
}
void XpdSolicitaRetencionPago(const TPacEnvironment& environment, bool production,
                              const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacXpdEngine(environment).SolicitaRetencionPago(production, request, answer);
}
void XpdCancela(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                TPACRespuestaTimbrado& answer) {
  TPacXpdEngine(environment).Cancela(production, request, answer);
}
void XpdCancelaRetencionPago(const TPacEnvironment& environment, bool production,
                             const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  TPacXpdEngine(environment).CancelaRetencionPago(production, request, answer);
}

}  // namespace brulon
