// The Facturador Electronico engine against its double: stamping,
// cancellation of CFDIs and retention receipts, status and related CFDIs.

#include "cfdi/pac/pac_facelec_engine.h"

#include <gtest/gtest.h>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "net/http_client.h"
#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

constexpr const char* kNamespace = "http://facturador.test/timbrado/";
constexpr const char* kPassword = "Pw&d<3>\"x";
const std::string kKeyLf = "-----BEGIN KEY-----\nQUJDREVGR0g=\nSUpLTE1OT1A=\n-----END KEY-----\n";

std::string Ini(const std::string& address, const std::string& extra = "") {
  return "[FacturadorElectronico]\nProductionAddress=" + address + "\nTestAddress=" + address +
         "\nNamespace=" + kNamespace + "\nProductionUser=PRODUSERPRODUSER\nProductionPassword=" + kPassword +
         "\nTestUser=demo\nTestPassword=" + kPassword + "\n" + extra;
}

// The stamping double: stamps the posted CFDI with the test PAC key.
TPacDoubleAnswer StampingAnswer(const TPacDoubleCall& call) {
  std::string cfdi = XmlUnescapeText(XmlTextBetween("<tim:CFDIcliente>", "</tim:CFDIcliente>", call.body));
  TDoubleStamp stamp = TestPacStamper().Stamp(cfdi);
  return TPacDoubleAnswer::Xml(SoapEnvelope12(
      "<obtenerTimbradoResponse xmlns=\"" + std::string(kNamespace) + "\"><obtenerTimbradoResult><timbre esValido=\"True\">" +
      stamp.element + "</timbre></obtenerTimbradoResult></obtenerTimbradoResponse>"));
}

std::string CancellationAnswer(const std::string& solicitud_attributes, const std::string& inner) {
  return SoapEnvelope11("<CancelarComprobanteResponse xmlns=\"" + std::string(kNamespace) +
                        "\"><CancelarComprobanteResult><Solicitud " + solicitud_attributes + ">" + inner +
                        "</Solicitud></CancelarComprobanteResult></CancelarComprobanteResponse>");
}

class FacElecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pac.Start();
    config.SetPacIni(Ini(pac.Address()));
  }

  TPACRespuestaTimbrado Run(TPacOperation operation, const TSolicitudCrearCfdi& request) {
    return Dispatch(config, operation, request);
  }

  TSolicitudCrearCfdi Request(std::string xml = SealedCfdi40()) {
    TSolicitudCrearCfdi request;
    request.Pac = "dotNET01";
    request.CfdiXml = std::move(xml);
    request.LlavePrivadaXml = kKeyLf;
    request.CertificadoPublico = "Q0VSVA==";
    request.User = "request-user";
    request.Password = "request-password";
    return request;
  }

  PacConfig config;
  TPacDouble pac{"facturador"};
};

TEST_F(FacElecTest, StampingPlacesThePacsStampWhoseSealVerifies) {
  pac.Script("/timbrado.asmx", StampingAnswer);
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request());
  ASSERT_TRUE(answer.TieneTimbre) << answer.Mensaje;
  EXPECT_EQ(answer.Codigo, "OK");
  EXPECT_EQ(answer.Mensaje, "CFDI Timbrado Correctamente");
  EXPECT_EQ(answer.TFDVersion, "1.1");
  EXPECT_EQ(answer.RfcProvCertif, "PPR010101AB3");
  EXPECT_EQ(answer.noCertificadoSAT, "30001000000500000103");
  EXPECT_EQ(answer.Leyenda, "");
  EXPECT_EQ(answer.PACResponse.rfind("xmlns:tfd=", 0), 0u) << answer.PACResponse.substr(0, 80);
  ASSERT_EQ(answer.CfdiXml.rfind(std::string(kUtf8Declaration) + "<cfdi:Comprobante", 0), 0u);
  EXPECT_NE(answer.CfdiXml.find(answer.UUID), std::string::npos);
  EXPECT_EQ(VerifyStampSeal(answer.CfdiXml), "");
  EXPECT_EQ(ValidateCfdi40(answer.CfdiXml), "");
  EXPECT_EQ(answer.PACUrl, pac.Address() + "/timbrado.asmx");

  std::vector<TPacDoubleCall> calls = pac.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, std::string(kNamespace) + "obtenerTimbrado");
  EXPECT_EQ(calls[0].content_type, "text/xml; charset=utf-8");
  EXPECT_NE(calls[0].body.find("<tim:Usuario>demo</tim:Usuario>"), std::string::npos);
  EXPECT_NE(calls[0].body.find("<tim:password>Pw&amp;d&lt;3&gt;&quot;x</tim:password>"), std::string::npos);
  EXPECT_EQ(calls[0].body.find("request-password"), std::string::npos);
  EXPECT_EQ(calls[0].body.find("&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;"),
            calls[0].body.find("<tim:CFDIcliente>") + 17);
  EXPECT_NE(calls[0].body.find("&lt;cfdi:Comprobante"), std::string::npos);
  EXPECT_EQ(answer.PACRequest.find("Pw&amp;d"), std::string::npos);
  // The logged copy is the posted envelope with placeholders for the credentials.
  std::string logged = calls[0].body;
  ReplaceAllText(logged, "<tim:Usuario>demo</tim:Usuario><tim:password>Pw&amp;d&lt;3&gt;&quot;x</tim:password>",
                 "<tim:Usuario>*MyUsr*</tim:Usuario><tim:password>*MyPass*</tim:password>");
  EXPECT_EQ(answer.PACRequest, logged);
}

// An answer that holds neither a stamp nor the PAC's errors (a server
// error, an empty result, a cut or garbage body) says nothing of whether the
// PAC stamped: it is answered as no answer, to be asked again, with what
// came for the log. A status that refuses the request as sent is final.
TEST_F(FacElecTest, StampingAnswersOfErrorsAndOfAStampGivenBefore) {
  TDoubleStamp stamp = TestPacStamper().Stamp(SealedCfdi40());
  struct Case {
    std::string body;
    int status;
    bool stamped;
    bool retry;
    std::string mensaje;   // a prefix when retried
    std::string response;  // expected PACResponse when not stamped ("" = the body)
  };
  const std::string tfd_escaped = XmlEscapeAttribute(stamp.element);
  const std::string url = pac.Address() + "/timbrado.asmx";
  const Case cases[] = {
      {SoapEnvelope12("<errores><Error codigo=\"307\" mensaje=\"Timbrado previamente\" /><Error codigo=\"TIMBRE\" "
                      "mensaje=\"" + tfd_escaped + "\" /></errores>"),
       200, true, false, "CFDI Timbrado Correctamente", ""},
      {SoapEnvelope12("<errores><Error codigo=\"c1\" mensaje=\"m1\" /><Error codigo=\"c2\" mensaje=\"m2\" /></errores>"),
       200, false, false, "|c1-m1|c2-m2|", ""},
      {SoapEnvelope12("<nada/>"), 200, false, true, "Error de Conexion: HTTP 200 from " + url + ", ", ""},
      {"oops", 500, false, true, "Error de Conexion: HTTP 500 from " + url + ", 4 bytes: oops",
       "HTTP Response Code=500"},
      {"<soap:Envelope><soap:Bo", 200, false, true, "Error de Conexion: HTTP 200 from " + url + ", 23 bytes: <soap", ""},
      {"", 503, false, true, "Error de Conexion: HTTP 503 from " + url + ", 0 bytes", "HTTP Response Code=503"},
      {"denied", 401, false, false, "|HTTP 401 from " + url + ", 6 bytes: denied|", "HTTP Response Code=401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mensaje + " " + std::to_string(c.status));
    pac.ScriptOnce("/timbrado.asmx", TPacDoubleAnswer::Xml(c.body, c.status));
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request());
    EXPECT_EQ(answer.TieneTimbre, c.stamped);
    EXPECT_EQ(answer.PuedeReintentar, c.retry);
    if (c.retry)
      EXPECT_EQ(answer.Mensaje.rfind(c.mensaje, 0), 0u) << answer.Mensaje;
    else
      EXPECT_EQ(answer.Mensaje, c.mensaje);
    if (c.stamped) {
      EXPECT_EQ(answer.UUID, stamp.uuid);
      EXPECT_EQ(VerifyStampSeal(answer.CfdiXml), "");
    } else {
      EXPECT_EQ(answer.Codigo, "999");
      EXPECT_EQ(answer.PACResponse, c.response.empty() ? c.body : c.response);
      EXPECT_EQ(answer.CfdiXml, XmlEnsureUtf8Header(SealedCfdi40()));
    }
  }
}

TEST_F(FacElecTest, AStampThatCannotBePlacedIsAFailedStampThatKeepsTheUuid) {
  pac.Script("/timbrado.asmx", StampingAnswer);
  // A CFDI 3.2: no inserter takes it.
  std::string cfdi32 = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" sello=\"abc\">"
                       "<cfdi:Emisor rfc=\"AAA010101AAA\"/></cfdi:Comprobante>";
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request(cfdi32));
  EXPECT_FALSE(answer.TieneTimbre);
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_FALSE(answer.UUID.empty());
  EXPECT_NE(answer.Mensaje.find(answer.UUID), std::string::npos);
  EXPECT_NE(answer.PACResponse.find(answer.UUID), std::string::npos);
}

TEST_F(FacElecTest, StampingFailuresOfTheConnectionPassToTheCaller) {
  pac.Script("/timbrado.asmx", [](const TPacDoubleCall& call) {
    TPacDoubleAnswer answer = StampingAnswer(call);
    answer.delay = std::chrono::milliseconds(3000);
    return answer;
  });
  config.SetTimeOut(300);
  EXPECT_THROW(Run(&TMultiPACEngine::SolicitaTimbrado, Request()), THttpError);
  pac.Stop();
  // The caller still has the logged envelope of what it tried to post.
  TMultiPACEngine dispatcher(config.Environment());
  TPACRespuestaTimbrado answer;
  EXPECT_THROW(dispatcher.SolicitaTimbrado(Request(), answer), THttpError);
  EXPECT_NE(answer.PACRequest.find("<tim:Usuario>*MyUsr*</tim:Usuario><tim:password>*MyPass*</tim:password>"),
            std::string::npos);
  EXPECT_NE(answer.PACRequest.find("&lt;cfdi:Comprobante"), std::string::npos);
  EXPECT_EQ(answer.PACRequest.find("Pw&amp;d"), std::string::npos);
}

TEST_F(FacElecTest, AMissingSettingSendsNothing) {
  config.SetPacIni("[FacturadorElectronico]\nTestAddress=" + pac.Address() + "\nNamespace=" + kNamespace + "\n");
  for (auto operation : {&TMultiPACEngine::SolicitaTimbrado, &TMultiPACEngine::SolicitaCancelacion,
                         &TMultiPACEngine::ConsultaComprobante, &TMultiPACEngine::SolicitaCancelacionRetencionPago,
                         &TMultiPACEngine::ConsultaRelacionados}) {
    TPACRespuestaTimbrado answer = Run(operation, Request());
    EXPECT_EQ(answer.Codigo, "999");
    EXPECT_NE(answer.Mensaje.find("[FacturadorElectronico] TestUser"), std::string::npos) << answer.Mensaje;
  }
  EXPECT_TRUE(pac.Calls().empty());
  // A plain http:// address away from the loopback is refused the same way.
  config.SetPacIni(Ini("http://pac.example.invalid"));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request());
  EXPECT_NE(answer.Mensaje.find("https://"), std::string::npos) << answer.Mensaje;
}

TEST_F(FacElecTest, CancellationSendsTheMotiveAndTheReplacingFolioOnlyWithMotive01) {
  std::string stamped = SealedCfdi40();
  stamped.insert(stamped.find("</cfdi:Comprobante>"),
                 "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"t\" UUID=\"U-1\"/></cfdi:Complemento>");
  struct Case {
    std::string motive, folio;
    bool folio_sent;
  };
  const Case cases[] = {{"01", "F-2", true}, {"02", "F-2", false}, {"01", "", false}};
  for (const Case& c : cases) {
    pac.ClearCalls();
    pac.ScriptOnce("/cancelacion.asmx",
                   TPacDoubleAnswer::Xml(CancellationAnswer("esValido=\"true\" tipoCancelacion=\"Cancelable sin aceptación\"",
                                                            "<EstatusUUID>201</EstatusUUID><Acuse Fecha=\"2024-01-02T03:04:05\">"
                                                            "<SignatureValue>SIG</SignatureValue></Acuse>")));
    TSolicitudCrearCfdi request = Request(stamped);
    request.CancelaMotivo = c.motive;
    request.CancelaFolioSustitucion = c.folio;
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaCancelacion, request);
    EXPECT_EQ(answer.Codigo, "201");
    EXPECT_TRUE(answer.EsCancelable);
    EXPECT_FALSE(answer.Cancelado);
    EXPECT_EQ(answer.Mensaje, "Cancelable sin aceptación");
    EXPECT_EQ(answer.UUID, "U-1");
    EXPECT_EQ(answer.FechaTimbrado, "2024-01-02T03:04:05");
    EXPECT_EQ(answer.selloSAT, "SIG");
    ASSERT_EQ(pac.Calls().size(), 1u);
    std::string sent = XmlUnescapeText(pac.Calls()[0].body);
    EXPECT_EQ(pac.Calls()[0].action, std::string(kNamespace) + "CancelarComprobante");
    EXPECT_NE(sent.find("motivo=\"" + c.motive + "\""), std::string::npos);
    EXPECT_NE(sent.find("rfcEmisor=\"EKU9003173C9\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find("folioSustitucion=\"F-2\"") != std::string::npos, c.folio_sent);
    EXPECT_EQ(sent.find("folioSustitucion=\"\""), std::string::npos);
    // No key text in any logged text, whatever its line ends.
    for (const std::string* logged : {&answer.PACRequest, &answer.PACResponse, &answer.CfdiXml}) {
      EXPECT_EQ(logged->find("QUJDREVGR0g="), std::string::npos);
      EXPECT_EQ(logged->find("Pw&"), std::string::npos);
    }
  }
}

TEST_F(FacElecTest, CancellationOutcomes) {
  struct Case {
    std::string solicitud, inner, codigo, mensaje;
    bool cancelable;
  };
  const Case cases[] = {
      {"esValido=\"true\" estatusCancelacion=\"No cancelable\"", "<EstatusUUID>205</EstatusUUID>", "205",
       "No cancelable", false},
      {"esValido=\"False\" tipoCancelacion=\"Cancelable con aceptación\"", "<Error codigo=\"fet102\" mensaje=\"en proceso\" />",
       "FET102", "Cancelable con aceptación", true},
      {"esValido=\"False\"", "<Error codigo=\"e1\" mensaje=\"falla\" />", "E1", "falla", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codigo);
    pac.ScriptOnce("/cancelacion.asmx", TPacDoubleAnswer::Xml(CancellationAnswer(c.solicitud, c.inner)));
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request());
    EXPECT_EQ(answer.Codigo, c.codigo);
    EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_EQ(answer.EsCancelable, c.cancelable);
    EXPECT_TRUE(answer.TieneTimbre);
    EXPECT_FALSE(answer.Cancelado);
  }
  // A SOAP fault that refuses the request: the call error leads the
  // message. The PAC's own failure says nothing of whether it took the
  // cancellation: asked again.
  pac.ScriptOnce("/cancelacion.asmx", TPacDoubleAnswer::Fault("credenciales", "soap:Client"));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request());
  EXPECT_EQ(answer.Mensaje, "ESoapFault,credenciales");
  EXPECT_FALSE(answer.PuedeReintentar);
  pac.ScriptOnce("/cancelacion.asmx", TPacDoubleAnswer::Fault("servidor caido"));
  answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request());
  EXPECT_EQ(answer.Mensaje.rfind("Error de Conexion: ESoapFault,servidor caido ", 0), 0u) << answer.Mensaje;
  EXPECT_TRUE(answer.PuedeReintentar);
  EXPECT_FALSE(answer.EsCancelable);
}

TEST_F(FacElecTest, RetentionCancellationReadsTheIssuerOfEitherVersion) {
  pac.Script("/timbrado.asmx", TPacDoubleAnswer::Xml(SoapEnvelope11(
                                   "<solicitud esValido=\"true\"><UUID>R-1</UUID><EstatusUUID>1201</EstatusUUID>"
                                   "<Acuse Fecha=\"2024-05-06T07:08:09\"><SignatureValue>S</SignatureValue></Acuse>"
                                   "</solicitud>")));
  const std::string v20 = "<retenciones:Retenciones xmlns:retenciones=\"r\" Version=\"2.0\"><retenciones:Emisor "
                          "RfcE=\"EKU9003173C9\"/></retenciones:Retenciones>";
  const std::string v10 = "<retenciones:Retenciones xmlns:retenciones=\"r\" Version=\"1.0\"><retenciones:Emisor "
                          "RFCEmisor=\"AAA010101AAA\"/></retenciones:Retenciones>";
  for (const auto& [xml, rfc] : {std::pair{v20, "EKU9003173C9"}, std::pair{v10, "AAA010101AAA"}}) {
    pac.ClearCalls();
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaCancelacionRetencionPago, Request(xml));
    EXPECT_TRUE(answer.TieneTimbre);
    EXPECT_TRUE(answer.Cancelado);
    EXPECT_EQ(answer.Codigo, "1201");
    EXPECT_EQ(answer.UUID, "R-1");
    ASSERT_EQ(pac.Calls().size(), 1u);
    EXPECT_EQ(pac.Calls()[0].query, "op=CancelarComprobanteRetenciones");
    EXPECT_NE(XmlUnescapeText(pac.Calls()[0].body).find(std::string("rfcEmisor=\"") + rfc + "\""), std::string::npos);
  }
}

TEST_F(FacElecTest, StatusQueryOutcomes) {
  struct Case {
    std::string code, state, cancellable, cancel_status;
    bool tiene, cancelado, cancelable;
    std::string mensaje;
  };
  const std::string ok = "S - Comprobante obtenido satisfactoriamente.";
  const Case cases[] = {
      {ok, "CANCELADO", "", "Cancelado sin aceptación", true, true, true, "Cancelado sin aceptación"},
      {ok, "Vigente", "Cancelable con aceptación", "", true, false, true, "Cancelable con aceptación-"},
      {ok, "Vigente", "No cancelable", "", true, false, false, "No cancelable-"},
      {"N - 601", "Vigente", "Cancelable sin aceptación", "", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.cancellable);
    pac.ScriptOnce("/cancelacion.asmx",
                   TPacDoubleAnswer::Xml(SoapEnvelope11(
                       "<ConsultaComprobanteResponse><ConsultaComprobanteResult><CodigoEstatus> " + c.code +
                       " </CodigoEstatus><EsCancelable>" + c.cancellable + "</EsCancelable><Estado>" + c.state +
                       "</Estado><EstatusCancelacion>" + c.cancel_status +
                       "</EstatusCancelacion></ConsultaComprobanteResult></ConsultaComprobanteResponse>")));
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::ConsultaComprobante, Request());
    EXPECT_EQ(answer.Codigo, c.state);
    EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_EQ(answer.TieneTimbre, c.tiene);
    EXPECT_EQ(answer.Cancelado, c.cancelado);
    EXPECT_EQ(answer.EsCancelable, c.cancelable);
    EXPECT_EQ(answer.PACRequest.find("QUJDREVGR0g="), std::string::npos);
    EXPECT_EQ(answer.PACRequest.find("Pw&amp;"), std::string::npos);
  }
  EXPECT_EQ(pac.Calls().back().action, std::string(kNamespace) + "ConsultaComprobante");

  // A status in a comment never wins over the element.
  pac.ScriptOnce("/cancelacion.asmx",
                 TPacDoubleAnswer::Xml(SoapEnvelope11(
                     "<!--<CodigoEstatus>N - 601</CodigoEstatus><Estado>Vigente</Estado>--><ConsultaComprobanteResponse>"
                     "<ConsultaComprobanteResult><CodigoEstatus>" + ok + "</CodigoEstatus><EsCancelable/>"
                     "<Estado>Cancelado</Estado><EstatusCancelacion>Cancelado sin aceptación</EstatusCancelacion>"
                     "</ConsultaComprobanteResult></ConsultaComprobanteResponse>")));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::ConsultaComprobante, Request());
  EXPECT_EQ(answer.Codigo, "Cancelado");
  EXPECT_TRUE(answer.Cancelado);
}

TEST_F(FacElecTest, TlsIsVerifiedWithTheModesCaFile) {
  TPacDouble tls_pac{"facturador-tls"};
  tls_pac.Start(0, TestPkiFile("tls/server.pem").string(), TestPkiFile("tls/server.key").string());
  tls_pac.Script("/timbrado.asmx", StampingAnswer);
  config.SetPacIni(Ini(tls_pac.Address()));
  try {
    Run(&TMultiPACEngine::SolicitaTimbrado, Request());
    ADD_FAILURE() << "an unknown CA was accepted";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.kind(), THttpError::Kind::kTls) << error.what();
  }
  config.SetPacIni(Ini(tls_pac.Address(), "TestCAFile=" + TestPkiFile("tls/ca.pem").string() + "\n"));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request());
  EXPECT_TRUE(answer.TieneTimbre) << answer.Mensaje;
}

TEST_F(FacElecTest, APacIniOthersMayReadIsRefused) {
  config.SetPacIni(Ini(pac.Address()));
  std::filesystem::permissions(config.Path() / "pac.ini", std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request());
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_NE(answer.Mensaje.find("0600"), std::string::npos);
  EXPECT_TRUE(pac.Calls().empty());
}

}  // namespace
}  // namespace brulon::test

namespace brulon::test {
namespace {

TEST_F(FacElecTest, RetentionStampingPlacesTheStampWithTheReceiptsVersion) {
  pac.Script("/timbrado.asmx", [](const TPacDoubleCall& call) {
    std::string receipt = XmlUnescapeText(XmlTextBetween("<tim:CFDIcliente>", "</tim:CFDIcliente>", call.body));
    return TPacDoubleAnswer::Xml(SoapEnvelope12("<timbre esValido=\"True\">" + TestPacStamper().Stamp(receipt).element +
                                                "</timbre>"));
  });
  for (const char* name : {"retenciones20.xml", "retenciones10.xml"}) {
    SCOPED_TRACE(name);
    TPACRespuestaTimbrado answer =
        Run(&TMultiPACEngine::SolicitaTimbradoRetencionPago, Request(SealedRetention(name)));
    ASSERT_TRUE(answer.TieneTimbre) << answer.Mensaje;
    EXPECT_NE(answer.CfdiXml.find("<retenciones:Retenciones"), std::string::npos);
    EXPECT_NE(answer.CfdiXml.find(answer.UUID), std::string::npos);
  }
}

TEST_F(FacElecTest, StatusThroughTheSoapClientAndRelatedCfdis) {
  const std::string ok = "S - Comprobante obtenido satisfactoriamente.";
  pac.ScriptOnce("/cancelacion.asmx",
                 TPacDoubleAnswer::Xml(SoapEnvelope11(
                     "<ConsultaComprobanteResult><CodigoEstatus>" + ok + "</CodigoEstatus><EsCancelable>"
                     "Cancelable sin aceptación</EsCancelable><Estado>Vigente</Estado></ConsultaComprobanteResult>")));
  TPACRespuestaTimbrado status;
  TPacFacElecEngine(config.Environment()).ConsultaComprobante(false, Request(), status);
  EXPECT_EQ(status.Codigo, "Vigente");
  EXPECT_EQ(status.Mensaje, "Cancelable sin aceptación");
  EXPECT_TRUE(status.EsCancelable);
  EXPECT_FALSE(status.Cancelado);
  EXPECT_EQ(pac.Calls().back().action, std::string(kNamespace) + "ConsultaComprobante");

  pac.ScriptOnce("/cancelacion.asmx", TPacDoubleAnswer::Fault("caido"));
  TPacFacElecEngine(config.Environment()).ConsultaComprobante(false, Request(), status);
  EXPECT_EQ(status.Codigo, "999");
  EXPECT_EQ(status.Mensaje, "Error Exception ESoapFault,caido");

  struct Case {
    std::string body, codigo, mensaje;
    bool tiene;
  };
  const Case cases[] = {
      {"<Resultado>" + ok + "</Resultado><Estado>Cancelado</Estado><EstatusCancelacion>Plazo vencido</EstatusCancelacion>",
       "Cancelado", "Plazo vencido", true},
      {"<Resultado>" + ok + "</Resultado><EsCancelable>No Cancelable</EsCancelable><Estado>Vigente</Estado>",
       "No Cancelable", "No Cancelable", true},
      {"<Resultado>" + ok + "</Resultado><Estado>Vigente</Estado><EstatusCancelacion>x</EstatusCancelacion>", "Vigente",
       "x", true},
      {"<Resultado>N - 602</Resultado><Estado>Vigente</Estado>", "Vigente", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    pac.ScriptOnce("/cancelacion.asmx", TPacDoubleAnswer::Xml(SoapEnvelope11(c.body)));
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::ConsultaRelacionados, Request());
    EXPECT_EQ(answer.Codigo, c.codigo);
    EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_EQ(answer.TieneTimbre, c.tiene);
    EXPECT_EQ(pac.Calls().back().action, std::string(kNamespace) + "ConsultaComprobanteRelacionados");
  }
}

}  // namespace
}  // namespace brulon::test
