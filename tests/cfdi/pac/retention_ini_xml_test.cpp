// The retention receipt 2.0 from its INI: structure valid under the
// authority's schema, and the error mark wherever a required value is
// empty or does not convert.

#include "cfdi/pac/retention_ini_xml.h"

#include <gtest/gtest.h>

#include "cfdi/model/raw_xml_text.h"
#include "support/schema_set.h"

namespace brulon::test {
namespace {

const std::string kNational =
    "[Retenciones]\nFolioInt=R17\nFechaExp=2024/05/20 10.30.00\nLugarExpRetenc=06600\nCveRetenc=16\n"
    "DescRetenc=Intereses | mayo\n"
    "[Emisor]\nRfcE=EKU 900317-3C9\nNomDenRazSocE=ESCUELA  KEMPER   URGATE\nRegimenFiscalE=601\n"
    "[Receptor]\nNacionalidadR=Nacional\nRfcR=XAXX010101000\nNomDenRazSocR=PUBLICO EN GENERAL\n"
    "DomicilioFiscalR=06600\n"
    "[Periodo]\nMesIni=05\nMesFin=05\nEjercicio=2024\n"
    "[Totales]\nMontoTotOperacion=1000.00\nMontoTotGrav=1000\nMontoTotExent=0\nMontoTotRet=100.50\n"
    "[ImpRetenidos1]\nBaseRet=1000\nImpuestoRet=001\nMontoRet=100.50\nTipoPagoRet=01\n"
    "[ImpRetenidos3]\nBaseRet=5\nMontoRet=1\nTipoPagoRet=01\n";

// The receipt with its placeholders filled as emission fills them.
std::string Sealable(std::string xml) {
  ReplaceAllText(xml, kSelloPlaceholder, "c2VsbG8=");
  ReplaceAllText(xml, kNoCertificadoPlaceholder, "30001000000500003416");
  ReplaceAllText(xml, kCertificadoPlaceholder, "Y2VydA==");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

std::string Validate(const std::string& xml) {
  return SchemaSet::Get().Validate(Sealable(xml), "esquemas/retencionpago/2/retencionpagov2.xsd");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  ReplaceAllText(text, from, to);
  return text;
}

TEST(RetencionIni2Xml, NationalReceiverInSchemaOrder) {
  const std::string xml = RetencionIni2Xml(kNational);
  EXPECT_EQ(xml,
            "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"http://www.sat.gob.mx/"
            "esquemas/retencionpago/2 http://www.sat.gob.mx/esquemas/retencionpago/2/retencionpagov2.xsd\" "
            "Version=\"2.0\" FolioInt=\"R17\" Sello=\"**¡Sello!**\" NoCertificado=\"**¡NoCertificado!**\" "
            "Certificado=\"**¡Certificado!**\" FechaExp=\"2024-05-20T10:30:00\" LugarExpRetenc=\"06600\" "
            "CveRetenc=\"16\" DescRetenc=\"Intereses / mayo\"><retenciones:Emisor RfcE=\"EKU9003173C9\" "
            "NomDenRazSocE=\"ESCUELA KEMPER  URGATE\" RegimenFiscalE=\"601\"/><retenciones:Receptor "
            "NacionalidadR=\"Nacional\"><retenciones:Nacional RfcR=\"XAXX010101000\" NomDenRazSocR=\"PUBLICO EN "
            "GENERAL\" DomicilioFiscalR=\"06600\"/></retenciones:Receptor><retenciones:Periodo MesIni=\"05\" "
            "MesFin=\"05\" Ejercicio=\"2024\"/><retenciones:Totales MontoTotOperacion=\"1000\" MontoTotGrav=\"1000\" "
            "MontoTotExent=\"0\" MontoTotRet=\"100.5\"><retenciones:ImpRetenidos BaseRet=\"1000\" "
            "ImpuestoRet=\"001\" MontoRet=\"100.5\" TipoPagoRet=\"01\"/></retenciones:Totales>"
            "</retenciones:Retenciones>");
  EXPECT_EQ(Validate(xml), "");
}

TEST(RetencionIni2Xml, ForeignReceiverRelatedReceiptAndDateOnly) {
  std::string ini = Replaced(kNational, "NacionalidadR=Nacional", "NacionalidadR=Extranjero\nNumRegIdTribR=998877");
  ini = Replaced(ini, "FechaExp=2024/05/20 10.30.00", "FechaExp=2024-05-20\nTipoRelacion=01\n"
                                                      "UUID=6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
  ini = Replaced(ini, "MontoTotRet=100.50\n", "MontoTotRet=100.50\nUtilidadBimestral=12.50\n");
  const std::string xml = RetencionIni2Xml(ini);
  EXPECT_NE(xml.find("FechaExp=\"2024-05-20T00:00:00\""), std::string::npos);
  EXPECT_NE(xml.find("<retenciones:CfdiRetenRelacionados TipoRelacion=\"01\" "
                     "UUID=\"6F35D3B5-3651-5370-BC2C-14CDBE384CD7\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<retenciones:Extranjero NumRegIdTribR=\"998877\" NomDenRazSocR=\"PUBLICO EN GENERAL\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("UtilidadBimestral=\"12.5\""), std::string::npos);
  EXPECT_EQ(xml.find("ISRCorrespondiente"), std::string::npos);  // empty optional: left out
  EXPECT_EQ(Validate(xml), "");
  // Only "Nacional" exactly makes a national receiver.
  const std::string lower = RetencionIni2Xml(Replaced(kNational, "NacionalidadR=Nacional", "NacionalidadR=nacional"));
  EXPECT_NE(lower.find("<retenciones:Extranjero"), std::string::npos);
}

TEST(RetencionIni2Xml, BadOrMissingRequiredValuesGiveTheErrorMark) {
  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"FechaExp=2024/05/20 10.30.00", "FechaExp=2024-02-30 10:00:00", "FechaExp=\"**¡ERROR!**\""},
      {"FechaExp=2024/05/20 10.30.00", "FechaExp=", "FechaExp=\"**¡ERROR!**\""},
      {"MontoTotRet=100.50", "MontoTotRet=cien", "MontoTotRet=\"**¡ERROR!**\""},
      {"MontoRet=100.50", "MontoRet=", "MontoRet=\"**¡ERROR!**\""},
      {"CveRetenc=16", "CveRetenc=", "CveRetenc=\"**¡ERROR!**\""},
      {"RfcE=EKU 900317-3C9", "RfcE= - ", "RfcE=\"**¡ERROR!**\""},
      {"NacionalidadR=Nacional", "NacionalidadR=", "NacionalidadR=\"**¡ERROR!**\"><retenciones:Extranjero"},
      {"[ImpRetenidos1]\nBaseRet=1000", "[ImpRetenidos1]\nBaseRet=", "MontoTotRet=\"100.5\"/>"},
  };
  for (const Case& c : cases) {
    const std::string xml = RetencionIni2Xml(Replaced(kNational, c.from, c.to));
    EXPECT_NE(xml.find(c.expected), std::string::npos) << c.to << "\n" << xml;
    EXPECT_EQ(xml.find("2999-12-31"), std::string::npos);
    EXPECT_EQ(xml.find("2147483647"), std::string::npos);
  }
}

}  // namespace
}  // namespace brulon::test
