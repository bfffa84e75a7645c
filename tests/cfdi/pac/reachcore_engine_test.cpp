// The ReachCore messages and engine against its double.

#include "cfdi/pac/pac_reachcore_engine.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/pac/reachcore_messages.h"
#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

constexpr const char* kNs = "urn:reach.test:services:api:ws:pacservices:6.0";
constexpr const char* kHeadersNs = "https://reach.test/CFDI/customHeaders";
constexpr const char* kApiKey = "api-key-0123456789";
constexpr const char* kEmission = "/api/ws/6.0/pacservices/Emision.svc";
constexpr const char* kWsdl = "/api/ws/6.0/pacservices/Cancelacion.svc/basic";
constexpr const char* kCancellation = "/api/ws/6.0/pacservices/Cancelacion.svc/soap";

TEST(ReachCoreMessages, WriteOnlyWhatIsSetAndRequiredValues) {
  // Properties come out as child elements in the order UUID, Reason, and nothing is written for
  // the ones left unset.
  TReachMessage folio("CancelFolio");
  folio.Set("UUID", "U").Set("Reason", "02");
  EXPECT_EQ(WriteReachMessage(folio, "n"), "<CancelFolio xmlns=\"n\"><UUID>U</UUID><Reason>02</Reason></CancelFolio>");

  TReachMessage request("EmitirComprobanteRequest");
  // Key and Value belong to the class as attributes, so they land in the start tag, and "v&" must
  // be escaped there as "v&amp;".
  request.Add("TransactionProperties", TReachMessage("TransactionProperty").Set("Key", "k").Set("Value", "v&"));
  EXPECT_EQ(WriteReachMessage(request, "n"),
            "<EmitirComprobanteRequest xmlns=\"n\"><TransactionProperties><TransactionProperty Key=\"k\" "
            "Value=\"v&amp;\"></TransactionProperty></TransactionProperties></EmitirComprobanteRequest>");

  // Nothing was set, yet both numbers appear as 0: these are required values, which the writer
  // supplies itself.
  EXPECT_EQ(WriteReachMessage(TReachMessage("ErrorFormato"), "n"),
            "<ErrorFormato xmlns=\"n\" linea=\"0\" columna=\"0\"></ErrorFormato>");
  // The trailing underscore exists only in the property's name in the table; on the wire the
  // element is Message. Reading maps it back the same way.
  EXPECT_EQ(WriteReachMessage(TReachMessage("MessageCode").Set("Message_", "m"), "n"),
            "<MessageCode xmlns=\"n\"><Message>m</Message></MessageCode>");
  // A property the class does not have is a programming error, so it throws instead of being
  // dropped from the message.
  EXPECT_THROW(WriteReachMessage(TReachMessage("CancelFolio").Set("Motive", "x"), "n"), std::logic_error);
}

TEST(ReachCoreMessages, ReadingSetsThePropertiesMet) {
  // The caller names the class; the root element's own name does not have to match it. Here a root
  // called Error is read as ErrorMessageCode, and below a root called R as ReporteProcesamiento.
  TReachMessage error = ReadReachMessage(
      "ErrorMessageCode",
      "<Error xmlns=\"n\"><Code>E1</Code><Message>falla</Message><InnerErrors><Error><Code>E2</Code></Error>"
      "</InnerErrors></Error>");
  EXPECT_EQ(error.Text("Code"), "E1");
  EXPECT_EQ(error.Text("Message_"), "falla");
  // Has tells a property that was absent from one that was met, which Text alone would not show.
  EXPECT_FALSE(error.Has("Target"));
  ASSERT_EQ(error.objects["InnerErrors"].size(), 1u);
  EXPECT_EQ(error.objects["InnerErrors"][0].Text("Code"), "E2");
  // Repeated elements collect in document order under one property, and an empty one still counts,
  // hence two entries.
  TReachMessage report =
      ReadReachMessage("ReporteProcesamiento", "<R nombreArchivo=\"f\"><Resultado formatoValido=\"1\"/><Resultado/></R>");
  EXPECT_EQ(report.Text("nombreArchivo"), "f");
  EXPECT_EQ(report.objects["Resultado"].size(), 2u);
  // Every class names only classes of the table.
  for (const TReachClass& type : ReachClasses()) {
    if (!type.base.empty()) {
      EXPECT_NE(FindReachClass(type.base), nullptr) << type.name;
    }
    for (const TReachProperty& property : type.properties) {
      // These five names are the plain value types; any other type name must be a class in the
      // table, or reading and writing a nested object would have no description to follow.
      std::string_view t = property.type;
      if (t != "text" && t != "guid" && t != "boolean" && t != "int" && t != "dateTime") {
        EXPECT_NE(FindReachClass(t), nullptr) << type.name << "." << property.name;
      }
    }
  }
}

// Production and test addresses are the same, so the requests reach the double whichever of the
// two the engine picks.
std::string Ini(const std::string& address) {
  return "[ReachCore]\nProductionAddress=" + address + "\nTestAddress=" + address + "\nNamespace=" + kNs +
         "\nCustomHeadersNamespace=" + kHeadersNs + "\n";
}

// A service description cut down to the one part the cancellation tests vary: the address in the
// port's location.
std::string Wsdl(const std::string& location) {
  return "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"><wsdl:service name=\"Cancelacion\">"
         "<wsdl:port name=\"BasicHttpBinding_ICancelacion\" binding=\"b\"><soap:address location=\"" +
         location + "\"/></wsdl:port></wsdl:service></wsdl:definitions>";
}

// The stamp holds nothing but a UUID, which is enough for the operations that act on a receipt
// already stamped. Tests recognise "R-UUID" in what is sent and in the answer.
std::string StampedCfdi() {
  std::string xml = SealedCfdi40();
  xml.insert(xml.find("</cfdi:Comprobante>"),
             "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"t\" UUID=\"R-UUID\"/></cfdi:Complemento>");
  return xml;
}

class ReachCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The double has to run before the lines below, since they put its address into the service
    // description and into "pac.ini".
    pac.Start();
    // Makes the double insist on a non-empty key in the custom header; a request without one is
    // answered with a SOAP fault, which FailedCallsAnswer999WithTheirClassAndMessage relies on.
    pac.RequireText(std::string("<cus:ApiKey xmlns:cus=\"") + kHeadersNs + "\">", "</cus:ApiKey>");
    // Cancellation and status calls first fetch this description and then post to the address it
    // names, so it has to lead back to the double.
    pac.Script(kWsdl, TPacDoubleAnswer::Xml(Wsdl(pac.Address() + kCancellation)));
    config.SetPacIni(Ini(pac.Address()));
  }
  TSolicitudCrearCfdi Request(std::string xml) {
    TSolicitudCrearCfdi request;
    request.Pac = "reachTest";
    request.CfdiXml = std::move(xml);
    request.Password = kApiKey;
    return request;
  }
  // Leaves out the fetch of the service description, so that a size of 1 means exactly one message
  // was posted.
  std::vector<TPacDoubleCall> Posts() const {
    std::vector<TPacDoubleCall> posts;
    for (const TPacDoubleCall& call : pac.Calls())
      if (call.method == "POST") posts.push_back(call);
    return posts;
  }
  PacConfig config;
  TPacDouble pac{"reachcore"};
};

// The stamped document travels as text inside Result, not as nested elements, so it is escaped
// here and the engine has to unescape it.
TPacDoubleAnswer EmissionAnswer(const std::string& result) {
  return TPacDoubleAnswer::Xml(SoapEnvelope11("<EmitirComprobanteResponse xmlns=\"" + std::string(kNs) +
                                              "\"><TransactionId>00000000-0000-0000-0000-000000000001</TransactionId>"
                                              "<Result>" + XmlEscapeText(result) +
                                              "</Result></EmitirComprobanteResponse>"));
}

TEST_F(ReachCoreTest, StampingSendsTheDocumentAddressesAndApiKeyAndReadsTheResult) {
  // The double stamps the document it finds in the request instead of a prepared one. A document
  // damaged on the way out would therefore show in the answer and in the seal check.
  pac.Script(kEmission, [](const TPacDoubleCall& call) {
    std::string cfdi = XmlUnescapeText(XmlTextBetween("<Comprobante>", "</Comprobante>", call.body));
    return EmissionAnswer(TPacStamper::StampedDocument(cfdi, TestPacStamper().Stamp(cfdi)));
  });
  TSolicitudCrearCfdi request = Request(SealedCfdi40());
  // The odd spelling is deliberate: the second section and its "key" are in lower case and must
  // still be found, the street holds quotes and an ampersand, and the value holds a pipe.
  request.IniText = "[Receptor]\nCalle=Av. \"Uno\" & Dos\nCodigoPostal=86000\n[ReachCore_CustomData]\nValue=cd\n"
                    "[reachcore_transactionproperties]\nkey=K1\nValue=V|1\n";
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request);
  ASSERT_TRUE(answer.TieneTimbre) << answer.Mensaje;
  EXPECT_EQ(answer.Codigo, "OK");
  EXPECT_EQ(answer.Mensaje, "CFDI Timbrado Correctamente");
  EXPECT_EQ(answer.TFDVersion, "1.1");
  EXPECT_EQ(answer.RfcProvCertif, "PPR010101AB3");
  EXPECT_EQ(answer.Leyenda, "");
  // The answer's document starts directly with its root element, with no XML declaration before
  // it.
  EXPECT_EQ(std::string(Trim(answer.CfdiXml)).rfind("<cfdi:Comprobante", 0), 0u);
  EXPECT_EQ(VerifyStampSeal(answer.CfdiXml), "");
  EXPECT_EQ(answer.PACUrl, pac.Address() + kEmission);

  std::vector<TPacDoubleCall> posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].action, std::string(kNs) + "/IEmision/EmitirComprobante");
  // The document is escaped a second time as text of the SOAP body. One unescape brings back its
  // own markup, in which the street must still read "&quot;" and "&amp;".
  const std::string sent = XmlUnescapeText(posts[0].body);
  EXPECT_EQ(sent.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cfdi:"), std::string::npos);
  EXPECT_NE(sent.find("Calle=\"Av. &quot;Uno&quot; &amp; Dos\""), std::string::npos);
  // An address key missing from the INI is sent as an empty attribute and not left out, as
  // Localidad shows.
  EXPECT_NE(sent.find("CodigoPostal=\"86000\" Localidad=\"\""), std::string::npos);
  EXPECT_NE(posts[0].body.find("<CustomData>cd</CustomData>"), std::string::npos);
  // The pipe in "V|1" is replaced by a slash before sending.
  EXPECT_NE(posts[0].body.find("<TransactionProperty Key=\"K1\" Value=\"V/1\">"), std::string::npos);
  EXPECT_NE(posts[0].body.find(kApiKey), std::string::npos);
  // The logged request shows the CFDI as XML and never the key.
  EXPECT_NE(answer.PACRequest.find("<cfdi:Comprobante"), std::string::npos);
  // The key is masked in the copy kept for the log, while the check on the posted body above shows
  // that the real key was sent.
  EXPECT_NE(answer.PACRequest.find(std::string(">*****</cus:ApiKey>")), std::string::npos);
  EXPECT_EQ(answer.PACRequest.find(kApiKey), std::string::npos);
}

TEST_F(ReachCoreTest, StampingWithoutIniSectionsAndAnswersWithoutAStamp) {
  // A well-formed answer that reports an error: neither a Result nor a stamp anywhere in it.
  pac.Script(kEmission, TPacDoubleAnswer::Xml(SoapEnvelope11("<EmitirComprobanteResponse xmlns=\"" + std::string(kNs) +
                                                             "\"><Error><Code>301</Code></Error>"
                                                             "</EmitirComprobanteResponse>")));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, Request(SealedCfdi40()));
  EXPECT_FALSE(answer.TieneTimbre);
  EXPECT_EQ(answer.Codigo, "");
  // With no stamp found, the whole response becomes the message and the code stays empty; the 301
  // inside the Error is not lifted into Codigo.
  EXPECT_EQ(answer.Mensaje, answer.PACResponse);
  std::vector<TPacDoubleCall> posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // Without the INI sections the elements are still sent, with empty values, including one empty
  // TransactionProperty.
  EXPECT_NE(posts[0].body.find("<CustomData></CustomData>"), std::string::npos);
  EXPECT_NE(posts[0].body.find("<TransactionProperty Key=\"\" Value=\"\">"), std::string::npos);
  EXPECT_NE(XmlUnescapeText(posts[0].body).find("Calle=\"\" NumeroExterior=\"\""), std::string::npos);
}

TEST_F(ReachCoreTest, AStamp10GivesRfcProvCertifNotFound) {
  // A version 1.0 stamp spells its attributes differently, such as selloCFD and selloSAT, and has
  // no provider RFC. The wrapping element "x" shows that the stamp is found wherever it stands in
  // the result.
  pac.Script(kEmission, EmissionAnswer("<x><tfd:TimbreFiscalDigital version=\"1.0\" UUID=\"U10\" "
                                       "FechaTimbrado=\"2020-01-01T00:00:00\" selloCFD=\"a\" noCertificadoSAT=\"1\" "
                                       "selloSAT=\"b\"/></x>"));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, Request(SealedCfdi40()));
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_EQ(answer.UUID, "U10");
  // Two absent attributes are treated differently: a missing provider RFC leaves the marker, a
  // missing Leyenda leaves an empty text.
  EXPECT_EQ(answer.RfcProvCertif, "@NotFound@");
  EXPECT_EQ(answer.Leyenda, "");
}

TEST_F(ReachCoreTest, ARetentionStampWithoutResultIsSplicedByTheReceiptsVersion) {
  // The stamp comes back alone, as escaped text in the Error's message, so the engine has to put
  // it into the receipt it sent to have a document to return.
  std::string receipt = SealedRetention("retenciones20.xml");
  TDoubleStamp stamp = TestPacStamper().Stamp(receipt);
  pac.Script(kEmission, TPacDoubleAnswer::Xml(SoapEnvelope11("<EmitirComprobanteResponse xmlns=\"" + std::string(kNs) +
                                                             "\"><Error><Message>" + XmlEscapeText(stamp.element) +
                                                             "</Message></Error></EmitirComprobanteResponse>")));
  TPACRespuestaTimbrado answer =
      Dispatch(config, &TMultiPACEngine::SolicitaTimbradoRetencionPago, Request(receipt));
  ASSERT_TRUE(answer.TieneTimbre) << answer.Mensaje;
  EXPECT_NE(answer.CfdiXml.find("<retenciones:Retenciones"), std::string::npos);
  EXPECT_NE(answer.CfdiXml.find(stamp.uuid), std::string::npos);

  // Script keeps answering until it is replaced, so this call receives the same stamp. For an
  // invoice the stamp is recognised but not spliced, and CfdiXml stays empty.
  TPACRespuestaTimbrado invoice = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, Request(SealedCfdi40()));
  EXPECT_TRUE(invoice.TieneTimbre);
  EXPECT_EQ(invoice.CfdiXml, "");
}

TEST_F(ReachCoreTest, FailedCallsAnswer999WithTheirClassAndMessage) {
  TSolicitudCrearCfdi no_key = Request(SealedCfdi40());
  no_key.Password.clear();
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, no_key);
  EXPECT_EQ(answer.Codigo, "999");
  // The messages are compared by their beginning, because the text after the exception's class and
  // first words depends on where the call failed.
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception ESoapFault,The call carries no", 0), 0u) << answer.PACResponse;
  EXPECT_TRUE(answer.PuedeReintentar);

  // The fault refuses the request: the cancellation is not asked again.
  answer = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, no_key);
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception ESoapFault,", 0), 0u) << answer.Mensaje;
  EXPECT_FALSE(answer.PuedeReintentar);
  // The PAC's own failure may follow a cancellation it took: asked again.
  pac.ScriptOnce(kCancellation, TPacDoubleAnswer::Xml("busy", 503));
  answer = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, Request(SealedCfdi40()));
  // An HTTP failure carries the extra "Error de Conexion: " prefix, which a SOAP fault on the same
  // operation does not.
  EXPECT_EQ(answer.Mensaje.rfind("Error de Conexion: Error Exception ", 0), 0u) << answer.Mensaje;
  EXPECT_TRUE(answer.PuedeReintentar);

  // Comes last because no request can be answered from here on. The settings still hold the old
  // address, so the next call fails to connect and gives THttpError.
  pac.Stop();
  answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, Request(StampedCfdi()));
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_EQ(answer.Mensaje.rfind("Error Exception THttpError,", 0), 0u) << answer.Mensaje;
  EXPECT_FALSE(answer.TieneTimbre);
}

TEST_F(ReachCoreTest, CancellationSendsTheReplacingFolioOnlyWithMotive01) {
  struct Case {
    std::string motive, folio;
    bool sent;
  };
  // The replacing folio goes out only when the motive is 01 and a folio is given: 02 suppresses a
  // filled one, and 01 with an empty one sends no element.
  const Case cases[] = {{"01", "NEW-UUID", true}, {"02", "NEW-UUID", false}, {"01", "", false}};
  for (const Case& c : cases) {
    // The double keeps its calls across passes; without clearing them the check for a single post
    // would fail on the second case.
    pac.ClearCalls();
    pac.ScriptOnce(kCancellation, TPacDoubleAnswer::Xml(SoapEnvelope11(
                                      "<CancelacionFiscalResponse xmlns=\"" + std::string(kNs) +
                                      "\"><OnError>False</OnError><TrackingId>T-1</TrackingId>"
                                      "</CancelacionFiscalResponse>")));
    TSolicitudCrearCfdi request = Request(StampedCfdi());
    request.CancelaMotivo = c.motive;
    request.CancelaFolioSustitucion = c.folio;
    TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, request);
    EXPECT_EQ(answer.Codigo, "valido");
    EXPECT_EQ(answer.Mensaje, "Solicitud exitosa");
    EXPECT_TRUE(answer.EsCancelable);
    // The tracking number of the cancellation is returned in selloSAT, so that field holds no seal
    // after this operation.
    EXPECT_EQ(answer.selloSAT, "T-1");
    EXPECT_EQ(answer.UUID, "R-UUID");
    // PACUrl reports where the description was fetched, not the address the message was posted to,
    // which is checked separately below.
    EXPECT_EQ(answer.PACUrl, pac.Address() + kWsdl + "?singleWsdl");
    std::vector<TPacDoubleCall> posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, kCancellation);
    EXPECT_EQ(posts[0].action, std::string(kNs) + "/ICancelacion/Cancelar");
    EXPECT_NE(posts[0].body.find("<RFC>EKU9003173C9</RFC><Folios><CancelFolio><UUID>R-UUID</UUID><Reason>" + c.motive +
                                 "</Reason>"),
              std::string::npos);
    EXPECT_EQ(posts[0].body.find("<UUIDSubstitute>NEW-UUID</UUIDSubstitute>") != std::string::npos, c.sent);
    // Guards the third case: an empty folio must not turn into an empty element, which the
    // comparison above would not notice.
    EXPECT_EQ(posts[0].body.find("<UUIDSubstitute></UUIDSubstitute>"), std::string::npos);
  }
  pac.ScriptOnce(kCancellation, TPacDoubleAnswer::Xml(SoapEnvelope11(
                                    "<CancelacionFiscalResponse xmlns=\"" + std::string(kNs) +
                                    "\"><Error><Code>205</Code><Message>No existe</Message></Error>"
                                    "</CancelacionFiscalResponse>")));
  // The Error's code and message are passed on as they are. The receipt keeps its stamp when the
  // cancellation is refused, so TieneTimbre stays true.
  TPACRespuestaTimbrado refused = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, Request(StampedCfdi()));
  EXPECT_EQ(refused.Codigo, "205");
  EXPECT_EQ(refused.Mensaje, "No existe");
  EXPECT_FALSE(refused.EsCancelable);
  EXPECT_TRUE(refused.TieneTimbre);
}

TEST_F(ReachCoreTest, AServiceDescriptionNamingAnotherHostIsRefused) {
  // Replaces the description scripted in SetUp. The path is the right one, so the host alone
  // causes the refusal.
  pac.Script(kWsdl, TPacDoubleAnswer::Xml(Wsdl("https://elsewhere.invalid" + std::string(kCancellation))));
  TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, Request(StampedCfdi()));
  EXPECT_EQ(answer.Codigo, "999");
  EXPECT_NE(answer.Mensaje.find("another host"), std::string::npos) << answer.Mensaje;
  // The double received no message either, so the engine does not fall back to the configured
  // address.
  EXPECT_TRUE(Posts().empty());
}

TEST_F(ReachCoreTest, StatusRows) {
  // The status text is compared as a whole sentence; rows with "otra" stand for any other wording.
  const std::string ok = "S - Comprobante obtenido satisfactoriamente.";
  struct Case {
    std::string status_code, cancellable, state, sat_sent;
    std::string codigo, mensaje;
    bool tiene, cancelado, cancelable;
  };
  // The first two rows differ only in the status text. With the expected sentence, Mensaje takes
  // CancellationStatus and Cancelado is set; with another, Mensaje is the ResultMessage "mensaje"
  // and Cancelado stays false. Where a row's message joins two texts, IsCancellable comes first:
  // "x" and "mensaje" give "x mensaje".
  const Case cases[] = {
      {ok, "", "Cancelado", "true", "Cancelado", "Cancelado sin aceptación", true, true, true},
      // Another wording is no cancellation, but a request sent with no
      // cancellability yet reads as pending.
      {"otra", "", "Cancelado", "true", "Cancelado", "mensaje", true, false, true},
      {ok, "No cancelable", "Vigente", "true", "Vigente", "Cancelado sin aceptación", true, false, false},
      {ok, "Cancelable con aceptación", "Vigente", "true", "Vigente", "Cancelable con aceptación mensaje", true, false,
       true},
      {"otra", "x", "Vigente", "False", "Vigente", "x mensaje", true, false, true},
      {"otra", "Cancelable sin aceptación", "Vigente", "true", "999", "No Interpretada Cancelable sin aceptación mensaje",
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_code + " " + c.cancellable + " " + c.state);
    // One answer is queued per row and used up by that row's call, so a row cannot be served the
    // answer of the one before.
    pac.ScriptOnce(kCancellation,
                   TPacDoubleAnswer::Xml(SoapEnvelope11(
                       "<FolioStatusResponse xmlns=\"" + std::string(kNs) + "\"><OnError>false</OnError><SatSentRequest>" +
                       c.sat_sent + "</SatSentRequest><ResultMessage>mensaje</ResultMessage><UUIDStatus><StatusCode>" +
                       c.status_code + "</StatusCode><IsCancellable>" + c.cancellable + "</IsCancellable><State>" +
                       c.state + "</State><CancellationStatus>Cancelado sin aceptación</CancellationStatus>"
                       "</UUIDStatus></FolioStatusResponse>")));
    TPACRespuestaTimbrado answer = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, Request(StampedCfdi()));
    EXPECT_EQ(answer.Codigo, c.codigo);
    EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_EQ(answer.TieneTimbre, c.tiene);
    EXPECT_EQ(answer.Cancelado, c.cancelado);
    EXPECT_EQ(answer.EsCancelable, c.cancelable);
    // The scripted answer holds no UUID; it is taken from the stamp of the document in the
    // request, even for the row that ends in 999.
    EXPECT_EQ(answer.UUID, "R-UUID");
    if (c.tiene) {
      // CfdiXml carries the inside of the status response, without its envelope, whenever the
      // status could be interpreted.
      EXPECT_EQ(answer.CfdiXml.rfind("<OnError>false</OnError>", 0), 0u);
    }
  }
  // The calls were not cleared between rows, so this looks at the last one.
  EXPECT_EQ(Posts().back().action, std::string(kNs) + "/ICancelacion/GetFolioStatusDetail");
}

}  // namespace
}  // namespace brulon::test
