// The demo's doubles answer every engine through the "pac.ini" they write.

#include "pac_doubles/pac_double_set.h"

#include <gtest/gtest.h>

#include "cfdi/pac/multi_pac_engine.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

TEST(DemoDoubles, EveryTestKeyStampsCancelsAndQueriesThroughThem) {
  TPacDoubleSet doubles(TestPacStamper());
  doubles.Start();
  PacConfig config;
  config.SetPacIni(doubles.PacIni());
  std::string stamped_request = SealedCfdi40();
  for (const std::string key : {"dotNET01", "xpdTest", "reachTest", "CertificaTest"}) {
    SCOPED_TRACE(key);
    TSolicitudCrearCfdi request;
    request.Pac = key;
    request.CfdiXml = SealedCfdi40();
    request.Password = "demo-api-key";
    TPACRespuestaTimbrado stamp = Dispatch(config, &TMultiPACEngine::SolicitaTimbrado, request);
    EXPECT_TRUE(stamp.TieneTimbre) << stamp.Codigo << " " << stamp.Mensaje;
    EXPECT_EQ(stamp.UUID.size(), 36u);
    if (!stamp.CfdiXml.empty()) stamped_request = stamp.CfdiXml;
  }
  EXPECT_EQ(VerifyStampSeal(stamped_request), "");
  for (const std::string key : {"dotNET01", "reachTest"}) {
    SCOPED_TRACE(key);
    TSolicitudCrearCfdi request;
    request.Pac = key;
    request.CfdiXml = stamped_request;
    request.Password = "demo-api-key";
    request.CancelaMotivo = "02";
    TPACRespuestaTimbrado cancel = Dispatch(config, &TMultiPACEngine::SolicitaCancelacion, request);
    EXPECT_TRUE(cancel.EsCancelable) << cancel.Codigo << " " << cancel.Mensaje;
    TPACRespuestaTimbrado status = Dispatch(config, &TMultiPACEngine::ConsultaComprobante, request);
    EXPECT_EQ(status.Codigo, "Vigente") << status.Mensaje;
  }
  TSolicitudCrearCfdi sat;
  sat.Pac = "WebServSat";
  sat.CfdiXml = stamped_request;
  EXPECT_EQ(Dispatch(config, &TMultiPACEngine::ConsultaComprobante, sat).Mensaje, "Vigente-");
}

}  // namespace
}  // namespace brulon::test
