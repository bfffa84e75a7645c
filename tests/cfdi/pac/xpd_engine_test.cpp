// The ExpideTuFactura engine against its double.

#include "cfdi/pac/pac_xpd_engine.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/seal/key.h"
#include "pac_doubles/pac_double.h"
#include "pac_doubles/pac_double_stamps.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

constexpr const char* kStampNs = "http://xpd.test/timbrado/";
constexpr const char* kCancelNs = "http://xpd.test/";
constexpr const char* kPassword = "XPDPASS12345";

std::string Ini(const std::string& address) {
  std::string ini = "[ExpideTuFactura]\nStampingNamespace=" + std::string(kStampNs) +
                    "\nCancellationNamespace=" + kCancelNs + "\n";
  for (const char* mode : {"Production", "Test"}) {
    std::string m(mode);
    ini += m + "StampingUrl=" + address + "/stamp\n" + m + "RetentionStampingUrl=" + address + "/retstamp\n" + m +
           "CancellationUrl=" + address + "/cancel\n" + m + "RetentionCancellationUrl=" + address + "/retcancel\n" + m +
           "User=xpduser\n" + m + "Password=" + kPassword + "\n";
  }
  return ini;
}

std::string Return(const std::string& operation, const std::string& ns, const std::string& members) {
  return SoapEnvelope11("<ns2:" + operation + "Response xmlns:ns2=\"" + ns + "\"><return>" + members +
                        "</return></ns2:" + operation + "Response>");
}

std::string StampedCfdi() {
  std::string xml = SealedCfdi40();
  xml.insert(xml.find("</cfdi:Comprobante>"),
             "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
             "UUID=\"6F0C5D7E-0000-4000-8000-000000000001\"/></cfdi:Complemento>");
  return xml;
}

// The stored form of the PKI's key: Base64 of its XML form.
std::string StoredKey() {
  TRsaPrivateKey key;
  if (!key.LoadFile(TestPkiFile("leaf.key.pem"), "")) throw std::runtime_error(key.LastErrorText());
  return StringToBase64(key.GetXml());
}

class XpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pac.Start();
    config.SetPacIni(Ini(pac.Address()));
  }
  TPACRespuestaTimbrado Run(TPacOperation operation, const TSolicitudCrearCfdi& request) {
    return Dispatch(config, operation, request);
  }
  TSolicitudCrearCfdi Request(std::string xml) {
    TSolicitudCrearCfdi request;
    request.Pac = "xpdTest";
    request.CfdiXml = std::move(xml);
    request.User = "request-user";
    request.Password = "request-password";
    request.CertificadoPublico = FileToBase64(TestPkiFile("csd.cer"));
    request.LlavePrivadaXml = StoredKey();
    request.CancelaMotivo = "01";
    request.CancelaFolioSustitucion = "REPLACING-FOLIO";
    return request;
  }
  PacConfig config;
  TPacDouble pac{"expidetufactura"};
};

TEST_F(XpdTest, StampingCodesAndTheirAnswers) {
  TDoubleStamp stamp = TestPacStamper().Stamp(SealedCfdi40());
  // The PAC's stamp attributes in the form this engine reads them.
  std::string tfd = "<tfd:TimbreFiscalDigital FechaTimbrado=\"" + stamp.fecha + "\" selloCFD=\"" + stamp.sello_cfd +
                    "\" noCertificadoSAT=\"30001000000500000103\" selloSAT=\"" + stamp.sello_sat + "\"/>";
  struct Case {
    std::string members;
    bool stamped;
    std::string codigo, mensaje, fecha;
  };
  const Case cases[] = {
      {"<codigo>200</codigo><mensaje>Timbrado</mensaje><timbre>" + XmlEscapeText(tfd) + "</timbre><uuid>U-200</uuid>",
       true, "200", "Timbrado", stamp.fecha},
      {"<codigo>504</codigo><mensaje>Previo</mensaje><timbre>" + XmlEscapeText(tfd) + "</timbre><uuid>U-504</uuid>",
       true, "504", "Previo", stamp.fecha},
      {"<codigo>200</codigo><mensaje>Sin TFD</mensaje><timbre>nada</timbre>", true, "200", "Sin TFD", "@NotFound@"},
      {"<codigo>505</codigo>", false, "505", "Valor recibido ACfdiXML no correcto", ""},
      {"<codigo>505</codigo><mensaje>XML mal formado</mensaje>", false, "505", "XML mal formado", ""},
      // No result at all: no answer, asked again.
      {"", false, "999", "Error de Conexion: HTTP 200 from ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members.substr(0, 40));
    pac.ClearCalls();
    pac.ScriptOnce("/stamp", TPacDoubleAnswer::Xml(Return("timbrar", kStampNs, c.members)));
    std::string xml = SealedCfdi40();
    ReplaceAllText(xml, "\n", "\r\n");
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request(xml));
    EXPECT_EQ(answer.TieneTimbre, c.stamped);
    EXPECT_EQ(answer.Codigo, c.codigo);
    EXPECT_EQ(answer.PuedeReintentar, c.codigo == "999");
    if (c.codigo == "999")
      EXPECT_EQ(answer.Mensaje.rfind(c.mensaje, 0), 0u) << answer.Mensaje;
    else
      EXPECT_EQ(answer.Mensaje, c.mensaje);
    EXPECT_EQ(answer.FechaTimbrado, c.fecha);
    if (c.stamped) {
      EXPECT_EQ(answer.CfdiXml, "");  // the stamp values, not the stamped XML
      if (c.fecha != "@NotFound@") {
        EXPECT_EQ(answer.selloSAT, stamp.sello_sat);
      }
    } else {
      EXPECT_EQ(answer.CfdiXml, XmlEnsureUtf8Header(xml));
    }
    ASSERT_EQ(pac.Calls().size(), 1u);
    const std::vector<TPacDoubleCall> calls = pac.Calls();
    const TPacDoubleCall& call = calls[0];
    EXPECT_EQ(call.action, "timbrar");
    std::string cfdi = XmlTextBetween("<cfdi xmlns=\"\">", "</cfdi>", call.body);
    EXPECT_EQ(cfdi.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64ToString(cfdi).find("\r\n"), std::string::npos);
    EXPECT_NE(call.body.find("<usuario xmlns=\"\">xpduser</usuario>"), std::string::npos) ;
    EXPECT_EQ(call.body.find("request-"), std::string::npos);
    EXPECT_EQ(answer.PACRequest.find(kPassword), std::string::npos);
    EXPECT_EQ(answer.PACRequest.find("xpduser"), std::string::npos);
    EXPECT_NE(answer.PACRequest.find("<ns:timbrar>"), std::string::npos);
  }
}

TEST_F(XpdTest, RetentionStampingReturnsThePacsStampedReceipt) {
  std::string receipt = SealedRetention("retenciones20.xml");
  TDoubleStamp stamp = TestPacStamper().Stamp(receipt);
  std::string stamped = TPacStamper::StampedDocument(receipt, stamp);
  pac.Script("/retstamp", TPacDoubleAnswer::Xml(Return(
                              "timbrar", kStampNs,
                              "<codigo>200</codigo><mensaje>ok</mensaje><timbre>" + XmlEscapeText(stamped) +
                                  "</timbre><uuid>" + stamp.uuid + "</uuid>")));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbradoRetencionPago, Request(receipt));
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_EQ(answer.CfdiXml, stamped);
  EXPECT_EQ(answer.UUID, stamp.uuid);
  EXPECT_EQ(Base64ToString(XmlTextBetween("<cfdi xmlns=\"\">", "</cfdi>", pac.Calls().at(0).body)), receipt);
}

TEST_F(XpdTest, CancellationSendsTheSignedRequestAndNeverTheMotive) {
  const std::string acuse = "<Acuse><CancelaCFDResult Fecha=\"2024-02-03T04:05:06\"><UUID>6F0C</UUID>"
                            "</CancelaCFDResult><SignatureValue>SIG</SignatureValue></Acuse>";
  pac.ScriptOnce("/cancel", TPacDoubleAnswer::Xml(Return("cancelar", kCancelNs,
                                                         "<acuse>" + XmlEscapeText(acuse) +
                                                             "</acuse><codEstatus>202</codEstatus><codMensaje>Previo"
                                                             "</codMensaje>")));
  TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request(StampedCfdi()));
  EXPECT_EQ(answer.Codigo, "202");
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_TRUE(answer.Cancelado);
  EXPECT_EQ(answer.Mensaje, "Previo");
  EXPECT_EQ(answer.UUID, "6F0C");
  EXPECT_EQ(answer.FechaTimbrado, "2024-02-03T04:05:06");
  EXPECT_EQ(answer.selloSAT, "SIG");
  EXPECT_EQ(answer.CfdiXml, acuse);
  ASSERT_EQ(pac.Calls().size(), 1u);
  const std::vector<TPacDoubleCall> calls = pac.Calls();
    const TPacDoubleCall& call = calls[0];
  EXPECT_EQ(call.action, "");
  EXPECT_NE(call.body.find("<token xmlns=\"\">" + std::string(kPassword) + "</token>"), std::string::npos);
  std::string sent = Base64ToString(XmlTextBetween("<xmlBytes xmlns=\"\">", "</xmlBytes>", call.body));
  EXPECT_NE(sent.find("6F0C5D7E-0000-4000-8000-000000000001"), std::string::npos);
  EXPECT_NE(sent.find("<Signature"), std::string::npos);
  EXPECT_EQ(sent.find("REPLACING-FOLIO"), std::string::npos);
  EXPECT_EQ(call.body.find("request-"), std::string::npos);
  EXPECT_EQ(answer.PACRequest.find(kPassword), std::string::npos);

  pac.ScriptOnce("/cancel", TPacDoubleAnswer::Xml(Return("cancelar", kCancelNs,
                                                         "<codEstatus>203</codEstatus><codMensaje>No encontrado"
                                                         "</codMensaje>")));
  answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request(StampedCfdi()));
  EXPECT_EQ(answer.Codigo, "203");
  EXPECT_FALSE(answer.TieneTimbre);
  EXPECT_FALSE(answer.Cancelado);
  EXPECT_EQ(answer.CfdiXml.rfind("Error: Xml Solicitud:<?xml", 0), 0u);
}

TEST_F(XpdTest, ARequestThatCannotBeSignedIsNeverSent) {
  TSolicitudCrearCfdi request = Request(StampedCfdi());
  request.LlavePrivadaXml = "bm90IGEga2V5";
  for (auto operation : {&TMultiPACEngine::SolicitaCancelacion, &TMultiPACEngine::SolicitaCancelacionRetencionPago}) {
    TPACRespuestaTimbrado answer = Run(operation, request);
    EXPECT_EQ(answer.Codigo, "999");
    EXPECT_NE(answer.Mensaje.find("Error"), std::string::npos);
    EXPECT_EQ(answer.Mensaje.find("bm90IGEga2V5"), std::string::npos);
    EXPECT_FALSE(answer.TieneTimbre);
  }
  EXPECT_TRUE(pac.Calls().empty());
}

// Every failed call may be stamped again; a cancellation is asked again
// unless the PAC's fault refuses the request, since a server error, a cut
// answer or one that comes too late says nothing of whether it was taken.
TEST_F(XpdTest, FailedCallsAnswer999AndStampingMayBeRetried) {
  struct Case {
    TPacDoubleAnswer answer;
    std::string message_start;
    bool cancellation_asked_again;
  };
  TPacDoubleAnswer slow = TPacDoubleAnswer::Xml(Return("timbrar", kStampNs, "<codigo>200</codigo>"));
  slow.delay = std::chrono::milliseconds(2000);
  const Case cases[] = {
      {TPacDoubleAnswer::Fault("Usuario invalido", "soap:Client"), "Error Exception Usuario invalido", false},
      {TPacDoubleAnswer::Fault("Servicio caido"), "Error Exception Servicio caido", true},
      {TPacDoubleAnswer::Xml("<html>bad gateway</html>", 502), "Error Exception HTTP 502", true},
      {TPacDoubleAnswer::Xml("<soapenv:Envelope><soapenv:Bo", 200), "Error Exception HTTP 200", true},
      {slow, "Error Exception ", true},
  };
  config.SetTimeOut(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    pac.ScriptOnce("/stamp", c.answer);
    TPACRespuestaTimbrado answer = Run(&TMultiPACEngine::SolicitaTimbrado, Request(SealedCfdi40()));
    EXPECT_EQ(answer.Codigo, "999");
    EXPECT_EQ(answer.Mensaje.rfind(c.message_start, 0), 0u) << answer.Mensaje;
    EXPECT_TRUE(answer.PuedeReintentar);
    EXPECT_FALSE(answer.TieneTimbre);
    pac.ScriptOnce("/cancel", c.answer);
    answer = Run(&TMultiPACEngine::SolicitaCancelacion, Request(StampedCfdi()));
    EXPECT_EQ(answer.Codigo, "999");
    EXPECT_EQ(answer.PuedeReintentar, c.cancellation_asked_again);
    EXPECT_NE(answer.Mensaje.find(c.message_start), std::string::npos) << answer.Mensaje;
    EXPECT_EQ(answer.CfdiXml, "");
  }
}

}  // namespace
}  // namespace brulon::test
