// The stamping simulator behind key "OruTest".

#include "cfdi/pac/pac_oru_engine.h"

#include <gtest/gtest.h>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

// The engine is called directly, without dispatcher or configuration. The stamp is checked twice,
// in the fields of the answer and in the attributes of the stamp element placed in the returned
// XML.
TEST(OruEngine, StampsACfdi40WithTheSampleStampAndTheDeclaration) {
  TSolicitudCrearCfdi request;
  request.CfdiXml = SealedCfdi40();
  TPACRespuestaTimbrado answer;
  TPacOruEngine().Solicita(true, request, answer);
  EXPECT_EQ(answer.Codigo, "OK");
  EXPECT_EQ(answer.Mensaje, "CFDI Correcto");
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_EQ(answer.selloCFD.size(), 181u);
  EXPECT_EQ(answer.selloSAT.size(), 181u);
  EXPECT_EQ(answer.selloSAT.substr(0, 8), "********");
  // Together with the previous check this fixes both ends of the seal: 173 + 8 = 181, its full
  // length.
  EXPECT_EQ(answer.selloSAT.substr(173), "********");
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  ASSERT_EQ(answer.CfdiXml.rfind(std::string(kUtf8Declaration), 0), 0u);
  std::string tfd = XmlTextBetween("<tfd:TimbreFiscalDigital", "/>", answer.CfdiXml);
  EXPECT_EQ(XmlAttrValue("UUID", tfd), kOruUUID);
  EXPECT_EQ(XmlAttrValue("FechaTimbrado", tfd), "2022-05-01T01:01:01");
  EXPECT_EQ(XmlAttrValue("NoCertificadoSAT", tfd), "99999000000999999999");
  EXPECT_EQ(XmlAttrValue("RfcProvCertif", tfd), "ABC123456XYZ");
  EXPECT_EQ(answer.PACRequest, "Oru Engine Test");
  EXPECT_EQ(answer.PACResponse, "Oru Engine Test");

  TPACRespuestaTimbrado test_mode;
  // The flag passed first changes nothing in the stamped XML: both modes must give the same text.
  TPacOruEngine().Solicita(false, request, test_mode);
  EXPECT_EQ(test_mode.CfdiXml, answer.CfdiXml);
}

// Goes through the dispatcher with both receipt files; the retention root must survive beside the
// simulator's UUID, so the request itself is stamped and not replaced by the sample.
TEST(OruEngine, ARetentionReceiptComesBackWithTheSimulatorsStamp) {
  for (const char* name : {"retenciones20.xml", "retenciones10.xml"}) {
    SCOPED_TRACE(name);
    PacConfig config;
    TMultiPACEngine dispatcher(config.Environment());
    TSolicitudCrearCfdi request;
    request.Pac = "OruTest";
    request.CfdiXml = SealedRetention(name);
    TPACRespuestaTimbrado answer;
    dispatcher.SolicitaTimbradoRetencionPago(request, answer);
    EXPECT_TRUE(answer.TieneTimbre) << answer.Mensaje;
    EXPECT_NE(answer.CfdiXml.find("<retenciones:Retenciones"), std::string::npos);
    EXPECT_NE(answer.CfdiXml.find(std::string(kOruUUID)), std::string::npos);
  }
}

// Here a retention cancellation answers "OK" with Cancelado false, unlike the plain cancellation,
// which answers "777" with Cancelado true.
TEST(OruEngine, StatusAndRetentionCancellationGetTheStampingAnswer) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  TSolicitudCrearCfdi request;
  request.Pac = "OruTest";
  request.CfdiXml = SealedCfdi40();
  for (auto call : {&TMultiPACEngine::ConsultaComprobante, &TMultiPACEngine::SolicitaCancelacionRetencionPago}) {
    TPACRespuestaTimbrado answer;
    (dispatcher.*call)(request, answer);
    EXPECT_EQ(answer.Codigo, "OK");
    EXPECT_TRUE(answer.TieneTimbre);
    EXPECT_FALSE(answer.Cancelado);
    EXPECT_FALSE(answer.EsCancelable);
  }
}

TEST(OruEngine, CancellationAnswersFromTheSampleReceiptWhateverTheRequest) {
  PacConfig config;
  TMultiPACEngine dispatcher(config.Environment());
  TSolicitudCrearCfdi request;
  request.Pac = "OruTest";
  // CfdiXml is left unset in the request, so whatever the answer holds must come from the sample.
  TPACRespuestaTimbrado answer;
  dispatcher.SolicitaCancelacion(request, answer);
  EXPECT_EQ(answer.Codigo, "777");
  EXPECT_TRUE(answer.TieneTimbre);
  EXPECT_TRUE(answer.Cancelado);
  EXPECT_FALSE(answer.EsCancelable);
  EXPECT_EQ(answer.Mensaje, "Cancelable sin aceptación");
  EXPECT_EQ(answer.UUID, kOruUUID);
  EXPECT_EQ(answer.FechaTimbrado, "2020-10-29T04:21:29.9473912");
  EXPECT_EQ(answer.selloSAT.size(), 88u);
  EXPECT_EQ(answer.CfdiXml, TPacOruEngine::SampleReceipt());
  // The sample is delivered as a single line; the length of the Modulus text checked next would
  // also change if characters were lost or added there.
  EXPECT_EQ(answer.CfdiXml.find('\n'), std::string::npos);
  EXPECT_EQ(XmlTextBetween("<Modulus>", "</Modulus>", answer.CfdiXml).size(), 331u);
  // Stays empty here, where stamping writes "Oru Engine Test".
  EXPECT_EQ(answer.PACRequest, "");
}

}  // namespace
}  // namespace brulon::test
