// No engine leaves a password, an API key or a private key in the texts
// callers log, whatever the outcome: keys with LF and with CR LF line ends,
// and passwords that also stand inside the CFDI.

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/seal/key.h"
#include "pac_doubles/pac_double_set.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

std::string SecretIni(std::string ini) {
  ReplaceAllText(ini, "TestPassword=demo\n", "TestPassword=Fe-S3cret\n");
  ReplaceAllText(ini, "TestPassword=demopass1\n", "TestPassword=Xp-S3cret\n");
  ReplaceAllText(ini, "Password=demo-password\n", "Password=Ce-S3cret\n");
  return ini;
}

// A sealed CFDI that carries every secret in an attribute of its own, and a stamp.
std::string CfdiWithSecrets() {
  std::string xml = SealedCfdi40();
  xml.insert(xml.find("Version=\"4.0\""), "Confirmacion=\"Fe-S3cret Xp-S3cret Ce-S3cret Api-S3cret\" ");
  xml.insert(xml.find("</cfdi:Comprobante>"),
             "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
             "UUID=\"6F0C5D7E-0000-4000-8000-000000000009\"/></cfdi:Complemento>");
  return xml;
}

// The engine's own credential (its password, or the request's API key) and the key.
void ExpectNoSecret(const TPACRespuestaTimbrado& answer, const std::string& password, const std::string& key_line) {
  for (const std::string* logged : {&answer.PACRequest, &answer.PACResponse}) {
    EXPECT_EQ(logged->find(password), std::string::npos) << password;
    EXPECT_EQ(logged->find(key_line), std::string::npos);
  }
  EXPECT_EQ(answer.CfdiXml.find(key_line), std::string::npos);
}

TEST(PacSecrets, NoEngineLogsACredentialOrKey) {
  TPacDoubleSet doubles(TestPacStamper());
  doubles.Start();
  PacConfig config;
  config.SetPacIni(SecretIni(doubles.PacIni()));
  TRsaPrivateKey pki_key;
  ASSERT_TRUE(pki_key.LoadFile(TestPkiFile("leaf.key.pem"), ""));
  const std::string stored_key = StringToBase64(pki_key.GetXml());
  const std::string key_line = "S0VZLUxJTkUtT05F";
  const std::string key_lf = "-----BEGIN PRIVATE KEY-----\n" + key_line + "\nS0VZLUxJTkUtVFdP\n-----END PRIVATE KEY-----\n";
  const std::string key_crlf = [&] {
    std::string text = key_lf;
    ReplaceAllText(text, "\n", "\r\n");
    return text;
  }();

  struct Route {
    std::string key;
    TPacOperation operation;
    std::string password;
  };
  const Route routes[] = {
      {"dotNET01", &TMultiPACEngine::SolicitaTimbrado, "Fe-S3cret"},
      {"dotNET01", &TMultiPACEngine::SolicitaCancelacion, "Fe-S3cret"},
      {"dotNET01", &TMultiPACEngine::SolicitaCancelacionRetencionPago, "Fe-S3cret"},
      {"dotNET01", &TMultiPACEngine::ConsultaComprobante, "Fe-S3cret"},
      {"dotNET01", &TMultiPACEngine::ConsultaRelacionados, "Fe-S3cret"},
      {"xpdTest", &TMultiPACEngine::SolicitaTimbrado, "Xp-S3cret"},
      {"xpdTest", &TMultiPACEngine::SolicitaCancelacion, "Xp-S3cret"},
      {"reachTest", &TMultiPACEngine::SolicitaTimbrado, "Api-S3cret"},
      {"reachTest", &TMultiPACEngine::SolicitaCancelacion, "Api-S3cret"},
      {"reachTest", &TMultiPACEngine::ConsultaComprobante, "Api-S3cret"},
      {"CertificaTest", &TMultiPACEngine::SolicitaTimbrado, "Ce-S3cret"},
  };
  for (bool reachable : {true, false}) {
    if (!reachable) doubles.Stop();
    for (const Route& route : routes) {
      for (const std::string* key : {&key_lf, &key_crlf}) {
        SCOPED_TRACE(route.key + (reachable ? " answered" : " unreachable") + (key == &key_lf ? " LF" : " CRLF"));
        TSolicitudCrearCfdi request;
        request.Pac = route.key;
        request.CfdiXml = CfdiWithSecrets();
        request.Password = "Api-S3cret";
        request.User = "user";
        request.CertificadoPublico = FileToBase64(TestPkiFile("csd.cer"));
        request.LlavePrivadaXml = route.key == "xpdTest" ? stored_key : *key;
        request.CancelaMotivo = "02";
        TPACRespuestaTimbrado answer;
        try {
          answer = Dispatch(config, route.operation, request);
        } catch (const std::exception& error) {
          // Only a refused connection may raise (the routes that catch
          // nothing pass it on), and its text holds no secret either.
          if (reachable) ADD_FAILURE() << "raised with the doubles running: " << error.what();
          const std::string text = error.what();
          EXPECT_EQ(text.find(route.password), std::string::npos) << route.password;
          EXPECT_EQ(text.find(key_line), std::string::npos);
          continue;
        }
        ExpectNoSecret(answer, route.password, key_line);
      }
    }
  }
}

}  // namespace
}  // namespace brulon::test
