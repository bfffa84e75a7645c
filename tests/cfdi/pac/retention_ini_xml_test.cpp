// The retention receipt 2.0 from its INI: structure valid under the
// authority's schema, and the error mark wherever a required value is
// empty or does not convert.

#include "cfdi/pac/retention_ini_xml.h"
#include "cfdi/pac/retention_complements.h"

#include <gtest/gtest.h>

#include "cfdi/model/raw_xml_text.h"
#include "support/schema_set.h"

namespace brulon::test {
namespace {

// Untidy on purpose: slashes and dots in the date, a space and a hyphen in the RFC, repeated
// spaces in the name, a pipe in the description, and a jump from ImpRetenidos1 to ImpRetenidos3.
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
  // The schema checks the form of these three attributes, which the placeholders do not have. The
  // values need only the right shape, since no seal is verified here.
  ReplaceAllText(xml, kSelloPlaceholder, "c2VsbG8=");
  ReplaceAllText(xml, kNoCertificadoPlaceholder, "30001000000500003416");
  ReplaceAllText(xml, kCertificadoPlaceholder, "Y2VydA==");
  // The generated receipt starts at its root element, so the XML declaration is added here.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

std::string Validate(const std::string& xml) {
  return SchemaSet::Get().Validate(Sealable(xml), "esquemas/retencionpago/2/retencionpagov2.xsd");
}

// Works on a copy, so the shared INI texts stay intact. A `from` that does not occur leaves the
// text unchanged without notice, so it has to match the INI letter for letter.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  ReplaceAllText(text, from, to);
  return text;
}

TEST(RetencionIni2Xml, NationalReceiverInSchemaOrder) {
  const std::string xml = RetencionIni2Xml(kNational);
  // Shows the clean-up on the way. Pairs of spaces are halved in a single pass: the two after
  // ESCUELA become one, the three after KEMPER become two. Amounts lose trailing zeros, so 100.50
  // gives 100.5, and the pipe becomes a slash. ImpRetenidos3 is missing because reading stops at
  // the first number not found, here 2.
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
  // TipoRelacion and UUID are slipped in behind the date because they belong to the same section,
  // Retenciones. The date has no time part and is completed with midnight.
  ini = Replaced(ini, "FechaExp=2024/05/20 10.30.00", "FechaExp=2024-05-20\nTipoRelacion=01\n"
                                                      "UUID=6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
  ini = Replaced(ini, "MontoTotRet=100.50\n", "MontoTotRet=100.50\nUtilidadBimestral=12.50\n");
  const std::string xml = RetencionIni2Xml(ini);
  EXPECT_NE(xml.find("FechaExp=\"2024-05-20T00:00:00\""), std::string::npos);
  EXPECT_NE(xml.find("<retenciones:CfdiRetenRelacionados TipoRelacion=\"01\" "
                     "UUID=\"6F35D3B5-3651-5370-BC2C-14CDBE384CD7\"/>"),
            std::string::npos);
  // The INI still holds RfcR and DomicilioFiscalR, but a foreign receiver is written without them.
  EXPECT_NE(xml.find("<retenciones:Extranjero NumRegIdTribR=\"998877\" NomDenRazSocR=\"PUBLICO EN GENERAL\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("UtilidadBimestral=\"12.5\""), std::string::npos);
  EXPECT_EQ(xml.find("ISRCorrespondiente"), std::string::npos);  // empty optional: left out
  EXPECT_EQ(Validate(xml), "");
  // Only "Nacional" exactly makes a national receiver.
  const std::string lower = RetencionIni2Xml(Replaced(kNational, "NacionalidadR=Nacional", "NacionalidadR=nacional"));
  EXPECT_NE(lower.find("<retenciones:Extranjero"), std::string::npos);
}

// Each case changes one value of the valid INI and expects the mark in that attribute, so the
// receipt is still produced and the bad field can be found in it. The "RfcE= - " case shows that
// the test for empty comes after clean-up: space and hyphen are removed and nothing remains. An
// empty nationality gets the mark and also takes the foreign branch. The last case is no error:
// without BaseRet the group counts as absent, and Totales closes with no child.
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
    // A value that fails to convert must end in the mark and never in a substitute date or number
    // that would pass for real data.
    EXPECT_EQ(xml.find("2999-12-31"), std::string::npos);
    EXPECT_EQ(xml.find("2147483647"), std::string::npos);
  }
}

// Holds the sections of three complements. Planesderetiro_Concepto3 is left out so that Concepto4
// must be ignored, and RFCFiduciaria stands in one concept only, to show that it is optional.
const std::string kComplements =
    "[Dividendos]\nVersion=1.0\n[DividOUtil]\nCveTipDivOUtil=01\nMontISRAcredRetMexico=10\n"
    "MontISRAcredRetExtranjero=0\nTipoSocDistrDiv=Sociedad Nacional\n[Remanente]\nProporcionRem=0.5\n"
    "[Intereses]\nVersion=1.0\nSistFinanciero=SI\nRetiroAORESRetInt=NO\nOperFinancDerivad=NO\n"
    "MontIntNominal=100.00\nMontIntReal=80.50\nPerdida=0\n"
    "[Planesderetiro]\nVersion=1.1\nSistemaFinanc=SI\nMontIntRealesDevengAniooInmAnt=5\n"
    "HuboRetirosAnioInmAntPer=NO\nHuboRetirosAnioInmAnt=NO\nNumReferencia=A|1\n"
    "[Planesderetiro_Concepto1]\nTipoAportacionODeposito=a\nMontAportODep=7\n"
    "[Planesderetiro_Concepto2]\nTipoAportacionODeposito=b\nMontAportODep=8\nRFCFiduciaria=XAXX010101000\n"
    "[Planesderetiro_Concepto4]\nTipoAportacionODeposito=c\nMontAportODep=9\n";

std::string ValidateWithComplements(const std::string& xml) {
  // The receipt's schema does not describe the complements, so each namespace used in the document
  // is paired with its own schema file.
  return SchemaSet::Get().ValidateAgainstNamespaces(
      Sealable(xml),
      {{"http://www.sat.gob.mx/esquemas/retencionpago/2", "esquemas/retencionpago/2/retencionpagov2.xsd"},
       {"http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos", "esquemas/retencionpago/1/dividendos/dividendos.xsd"},
       {"http://www.sat.gob.mx/esquemas/retencionpago/1/intereses", "esquemas/retencionpago/1/intereses/intereses.xsd"},
       {"http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11",
        "esquemas/retencionpago/1/planesderetiro11/planesderetiro11.xsd"}});
}

TEST(RetencionInsertComplementos, AllThreeInsideComplementoLastFirst) {
  const std::string ini = kNational + kComplements;
  // The flags add up: 2 for Dividendos, 4 for Intereses and 8 for Planesderetiro give 14.
  EXPECT_EQ(RetencionComplementosFlags(ini), 14);
  const std::string xml = RetencionInsertComplementos(RetencionIni2Xml(ini), ini);
  // Cuts from Complemento to the end of the receipt, so the comparison also proves that it is the
  // last child of the root.
  const std::string complemento = xml.substr(xml.find("<retenciones:Complemento>"));
  // The complements stand in the reverse order of their flags, 8 before 4 before 2. NumReferencia
  // keeps its pipe, unlike DescRetenc in the receipt itself.
  EXPECT_EQ(complemento,
            "<retenciones:Complemento><planesderetiro11:Planesderetiro Version=\"1.1\" SistemaFinanc=\"SI\" "
            "MontIntRealesDevengAniooInmAnt=\"5\" HuboRetirosAnioInmAntPer=\"NO\" HuboRetirosAnioInmAnt=\"NO\" "
            "NumReferencia=\"A|1\"><planesderetiro11:AportacionesODepositos TipoAportacionODeposito=\"a\" "
            "MontAportODep=\"7\"/><planesderetiro11:AportacionesODepositos TipoAportacionODeposito=\"b\" "
            "MontAportODep=\"8\" RFCFiduciaria=\"XAXX010101000\"/></planesderetiro11:Planesderetiro>"
            "<intereses:Intereses Version=\"1.0\" SistFinanciero=\"SI\" RetiroAORESRetInt=\"NO\" "
            "OperFinancDerivad=\"NO\" MontIntNominal=\"100\" MontIntReal=\"80.5\" Perdida=\"0\"/>"
            "<dividendos:Dividendos Version=\"1.0\"><dividendos:DividOUtil CveTipDivOUtil=\"01\" "
            "MontISRAcredRetMexico=\"10\" MontISRAcredRetExtranjero=\"0\" TipoSocDistrDiv=\"Sociedad Nacional\"/>"
            "<dividendos:Remanente ProporcionRem=\"0.5\"/></dividendos:Dividendos></retenciones:Complemento>"
            "</retenciones:Retenciones>");
  // The schema locations run the other way from the elements: Planesderetiro comes last here. The
  // two spaces between the pairs are part of the expected text and do no harm, as the attribute is
  // a list separated by white space.
  EXPECT_NE(xml.find("intereses/intereses.xsd  http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11 "
                     "http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11/planesderetiro11.xsd\""),
            std::string::npos);
  EXPECT_EQ(ValidateWithComplements(xml), "");
}

// Presence is decided differently for each complement. Dividendos with an empty Version is absent,
// even with a filled DividOUtil section. Intereses counts as present with just Perdida filled, and
// its missing Version then gets the error mark.
TEST(RetencionInsertComplementos, PresenceAndEmptyValues) {
  struct Case {
    const char* ini;
    int flags;
    const char* expected;  // in the result
  } cases[] = {
      {"[Dividendos]\nVersion=\n[DividOUtil]\nCveTipDivOUtil=01\n", 0, ""},
      {"[Dividendos]\nVersion=1.0\n", 2, "<retenciones:Complemento><dividendos:Dividendos Version=\"1.0\"/>"},
      {"[Intereses]\nPerdida=0\n", 4, "<intereses:Intereses Version=\"**¡ERROR!**\" SistFinanciero=\"**¡ERROR!**\""},
      {"[Intereses]\nMontIntNominal=cien\n", 4, "MontIntNominal=\"**¡ERROR!**\""},
      {"[Planesderetiro]\nVersion=1.1\n", 8, "SistemaFinanc=\"**¡ERROR!**\""},
  };
  for (const Case& c : cases) {
    const std::string ini = kNational + c.ini;
    EXPECT_EQ(RetencionComplementosFlags(ini), c.flags) << c.ini;
    const std::string base = RetencionIni2Xml(ini);
    const std::string xml = RetencionInsertComplementos(base, ini);
    // Without a complement the receipt must come back exactly as it was, with no empty
    // Complemento. That needs its own comparison, since searching for the empty `expected` would
    // succeed on any text.
    if (c.flags == 0)
      EXPECT_EQ(xml, base);
    else
      EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
  }
}

}  // namespace
}  // namespace brulon::test
