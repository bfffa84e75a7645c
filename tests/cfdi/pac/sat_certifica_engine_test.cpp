// The SAT status service engine and the CertificaCfdi engine against their doubles.

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/pac_certifica_engine.h"
#include "cfdi/pac/pac_sat_engine.h"
#include "net/http_client.h"
#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

// Drives the SAT status engine and the CertificaCfdi stamping engine through Dispatch, with local
// HTTP doubles in place of the services. A test scripts what the double answers on a path,
// dispatches a request whose Pac names the engine, then reads the answer and often the calls the
// double recorded. The status engine reports the failures tested here as Codigo 999, while a
// refused connection leaves the stamping engine as an exception. Each fixture starts its double
// before writing the INI, since the INI needs its address. The first test needs no server and
// checks only how the status query is formed from the CFDI text.
TEST(SatEngineExpression, ReadsTheValuesAsWrittenWhateverTheVersion) {
  struct Case {
    std::string xml, expected;
  };
  // Most of these texts are not closed, so the values are picked from the text and not from a
  // parsed document. A value that is not found leaves its key in place with nothing after it: Rfc
  // in single quotes or with blanks around "=" gives "?re=&rr=&tt=1&id=". Elements without the
  // cfdi prefix are not read at all, and an entity such as &amp; is passed on as written.
  const Case cases[] = {
      {"<cfdi:Comprobante version=\"3.2\" total=\"116.00\"><cfdi:Emisor rfc=\"AAA010101AAA\"/><cfdi:Receptor "
       "rfc=\"XAXX010101000\"/><tfd:TimbreFiscalDigital UUID=\"U\"/>",
       "?re=AAA010101AAA&rr=XAXX010101000&tt=116.00&id=U"},
      {"<cfdi:Comprobante Version=\"4.0\" Total=\"116.00\"><cfdi:Emisor Rfc=\"AAA010101AAA\"/><cfdi:Receptor "
       "Rfc=\"XAXX010101000\"/><tfd:TimbreFiscalDigital UUID=\"U\"/>",
       "?re=AAA010101AAA&rr=XAXX010101000&tt=116.00&id=U"},
      {"<retenciones:Retenciones><tfd:TimbreFiscalDigital UUID=\"R\"/>", "?re=&rr=&tt=&id=R"},
      {"<cfdi:Comprobante Total=\"1\"><cfdi:Emisor Rfc='AAA010101AAA'/><cfdi:Receptor Rfc = \"X\"/>",
       "?re=&rr=&tt=1&id="},
      {"<cfdi:Emisor Rfc=\"A&amp;B010101AAA\"/>", "?re=A&amp;B010101AAA&rr=&tt=&id="},
      {"<Comprobante Total=\"1\"><Emisor Rfc=\"A\"/>", "?re=&rr=&tt=&id="},
  };
  for (const Case& c : cases) EXPECT_EQ(TPacCFDISATEngine::ExpresionImpresa(c.xml), c.expected) << c.xml;
}

// Holds a started double, an INI that points the engine at it and a request whose CFDI has an
// issuer with an escaped "&", a total and a UUID. The tests change only what the double answers,
// the time limit or whether it runs.
class SatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sat.Start();
    config.SetPacIni("[SATConsulta]\nProductionAddress=" + sat.Address() + "\nNamespace=http://tempuri.org/\n");
    request.Pac = "WebServSat";
    request.CfdiXml = "<cfdi:Comprobante Total=\"116.00\"><cfdi:Emisor Rfc=\"A&amp;B010101AAA\"/><cfdi:Receptor "
                      "Rfc=\"XAXX010101000\"/><tfd:TimbreFiscalDigital UUID=\"U-9\"/></cfdi:Comprobante>";
  }
  // Builds a regular answer with the prefix "a" bound to the contract's namespace. Both arguments
  // go into the XML as they are, so they must already be valid element content.
  static std::string Answer(const std::string& estado, const std::string& cancelacion) {
    return SoapEnvelope11(
        "<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
        "xmlns:a=\"http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\">"
        "<a:CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</a:CodigoEstatus><a:Estado>" +
        estado + "</a:Estado><a:EstatusCancelacion>" + cancelacion +
        "</a:EstatusCancelacion></ConsultaResult></ConsultaResponse>");
  }
  PacConfig config;
  TPacDouble sat{"sat"};
  TSolicitudCrearCfdi request;
};

TEST_F(SatEngineTest, TheStatusAndItsCancellationJoinedByADash) {
  // The blanks around the status must be trimmed, and the empty cancellation still leaves the
  // dash: "  Vigente " and "" give "Vigente-".
  sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml(Answer("  Vigente ", "")));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Codigo, "Vigente");
  EXPECT_EQ(answer.Mensaje, "Vigente-");
  // Here the flag goes with a status that was obtained, not with a new stamp. The UUID is the one
  // in the request's CFDI, as the answer carries none.
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_EQ(answer.UUID, "U-9");
  EXPECT_EQ(answer.PACUrl, sat.Address() + "/ConsultaCFDIService.svc");
  EXPECT_EQ(answer.CfdiXml, answer.PACResponse);
  EXPECT_EQ(answer.PACResponse.substr(answer.PACResponse.size() - 2), "\r\n");
  std::vector<TPacDoubleCall> calls = sat.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The action is the INI's Namespace followed by the contract and the operation, so a change of
  // Namespace changes this header too.
  EXPECT_EQ(calls[0].action, "http://tempuri.org/IConsultaCFDIService/Consulta");
  // After one unescape the issuer still reads A&amp;B. It was therefore escaped twice in the body,
  // as A&amp;amp;B: once in the CFDI, where the value is taken as written, and once more when it
  // was put into the envelope.
  EXPECT_EQ(XmlUnescapeText(XmlTextBetween("<expresionImpresa>", "</expresionImpresa>", calls[0].body)),
            "?re=A&amp;B010101AAA&rr=XAXX010101000&tt=116.00&id=U-9");

  sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml(Answer("Cancelado", " Cancelado sin aceptación ")));
  answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Mensaje, "Cancelado-Cancelado sin aceptación");
}

// What only looks like the status in the text never counts: the status is
// the element of the parsed answer.
TEST_F(SatEngineTest, TheStatusIsTheElementNeverTextShapedLikeIt) {
  // The true status is Cancelado while the decoys below say Vigente, so reading the wrong text
  // shows up at once in the message.
  const std::string element = "<a:Estado>Cancelado</a:Estado><a:EstatusCancelacion>Cancelado sin aceptación"
                              "</a:EstatusCancelacion>";
  // `before` lands in the SOAP body ahead of the response, `inside` within the result element,
  // where the prefix "a" and the default namespace are already declared.
  auto answer_with = [](const std::string& before, const std::string& inside) {
    return SoapEnvelope11(before +
                          "<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
                          "xmlns:a=\"http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\">" +
                          inside + "</ConsultaResult></ConsultaResponse>");
  };
  struct Case {
    const char* name;
    std::string body, mensaje;
  };
  // A result without a status is not a failure: both parts are empty and only the dash remains. A
  // comment inside the element is skipped and the text on both sides joined, so "Can" and "celado"
  // give Cancelado.
  const Case cases[] = {
      {"status in a comment before the element",
       answer_with("<!-- <a:Estado>Vigente</a:Estado><a:EstatusCancelacion>x</a:EstatusCancelacion> -->", element),
       "Cancelado-Cancelado sin aceptación"},
      {"status in a CDATA text", answer_with("", "<a:Nota><![CDATA[<a:Estado>Vigente</a:Estado>]]></a:Nota>" + element),
       "Cancelado-Cancelado sin aceptación"},
      {"status element outside the result", answer_with("<x:Otro xmlns:x=\"urn:x\"><a:Estado xmlns:a=\"urn:a\">Vigente"
                                                        "</a:Estado></x:Otro>", element),
       "Cancelado-Cancelado sin aceptación"},
      {"status only in a comment", answer_with("", "<!--<a:Estado>Vigente</a:Estado>-->"), "-"},
      {"a comment inside the element", answer_with("", "<a:Estado>Can<!--Vigente-->celado</a:Estado>"),
       "Cancelado-"},
  };
  for (const Case& c : cases) {
    sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml(c.body));
    TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
    EXPECT_EQ(answer.Mensaje, c.mensaje) << c.name;
  }

  // The elements count by their namespaces, whatever prefixes the answer
  // picks; one named twice, or an answer that is no well-formed XML, is a
  // failure, never a status.
  const std::string contract = "http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio";
  // xmlns="" undoes the default namespace, which puts that Estado in no namespace. A result
  // element in a foreign namespace is not found, so the correct a:Estado inside it does not count
  // and "-" is left. Duplicates are judged by namespace and name, so a:Estado and d:Estado bound
  // to the same URI are the same element twice.
  const Case by_namespace[] = {
      {"status of another namespace before the real one",
       answer_with("", "<b:Estado xmlns:b=\"urn:other\">Vigente</b:Estado>" + element),
       "Cancelado-Cancelado sin aceptación"},
      {"status of no namespace before the real one", answer_with("", "<Estado xmlns=\"\">Vigente</Estado>" + element),
       "Cancelado-Cancelado sin aceptación"},
      {"status under another prefix of its namespace",
       answer_with("", "<d:Estado xmlns:d=\"" + contract + "\">Vigente</d:Estado>"), "Vigente-"},
      {"result of another namespace",
       SoapEnvelope11("<ConsultaResponse xmlns=\"urn:other\"><ConsultaResult xmlns:a=\"" + contract + "\">" +
                      element + "</ConsultaResult></ConsultaResponse>"),
       "-"},
      {"status twice", answer_with("", "<a:Estado>Vigente</a:Estado>" + element), "999"},
      {"status twice under two prefixes",
       answer_with("", element + "<d:Estado xmlns:d=\"" + contract + "\">Vigente</d:Estado>"), "999"},
      {"attribute written twice", answer_with("", "<a:Estado i=\"1\" i=\"2\">Vigente</a:Estado>"), "999"},
      {"undeclared prefix", answer_with("", "<z:Nota/>" + element), "999"},
  };
  for (const Case& c : by_namespace) {
    sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml(c.body));
    TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
    // In this table "999" is no expected message but a mark for a case that must fail. Such a case
    // is checked by its code, the start of its message and the missing flag.
    if (c.mensaje == "999") {
      EXPECT_EQ(answer.Codigo, "999") << c.name;
      EXPECT_EQ(answer.Mensaje.rfind("Error Exception ", 0), 0u) << c.name << ": " << answer.Mensaje;
      EXPECT_FALSE(answer.TieneTimbre) << c.name;
    } else {
      EXPECT_EQ(answer.Mensaje, c.mensaje) << c.name;
    }
  }

  // A status answer far larger than any real one is refused before it is held.
  sat.Script("/ConsultaCFDIService.svc",
             TPacDoubleAnswer::Xml(answer_with("<!--" + std::string(2 * 1024 * 1024, 'x') + "-->", element)));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Codigo, "999");
  // The document is well-formed and holds a valid status, so only its size of over 2 MiB can cause
  // the failure. THttpError shows that it is refused while being received and not by the XML
  // reader.
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception THttpError,", 0), 0u) << answer.Mensaje;
}

// Four failures in a row on one fixture, and the order matters: the short time limit stays set for
// what follows, and once the double is stopped no scripted answer can be served.
TEST_F(SatEngineTest, AFailedCallIsAFailureNeverTheStatusDash) {
  sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Fault("Servicio no disponible"));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Codigo, "999");
  // The message is built from the exception's class, a comma and its text, here the fault string
  // of the SOAP answer.
  EXPECT_EQ(answer.Mensaje, "Error Exception ESoapFault,Servicio no disponible");
  EXPECT_FALSE(answer.TieneTimbre);
  // On success this field repeats the service's response; after a failure it must stay empty, so a
  // caller cannot take an error for a document.
  EXPECT_EQ(answer.CfdiXml, "");

  // HTTP status 200 does not make it an answer: the body is a cut-off fragment and no envelope,
  // and it is reported under another class than a SOAP fault.
  sat.Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml("<a:Estado>Vigente", 200));
  answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception ESoapHttpError,", 0), 0u) << answer.Mensaje;

  TPacDoubleAnswer slow = TPacDoubleAnswer::Xml(Answer("Vigente", ""));
  // The answer comes after 2000 ms while the limit below is 300 ms, so the wait ends well before
  // the double replies.
  slow.delay = std::chrono::milliseconds(2000);
  sat.Script("/ConsultaCFDIService.svc", slow);
  config.SetTimeOut(300);
  answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception THttpError,", 0), 0u) << answer.Mensaje;
  EXPECT_NE(answer.Mensaje.find("timed out"), std::string::npos) << answer.Mensaje;

  // With nothing listening there is no response at all, so PACResponse is empty and the failure is
  // still returned as an answer, not thrown.
  sat.Stop();
  answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception THttpError,", 0), 0u) << answer.Mensaje;
  EXPECT_EQ(answer.PACResponse, "");
}

// The request's Pac chooses the address: "CertificaTest" goes to TestUrl, "Certifica" to
// ProductionUrl, which SetUp leaves blank. User and password are given both in the INI and in the
// request, with different values, so a test can tell which pair was sent.
class CertificaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pac.Start();
    SetIni("ProductionUrl=\n");
    request.Pac = "CertificaTest";
    request.CfdiXml = SealedCfdi40();
    request.User = "request-user";
    request.Password = "request-password";
  }
  // `extra` is added at the end of the section, so its lines become further keys of
  // [CertificaCfdi].
  void SetIni(const std::string& extra) {
    config.SetPacIni("[CertificaCfdi]\nTestUrl=" + pac.Address() + "/motorCFDI.asmx\nUser=CER-12345\nPassword=" +
                     std::string(kPassword) + "\nNamespace=http://certifica.test/motorCFDI.asmx?WSDL\n" + extra);
  }
  // The service wraps its result twice: the text is base64 inside the result element, which sits
  // in a SOAP 1.2 envelope. `decoded` is the text the engine sees after undoing both.
  static TPacDoubleAnswer Result(const std::string& decoded) {
    return TPacDoubleAnswer::Xml(SoapEnvelope12("<getCFDiTxtTestResponse><getCFDiTxtTestResult>" +
                                                StringToBase64(decoded) +
                                                "</getCFDiTxtTestResult></getCFDiTxtTestResponse>"));
  }
  // Contains &, <, > and a quote, so a password put into the envelope without escaping would break
  // the XML or arrive changed.
  static constexpr const char* kPassword = "p&ss<w0rd>\"17chr";
  PacConfig config;
  TPacDouble pac{"certifica"};
  TSolicitudCrearCfdi request;
};

TEST_F(CertificaTest, StampingPlacesTheStampInTheRequestDocument) {
  // The answer is worked out from the call itself: the double decodes the document it received,
  // stamps it and sends it back. The stamp therefore belongs to exactly what the engine sent,
  // which the seal check below depends on.
  pac.Script("/motorCFDI.asmx", [](const TPacDoubleCall& call) {
    std::string cfdi = Base64ToString(XmlTextBetween("<mot:psXML>", "</mot:psXML>", call.body));
    return Result(TPacStamper::StampedDocument(cfdi, TestPacStamper().Stamp(cfdi)));
  });
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request);
  ASSERT_TRUE(answer.TieneTimbre) << answer.Mensaje;
  EXPECT_EQ(answer.Codigo, "OK");
  EXPECT_EQ(answer.Mensaje, "CFDI Timbrado Correctamente");
  EXPECT_EQ(answer.CfdiXml.rfind(std::string(kUtf8Declaration) + "<cfdi:Comprobante", 0), 0u);
  // Both checks return a description of the problem, so an empty text means the stamp's seal
  // verified and the document is valid.
  EXPECT_EQ(VerifyStampSeal(answer.CfdiXml), "");
  EXPECT_EQ(ValidateCfdi40(answer.CfdiXml), "");
  // What is kept as the response starts at the attributes of the stamp and not at the SOAP
  // envelope.
  EXPECT_EQ(answer.PACResponse.rfind(" xmlns:tfd=", 0), 0u) << answer.PACResponse.substr(0, 40);
  EXPECT_NE(answer.PACRequest.find("<mot:psXML>" + StringToBase64(request.CfdiXml) + "</mot:psXML>"),
            std::string::npos);
  // The request kept in the answer includes the document but neither the INI's user nor its
  // password. The password is searched for in its escaped form, the way it would stand in the XML.
  EXPECT_EQ(answer.PACRequest.find("CER-12345"), std::string::npos);
  EXPECT_EQ(answer.PACRequest.find("p&amp;ss"), std::string::npos);
  std::vector<TPacDoubleCall> calls = pac.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].content_type, "text/xml");
  EXPECT_EQ(calls[0].Header("SOAPAction"), "");
  // In element text &, < and > are escaped while the quote stays as it is. The next check makes
  // sure that no credential of the request was sent in place of the INI's.
  EXPECT_NE(calls[0].body.find("<mot:psPassword>p&amp;ss&lt;w0rd&gt;\"17chr</mot:psPassword>"), std::string::npos);
  EXPECT_EQ(calls[0].body.find("request-"), std::string::npos);
}

// The PAC's errors come back as their attributes and a bar; an answer with
// neither a stamp nor an error (an empty result, garbage, a server error)
// says nothing of whether it stamped: asked again, with what came.
TEST_F(CertificaTest, ErrorsComeBackAsTheirAttributesAndABar) {
  // An empty `response` means that the engine must keep the body exactly as the double sent it.
  // Only the HTTP 500 case expects a different text.
  struct Case {
    TPacDoubleAnswer answer;
    std::string mensaje, response;
  };
  const std::string unread = "Error de Conexion: HTTP ";
  // The tab inside the attribute comes back as a blank. The other three cover a readable result
  // with neither stamp nor error, a result that is no base64, and a server error; the HTTP code in
  // the message tells the last apart from the first two.
  const Case cases[] = {
      {Result("<Resultado><Error codigo=\"307\" mensaje=\"Previamente\ttimbrado\" /></Resultado>"),
       "codigo='307' mensaje='Previamente timbrado' |", ""},
      {Result("sin error"), unread + "200 from ", ""},
      {TPacDoubleAnswer::Xml("<getCFDiTxtTestResult>%%%</getCFDiTxtTestResult>"), unread + "200 from ", ""},
      {TPacDoubleAnswer::Xml("falla", 500), unread + "500 from ", "HTTP Response Code=500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mensaje);
    pac.ScriptOnce("/motorCFDI.asmx", c.answer);
    TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request);
    EXPECT_EQ(answer.Codigo, "999");
    // Whether a retry is allowed follows from the kind of message. An error the PAC states, such
    // as 307, is final, whereas an unreadable answer may be asked again. Its message is compared
    // only at the start, because more text follows "from ".
    const bool retried = c.mensaje.starts_with(unread);
    EXPECT_EQ(answer.PuedeReintentar, retried);
    if (retried)
      EXPECT_EQ(answer.Mensaje.rfind(c.mensaje, 0), 0u) << answer.Mensaje;
    else
      EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_FALSE(answer.TieneTimbre);
    EXPECT_EQ(answer.PACResponse, c.response.empty() ? c.answer.body : c.response);
  }
}

TEST_F(CertificaTest, ABlankProductionAddressSendsNothing) {
  // The message names the section and the key, so the user knows what to fill in. The double
  // serves the test address, so its empty list of calls proves that the engine did not fall back
  // on TestUrl.
  request.Pac = "Certifica";
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request);
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_NE(answer.Mensaje.find("[CertificaCfdi] ProductionUrl"), std::string::npos) << answer.Mensaje;
  EXPECT_TRUE(pac.Calls().empty());
}

TEST_F(CertificaTest, AConnectionFailurePassesToTheCaller) {
  // SetUp has already written the address into the INI, so the engine finds a complete
  // configuration and fails only when it tries to connect. Code that asks for a stamp must be
  // ready to catch THttpError.
  pac.Stop();
  EXPECT_THROW(Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request), THttpError);
}

}  // namespace
}  // namespace brulon::test
