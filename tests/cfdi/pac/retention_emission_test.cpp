// Emission of a retention receipt: sealed with the test CSD and stamped by
// the simulator; refused before any PAC call when it holds the error mark
// or its seal failed.

#include "cfdi/pac/retention_emission.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/date_time.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/pac/multi_pac_engine.h"
#include "cfdi/seal/signature.h"
#include "cfdi/strings/original_string_retention20.h"
#include "pac_doubles/pac_double.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

// Enough for a receipt that can be sealed and stamped. The Dividendos section holds only a
// version, which already makes emission add that complement. RefusedWithoutAnyPacCall damages
// copies of this text.
const std::string kIni =
    "[Retenciones]\nFechaExp=2024-05-20 10:30:00\nLugarExpRetenc=06600\nCveRetenc=14\n"
    "[Emisor]\nRfcE=EKU9003173C9\nNomDenRazSocE=ESCUELA KEMPER URGATE\nRegimenFiscalE=601\n"
    "[Receptor]\nNacionalidadR=Nacional\nRfcR=XAXX010101000\nNomDenRazSocR=PUBLICO\nDomicilioFiscalR=06600\n"
    "[Periodo]\nMesIni=05\nMesFin=05\nEjercicio=2024\n"
    "[Totales]\nMontoTotOperacion=100\nMontoTotGrav=100\nMontoTotExent=0\nMontoTotRet=10\n"
    "[Dividendos]\nVersion=1.0\n";

class RetentionEmission : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters here: the address goes into "pac.ini" once the double runs, and the engine is
    // created after that file is written.
    facturador_.Start();
    config_.SetPacIni("[FacturadorElectronico]\nTestAddress=" + facturador_.Address() +
                      "\nNamespace=http://f/\nTestUser=u\nTestPassword=p\n");
    engine_ = std::make_unique<TMultiPACEngine>(config_.Environment());
    // EmiteRetencion takes no engine argument and uses the one registered here. The registration
    // is a bare pointer and engine_ stays the owner, so TearDown has to withdraw it before the
    // fixture is destroyed.
    SetMultiPACEngine(engine_.get());
  }
  void TearDown() override {
    SetMultiPACEngine(nullptr);
    // Also restores the real clock when a test ends early, so that a shifted date cannot reach the
    // next test.
    SetClockForTests(std::nullopt);
  }
  TSolicitudCrearCfdi Request(const std::string& ini, const std::string& pac = "OruTest") const {
    TSolicitudCrearCfdi request;
    request.Pac = pac;
    request.IniText = ini;
    // Both files are encoded whole. The key is already PEM text and gets a second layer of base64
    // around it.
    request.CertificadoPublico = BytesToBase64(FixtureText("csd/EKU9003173C9.cer"));
    request.CertificadoPublicoNumero = "30001000000500003416";
    request.LlavePrivadaXml = BytesToBase64(FixtureText("csd/EKU9003173C9.key.pem"));
    return request;
  }

  TPacDouble facturador_{"facturador"};
  PacConfig config_;
  std::unique_ptr<TMultiPACEngine> engine_;
};

TEST_F(RetentionEmission, SealedAndStampedBySimulator) {
  TSolicitudCrearCfdi request = Request(kIni);
  TPACRespuestaTimbrado answer;
  // The request is changed as well: it receives the sealed XML and the original string, which the
  // checks below read.
  EmiteRetencion(request, answer);
  EXPECT_TRUE(answer.TieneTimbre) << answer.Codigo << " " << answer.Mensaje;
  EXPECT_NE(request.CfdiXml.find("<dividendos:Dividendos Version=\"1.0\"/>"), std::string::npos);
  EXPECT_NE(request.CfdiXml.find("NoCertificado=\"30001000000500003416\""), std::string::npos);
  // Computing the string again from the finished XML must give the one that was sealed, so nothing
  // that counts in it may change after sealing.
  EXPECT_EQ(request.CadenaOriginal(), CadenaRetencion20(request.CfdiXml));
  // Limits the search to the root's start tag, so a Sello elsewhere in the document cannot be
  // picked up.
  const std::string seal = XmlAttrValue("Sello", XmlTextBetween("<retenciones:Retenciones", ">", request.CfdiXml));
  EXPECT_EQ(ValidaSello(request.CertificadoPublico, seal, request.CadenaOriginal(), "SHA-256"), "OK SHA-256");
}

TEST_F(RetentionEmission, RefusedWithoutAnyPacCall) {
  struct Case {
    const char* name;
    std::string ini;
    bool bad_key;
    bool expired;
  } cases[] = {
      {"empty LugarExpRetenc", [] { std::string s = kIni; ReplaceAllText(s, "LugarExpRetenc=06600", "LugarExpRetenc="); return s; }(), false, false},
      {"30 February", [] { std::string s = kIni; ReplaceAllText(s, "2024-05-20 10:30", "2024-02-30 10:30"); return s; }(), false, false},
      {"key not imported", kIni, true, false},
      {"expired certificate", kIni, false, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because emission writes into the request.
    TSolicitudCrearCfdi request = Request(c.ini, "dotNET01");
    if (c.bad_key) request.LlavePrivadaXml = BytesToBase64("not a key");
    // The certificate is genuine and matches its key; moving the clock to 1 January 2028 is what
    // puts it past its validity.
    if (c.expired) SetClockForTests(EncodeDateTime({2028, 1, 1, 0, 0, 0, 0}));
    TPACRespuestaTimbrado answer;
    EmiteRetencion(request, answer);
    SetClockForTests(std::nullopt);
    EXPECT_EQ(answer.Codigo, "ErrorDatos") << c.name;
    EXPECT_FALSE(answer.TieneTimbre) << c.name;
    // Refusal comes after the receipt and its original string are built, and both are handed back
    // so the caller can see what was wrong.
    EXPECT_FALSE(request.CadenaOriginal().empty()) << c.name;
    EXPECT_NE(answer.CfdiXml.find("retenciones:Retenciones"), std::string::npos) << c.name;
  }
  // Checked once after the loop, so it covers the four cases together.
  EXPECT_TRUE(facturador_.Calls().empty());
  // Cancellation without a stamped receipt calls nothing and leaves the answer.
  TPACRespuestaTimbrado untouched;
  CancelaRetencionEmitida(Request(kIni, "dotNET01"), untouched);
  EXPECT_EQ(untouched.Codigo, "");
  EXPECT_TRUE(facturador_.Calls().empty());
}

}  // namespace
}  // namespace brulon::test
