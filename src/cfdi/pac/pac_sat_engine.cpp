#include "cfdi/pac/pac_sat_engine.h"

#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/pac_engine_routes.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/soap_transport.h"

namespace brulon {

std::string TPacCFDISATEngine::ExpresionImpresa(std::string_view xml) {
  std::string expression = "?re=*rfcemisor*&rr=*rfcreceptor*&tt=*total*&id=*uuid*";
  ReplaceAllText(expression, "*rfcemisor*", TagAttribute(xml, "<cfdi:Emisor", "rfc"));
  ReplaceAllText(expression, "*rfcreceptor*", TagAttribute(xml, "<cfdi:Receptor", "rfc"));
  ReplaceAllText(expression, "*uuid*", TagAttribute(xml, "<tfd:TimbreFiscalDigital", "uuid"));
  ReplaceAllText(expression, "*total*", TagAttribute(xml, "<cfdi:Comprobante", "total"));
  return expression;
}

void TPacCFDISATEngine::ConsultaComprobante(bool, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) {
  const std::string folio = TagAttribute(request.CfdiXml, "<tfd:TimbreFiscalDigital", "uuid");
  try {
    // There is one SAT service: its production address.
    TPacEndpoint endpoint =
        PacEndpoint(environment_, kSatSection, true, "ProductionAddress", "/ConsultaCFDIService.svc");
    endpoint.max_answer_bytes = kSoapStatusAnswerMaxBytes;
    const std::string service_namespace = environment_.Require(kSatSection, "Namespace");
    const std::string expression = ExpresionImpresa(request.CfdiXml);
    answer.PACUrl = endpoint.url;

    const std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
                                 std::string(kSoap11Namespace) + "\"><soap:Body><Consulta xmlns=\"" +
                                 XmlEscapeAttribute(service_namespace) + "\"><expresionImpresa>" +
                                 XmlEscapeText(expression) + "</expresionImpresa></Consulta></soap:Body></soap:Envelope>";
    TSoapTransport transport(endpoint);
    transport.BeforeExecute = [&](const std::string& text) { FPacRequest = CapturedLines(text); };
    transport.AfterExecute = [&](const std::string& text) { FPacResponse = CapturedLines(text); };
    std::string response;
    try {
      response = transport.Call({TSoapVersion::k11, service_namespace + "IConsultaCFDIService/Consulta", envelope});
    } catch (const std::exception& error) {
      // A failed call is a failure, never the status "-".
      answer.Codigo = "999";
      answer.Mensaje = "Error Exception " + ClassAndMessage(error);
      ClearStampAndXml(answer);
      answer.UUID = folio;
      answer.PACRequest = FPacRequest;
      answer.PACResponse = FPacResponse;
      return;
    }
    // From the parsed answer: a comment or a CDATA text shaped like the element never counts.
    auto result = [&](std::string_view element) {
      return std::string(Trim(SoapBodyText(response, {"ConsultaResponse", "ConsultaResult", element}).value_or("")));
    };
    const std::string estado = result("Estado");
    const std::string cancelacion = result("EstatusCancelacion");
    answer.Codigo = estado;
    answer.TieneTimbre = true;
    answer.Mensaje = estado + "-" + cancelacion;
    answer.UUID = folio;
    answer.CfdiXml = FPacResponse;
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

void SatConsultaComprobante(const TPacEnvironment& environment, bool production, const TSolicitudCrearCfdi& request,
                            TPACRespuestaTimbrado& answer) {
  TPacCFDISATEngine(environment).ConsultaComprobante(production, request, answer);
}

}  // namespace brulon
