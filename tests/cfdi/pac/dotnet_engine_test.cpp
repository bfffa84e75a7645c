// The older Facturador Electronico client against the double.

#include "cfdi/pac/dotnet_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cfdi/model/raw_xml_text.h"
#include "pac_doubles/pac_double.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

class DotNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pac.Start();
    config.SetPacIni("[FacturadorElectronico]\nProductionAddress=" + pac.Address() +
                     "\nNamespace=http://facturador.test/timbrado/\nLegacyTimNamespace=http://facturador.test/tim\n"
                     "LegacyTestStampingUrl=" + pac.Address() + "/timbrado.asmx\nLegacyTestCancellationUrl=" +
                     pac.Address() + "/wstimbrado/timbrado.asmx\nTestUser=demo\nTestPassword=clave\n");
    request.CfdiXml = "<cfdi:Comprobante><cfdi:Emisor Rfc=\"AAA010101AAA\"/><tfd:TimbreFiscalDigital "
                      "UUID=\"U-1\"/></cfdi:Comprobante>";
    request.LlavePrivadaXml = "S0VZLVRFWFQ=";
  }
  PacConfig config;
  TPacDouble pac{"facturador-legacy"};
  TSolicitudCrearCfdi request;
};

TEST_F(DotNetTest, StampingAnswers) {
  struct Case {
    std::string body;
    bool stamped;
    std::string codigo, mensaje;
  };
  const Case cases[] = {
      {"<r>&lt;tfd:TimbreFiscalDigital UUID=&quot;U-9&quot; selloSAT=&quot;S&quot; /&gt;</r>", true, "", "OK"},
      {"<r>&lt;Error codigo=&quot;301&quot; mensaje=&quot;Sello invalido&quot; /&gt;</r>", false, "301",
       "Sello invalido"},
      // Neither a stamp nor the PAC's error: no answer, asked again.
      {"<r>nada</r>", false, "999", "Error de Conexion: HTTP 200 from *, 11 bytes: <r>nada</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    pac.ClearCalls();
    pac.ScriptOnce("/timbrado.asmx", TPacDoubleAnswer::Xml(c.body));
    TPACRespuestaTimbrado answer = TDotNetEngine(config.Environment()).Solicita(false, request);
    EXPECT_EQ(answer.TieneTimbre, c.stamped);
    EXPECT_EQ(answer.Codigo, c.codigo);
    const size_t url = c.mensaje.find('*');
    if (url == std::string::npos) {
      EXPECT_EQ(answer.Mensaje, c.mensaje);
    } else {
      EXPECT_EQ(answer.Mensaje.substr(0, url), c.mensaje.substr(0, url));
      EXPECT_TRUE(answer.Mensaje.ends_with(c.mensaje.substr(url + 1))) << answer.Mensaje;
    }
    EXPECT_EQ(answer.PuedeReintentar, c.codigo == "999");
    EXPECT_EQ(answer.CfdiXml, "");
    if (c.stamped) {
      EXPECT_EQ(answer.UUID, "U-9");
    }
    std::vector<TPacDoubleCall> calls = pac.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].content_type, "text/xml;charset=utf8");
    EXPECT_EQ(calls[0].body.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(calls[0].body.substr(calls[0].body.size() - 2), "\r\n");
    EXPECT_NE(calls[0].body.find("<password>clave</password>"), std::string::npos);
    EXPECT_EQ(answer.PACRequest.find("clave"), std::string::npos);
    EXPECT_NE(answer.PACRequest.find("<Usuario>*****</Usuario>"), std::string::npos);
  }
}

TEST_F(DotNetTest, CancellationStatuses) {
  struct Case {
    std::string body;
    bool accepted;
    std::string text;  // Mensaje when refused, selloSAT when accepted
  };
  const Case cases[] = {
      {"<Folio Estatus=\"202\"/>", true, "202 Folio UUID Previamente Cancelado"},
      {"<Folio Estatus=\"205\"/>", false, "Error 205 Folio UUID aun no ha sido enviado al SAT"},
      {"<Folio Estatus=\"201\"/><Folio Estatus=\"205\"/>", false, "Error 205 Folio UUID aun no ha sido enviado al SAT"},
      {"<r>&lt;Error codigo=&quot;301&quot; mensaje=&quot;a &amp;amp; b&quot; /&gt;</r>", false,
       "codigo=\"301\" mensaje=\"a & b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    pac.ScriptOnce("/wstimbrado/timbrado.asmx", TPacDoubleAnswer::Xml(c.body));
    TPACRespuestaTimbrado answer = TDotNetEngine(config.Environment()).Cancela(false, request);
    EXPECT_EQ(answer.TieneTimbre, c.accepted);
    EXPECT_EQ(answer.Codigo, "");
    EXPECT_EQ(c.accepted ? answer.selloSAT : answer.Mensaje, c.text);
    if (c.accepted) {
      EXPECT_EQ(answer.Mensaje, "OK");
    }
    EXPECT_EQ(answer.PACRequest.find("S0VZLVRFWFQ="), std::string::npos);
  }
  EXPECT_NE(XmlUnescapeText(pac.Calls().back().body).find("<Folio UUID=\"U-1\" />"), std::string::npos);
}

TEST_F(DotNetTest, ARefusedConnectionAnswersAfterAPause) {
  pac.Stop();
  auto start = std::chrono::steady_clock::now();
  TPACRespuestaTimbrado answer = TDotNetEngine(config.Environment()).Solicita(false, request);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(answer.Codigo, "999");
  // The reason of the failure goes with it, for the log.
  EXPECT_EQ(answer.Mensaje.rfind("Error de Conexion: ", 0), 0u);
  EXPECT_GT(answer.Mensaje.size(), std::string("Error de Conexion: ").size());
  EXPECT_TRUE(answer.PuedeReintentar);
  EXPECT_FALSE(answer.TieneTimbre);
}

}  // namespace
}  // namespace brulon::test
