// The retention receipt's original string against the authority's
// stylesheet, and its seal against openssl with the test CSD.

#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "base/date_time.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"
#include "cfdi/pac/retention_complements.h"
#include "cfdi/pac/retention_ini_xml.h"
#include "cfdi/seal/rsa_seal.h"
#include "cfdi/strings/original_string_retention20.h"
#include "pac_test_support.h"
#include "support/seal_test_support.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// Checks CadenaRetencion20 against an outside reference: each receipt is also run through the
// authority's stylesheet, and the two strings must be equal. The receipts come from fixtures, from
// literals and from the INI-to-XML builder, so the builder's output is tested together with the
// string formed from it. A string that cannot be formed carries an ERROR marker, and
// GeneraSelloRsa must answer such a string with an error text instead of a seal. The last tests
// give a real seal to openssl and go through the refusals, on a fixture that resets the test clock
// after each test.
constexpr char kSheet[] = "esquemas/retencionpago/2/retenciones.xslt";

// The stylesheet is applied to a file, so the receipt is first written to a temporary folder. The
// folder is a local that lives until the result is computed, which keeps the file in place for the
// whole transformation.
std::string Official(const std::string& xml) {
  TempFolder folder;
  return XsltOriginalString(kSheet, folder.Write("receipt.xml", xml));
}

// A receipt with each of the three complements, entities and blanks in values.
const std::string kWithComplements =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><retenciones:Retenciones "
    "xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
    "xmlns:dividendos=\"http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos\" "
    "xmlns:intereses=\"http://www.sat.gob.mx/esquemas/retencionpago/1/intereses\" "
    "xmlns:planesderetiro11=\"http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11\" Version=\"2.0\" "
    "NoCertificado=\"30001000000500003416\" Sello=\"\" Certificado=\"\" FechaExp=\"2024-05-20T10:30:00\" "
    "LugarExpRetenc=\"06600\" CveRetenc=\"14\"><retenciones:Emisor RfcE=\"EKU9003173C9\" "
    "NomDenRazSocE=\"ESCUELA &amp; KEMPER  URGATE \" RegimenFiscalE=\"601\"/><retenciones:Receptor "
    "NacionalidadR=\"Extranjero\"><retenciones:Extranjero NumRegIdTribR=\"998877\" NomDenRazSocR=\"ACME &lt;LTD&gt;\"/>"
    "</retenciones:Receptor><retenciones:Periodo MesIni=\"01\" MesFin=\"12\" Ejercicio=\"2024\"/>"
    "<retenciones:Totales MontoTotOperacion=\"1000\" MontoTotGrav=\"0\" MontoTotExent=\"1000\" MontoTotRet=\"0\"/>"
    "<retenciones:Complemento><dividendos:Dividendos Version=\"1.0\"><dividendos:DividOUtil CveTipDivOUtil=\"01\" "
    "MontISRAcredRetMexico=\"10\" MontISRAcredRetExtranjero=\"0\" TipoSocDistrDiv=\"Sociedad Nacional\"/>"
    "<dividendos:Remanente ProporcionRem=\"0.5\"/></dividendos:Dividendos><intereses:Intereses Version=\"1.0\" "
    "SistFinanciero=\"SI\" RetiroAORESRetInt=\"NO\" OperFinancDerivad=\"NO\" MontIntNominal=\"100\" "
    "MontIntReal=\"80\" Perdida=\"0\"/><planesderetiro11:Planesderetiro Version=\"1.1\" SistemaFinanc=\"SI\" "
    "MontTotAportAnioInmAnterior=\"\" MontIntRealesDevengAniooInmAnt=\"5\" HuboRetirosAnioInmAntPer=\"NO\" "
    "HuboRetirosAnioInmAnt=\"NO\"><planesderetiro11:AportacionesODepositos TipoAportacionODeposito=\"a\" "
    "MontAportODep=\"7\"/></planesderetiro11:Planesderetiro></retenciones:Complemento></retenciones:Retenciones>";

// Goes through the INI path: INI text to receipt XML, complements inserted, certificate number
// filled in, declaration put in front. `complements` is more INI text added at the end, so it must
// open with its own section header; otherwise its keys would fall into [ImpRetenidos1].
std::string BuiltReceipt(const std::string& complements = "") {
  const std::string ini =
      "[Retenciones]\nFechaExp=2024-05-20 10:30:00\nLugarExpRetenc=06600\nCveRetenc=16\nTipoRelacion=01\n"
      "UUID=6F35D3B5-3651-5370-BC2C-14CDBE384CD7\n[Emisor]\nRfcE=EKU9003173C9\nNomDenRazSocE=ESCUELA KEMPER\n"
      "RegimenFiscalE=601\n[Receptor]\nNacionalidadR=Nacional\nRfcR=XAXX010101000\nCurpR=\n"
      "NomDenRazSocR=PUBLICO\nDomicilioFiscalR=06600\n[Periodo]\nMesIni=05\nMesFin=05\nEjercicio=2024\n"
      "[Totales]\nMontoTotOperacion=10\nMontoTotGrav=10\nMontoTotExent=0\nMontoTotRet=1\n"
      "[ImpRetenidos1]\nBaseRet=10\nImpuestoRet=001\nMontoRet=1\nTipoPagoRet=01\n" + complements;
  // The same INI is read twice, first for the receipt itself and then for the complement sections
  // to insert into it.
  std::string xml = RetencionInsertComplementos(RetencionIni2Xml(ini), ini);
  // The builder leaves a placeholder where the certificate number belongs. Without this
  // replacement the string would not start with ||2.0|30001000000500003416| as the test below
  // expects.
  ReplaceAllText(xml, kNoCertificadoPlaceholder, "30001000000500003416");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

TEST(CadenaRetencion20, EqualsTheAuthoritysStylesheet) {
  // Four sources: a fixture, the literal above, a built receipt without complements and a built
  // one with three. The double blank in "Sociedad  Nacional" puts the handling of blanks to the
  // test on the built path as well.
  const std::string cases[] = {
      FixtureText("cfdi/retenciones/retenciones20.xml"), kWithComplements, BuiltReceipt(),
      BuiltReceipt("[Dividendos]\nVersion=1.0\n[DividOUtil]\nCveTipDivOUtil=01\nMontISRAcredRetMexico=1\n"
                   "MontISRAcredRetExtranjero=0\nTipoSocDistrDiv=Sociedad  Nacional\n[Intereses]\nVersion=1.0\n"
                   "SistFinanciero=SI\nRetiroAORESRetInt=NO\nOperFinancDerivad=NO\nMontIntNominal=1\nMontIntReal=1\n"
                   "Perdida=0\n[Planesderetiro]\nVersion=1.1\nSistemaFinanc=SI\nMontIntRealesDevengAniooInmAnt=5\n"
                   "HuboRetirosAnioInmAntPer=NO\nHuboRetirosAnioInmAnt=NO\n[Planesderetiro_Concepto1]\n"
                   "TipoAportacionODeposito=a\nMontAportODep=7\n")};
  for (const std::string& xml : cases) {
    const std::string official = Official(xml);
    // An empty reference would let an empty result pass as equal, so the test stops here.
    ASSERT_FALSE(official.empty());
    EXPECT_EQ(CadenaRetencion20(xml), official) << xml.substr(0, 300);
  }
  // A fixed expectation that does not depend on the stylesheet: version, certificate number and
  // date come first, and the INI's "2024-05-20 10:30:00" must have become 2024-05-20T10:30:00.
  EXPECT_EQ(CadenaRetencion20(BuiltReceipt()).rfind("||2.0|30001000000500003416|2024-05-20T10:30:00|", 0), 0u);
  // The version of the parsed root: a receipt 1.0, or 2.0 written in the namespace of 1.0.
  for (const char* root :
       {"<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/1\" "
        "Version=\"1.0\"/>",
        "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/1\" "
        "Version='2.0'/>",
        "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
        "Version=\"1.0\"><x Version=\"2.0\"/></retenciones:Retenciones>"})
    EXPECT_EQ(CadenaRetencion20(root), "**¡ERROR!** al generar la cadena version") << root;
  // Neither element is closed, so this is no well-formed XML. Only the start of the message is
  // checked, as what follows it may differ from the version error above.
  EXPECT_EQ(CadenaRetencion20("<a version=\"2.0\"><b>").rfind("**¡ERROR!** al generar la cadena ", 0), 0u);
}

// A bare receipt whose Complemento holds `complements` (namespaces declared there).
std::string ReceiptWith(const std::string& complements) {
  // Emisor, Receptor and Periodo are left out, so the part before the complement is short and
  // fixed: it ends in |1|1|0|1.00|1.00|02, from Totales and its one ImpRetenidos. Tests can then
  // tell exactly what a complement added.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><retenciones:Retenciones "
         "xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" Version=\"2.0\" "
         "NoCertificado=\"30001000000500003416\" FechaExp=\"2024-05-20T10:30:00\" LugarExpRetenc=\"06600\" "
         "CveRetenc=\"16\"><retenciones:Totales MontoTotOperacion=\"1\" MontoTotGrav=\"1\" MontoTotExent=\"0\" "
         "MontoTotRet=\"1.00\"><retenciones:ImpRetenidos MontoRet=\"1.00\" TipoPagoRet=\"02\"/></retenciones:Totales>"
         "<retenciones:Complemento>" + complements + "</retenciones:Complemento></retenciones:Retenciones>";
}

// Every complement the receipt's stylesheet includes, found in the
// stylesheet itself: its template's element and that file's namespace for
// it. A complement left out of the string (or added to the stylesheet
// without a builder here) differs from xsltproc's string.
TEST(CadenaRetencion20, EveryComplementOfTheStylesheetIsInTheString) {
  const std::filesystem::path sheet = FixturePath("sat-xml/" + std::string(kSheet));
  const std::string text = FixtureText("sat-xml/" + std::string(kSheet));
  // Captures the file name after "../1/", for the complement templates lie in the folder beside
  // the one of the receipt's sheet.
  const std::regex include(R"re(<xsl:include href="\.\./1/([^"]+)")re");
  int complements = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
    // Two steps up from retencionpago/2/retenciones.xslt give retencionpago, and from there the
    // path goes down into "1".
    const std::filesystem::path file = sheet.parent_path().parent_path() / "1" / (*it)[1].str();
    const std::string included = FixtureText(file.string());
    std::smatch match;
    // The first template that matches a prefixed name gives the prefix in match[1] and the element
    // in match[2]. The match points into `included`, so that text must stay alive and unchanged as
    // long as the match is read.
    ASSERT_TRUE(std::regex_search(included, match, std::regex(R"re(template match="(\w+):(\w+)")re"))) << file;
    std::smatch ns;
    // The prefix just found is built into a second pattern that picks up its namespace URI. The
    // test element must declare that same URI, or the template would not match it.
    ASSERT_TRUE(std::regex_search(included, ns, std::regex("xmlns:" + match[1].str() + "=\"([^\"]+)\""))) << file;
    const std::string element = match[1].str() + ":" + match[2].str();
    // Empty: every required field is still a "|"; and with one attribute
    // of every name the template reads.
    std::string attributes;
    const std::regex field(R"re(select="\./@(\w+)")re");
    // A name the template reads twice is added once, since a repeated attribute is not
    // well-formed. The search includes the blank and the "=", so a name that is part of a longer
    // one is not mistaken for it. Each value is "v" and the length of the text so far: after `
    // Version="v0"`, which has 13 characters, the next value is v13. All values therefore differ,
    // and two swapped fields would show.
    for (std::sregex_iterator f(included.begin(), included.end(), field), fend; f != fend; ++f)
      if (attributes.find(" " + (*f)[1].str() + "=") == std::string::npos)
        attributes += " " + (*f)[1].str() + "=\"v" + std::to_string(attributes.size()) + "\"";
    for (const std::string& xml :
         {ReceiptWith("<" + element + " xmlns:" + match[1].str() + "=\"" + ns[1].str() + "\"/>"),
          ReceiptWith("<" + element + " xmlns:" + match[1].str() + "=\"" + ns[1].str() + "\"" + attributes + "/>")}) {
      const std::string official = Official(xml);
      // This is the string of the bare receipt with no complement. If the reference equals it, the
      // template added nothing and the comparison below would prove nothing.
      ASSERT_NE(official, "||2.0|30001000000500003416|2024-05-20T10:30:00|06600|16|1|1|0|1.00|1.00|02||") << element;
      EXPECT_EQ(CadenaRetencion20(xml), official) << element;
    }
    ++complements;
  }
  // Guards the loop itself: if the include pattern stopped matching, no complement would be tested
  // and the test would still pass. A new include in the stylesheet changes the count too.
  EXPECT_EQ(complements, 12);
}

TEST(CadenaRetencion20, RealisticComplementsAndTheirNeighbours) {
  const std::string all = FixtureText(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/pac/fixtures/retenciones20-complements.xml");
  EXPECT_EQ(CadenaRetencion20(all), Official(all));
  const std::string premios = ReceiptWith(
      "<premios:Premios xmlns:premios=\"http://www.sat.gob.mx/esquemas/retencionpago/1/premios\" Version=\"1.0\" "
      "EntidadFederativa=\"18\" MontTotPago=\"50000\" MontTotPagoGrav=\"50000\" MontTotPagoExent=\"0\"/>");
  // 1.00 and 02 are the last values of ImpRetenidos. The five attributes of Premios follow in
  // order, and the closing bars come right after the last one.
  EXPECT_TRUE(CadenaRetencion20(premios).ends_with("|1.00|02|1.0|18|50000|50000|0||"));
  EXPECT_EQ(CadenaRetencion20(premios), Official(premios));
}

// A complement of the authority's that the receipt's stylesheet does not
// include is marked, so the string is never sealed; elements of others
// give their text, as the stylesheet's built-in rule does.
TEST(CadenaRetencion20, ComplementsOutsideTheStylesheet) {
  // Text stands both directly in the unknown element and in its child, so the comparison covers
  // nested text and the blanks around it.
  const std::string foreign = ReceiptWith("<x:Y xmlns:x=\"urn:x\"> a <x:Z>b</x:Z></x:Y>");
  EXPECT_EQ(CadenaRetencion20(foreign), Official(foreign));
  // This namespace ends in planesderetiro, without the 11 of the plan that the stylesheet
  // includes, so it counts as another complement although the names look alike.
  const std::string old_plan = ReceiptWith(
      "<planesderetiro:Planesderetiro xmlns:planesderetiro=\"http://www.sat.gob.mx/esquemas/retencionpago/1/"
      "planesderetiro\" Version=\"1.0\" SistemaFinanc=\"SI\"/>");
  const std::string cadena = CadenaRetencion20(old_plan);
  EXPECT_TRUE(cadena.ends_with("|02|**¡ERROR!** the original string of complement planesderetiro:Planesderetiro "
                               "cannot be formed ||"))
      << cadena;
  // Certificate and key are the good ones, so the marker inside the string is the only reason left
  // to refuse. The error repeats the whole string, which tells the user which complement caused
  // it.
  const std::string seal =
      GeneraSelloRsa(BytesToBase64(FixtureText("csd/EKU9003173C9.cer")),
                     BytesToBase64(FixtureText("csd/EKU9003173C9.key.pem")), cadena, "SHA-256", false);
  EXPECT_EQ(seal, "Error: Al formar la cadena original " + cadena);
}

// The stamp inside Complemento seals the receipt's string and is no part of
// it: a stamped receipt's string is that of the receipt before the stamp,
// whatever the stamp's version, and with the stamp a complement the
// stylesheet does not know is still marked. The version is the parsed
// root's, however its attribute is quoted.
TEST(CadenaRetencion20, TheStampIsNoComplementOfTheString) {
  const std::string stamped =
      FixtureText(std::string(BRULON_SOURCE_DIR) + "/tests/cfdi/pac/fixtures/retenciones20-stamped.xml");
  const std::string stamp_at = "<tfd:TimbreFiscalDigital";
  std::string unstamped = stamped;
  // Removes everything from the start of the stamp's tag through its "/>", the + 2 being the
  // length of that ending. It relies on the stamp being a self-closed element. A fixture without a
  // stamp would make erase throw instead of quietly giving two equal documents.
  unstamped.erase(unstamped.find(stamp_at), unstamped.find("/>", unstamped.find(stamp_at)) + 2 - unstamped.find(stamp_at));
  TPACRespuestaTimbrado answer;
  // The fields of a PAC's answer that go into the stamp. Its seals are never verified in this
  // test, only the receipt's string is compared, so short values are enough.
  answer.TieneTimbre = true;
  answer.UUID = "1474B7D3-61FC-41C4-A8B8-3F22E1161BB4";
  answer.FechaTimbrado = "2024-05-20T10:31:00";
  answer.RfcProvCertif = "SPR190613I52";
  answer.selloCFD = answer.selloSAT = "c2VsbG8=";
  answer.noCertificadoSAT = "30001000000500003456";
  // Has a complement of its own, so the inserted stamp has to share Complemento with Dividendos.
  const std::string built = BuiltReceipt("[Dividendos]\nVersion=1.0\n[DividOUtil]\nCveTipDivOUtil=01\n"
                                         "MontISRAcredRetMexico=1\nMontISRAcredRetExtranjero=0\n"
                                         "TipoSocDistrDiv=Sociedad Nacional\n");
  std::string single_quoted = stamped;
  ReplaceAllText(single_quoted, "Version=\"2.0\"", "Version='2.0'");
  std::string spaced = stamped;
  ReplaceAllText(spaced, "Version=\"2.0\"", "Version= \"2.0\"");
  std::string old_stamp = stamped;
  // XML names are case-sensitive, so the lower-case version is a different attribute from the
  // Version it replaces. The leading blank in the pattern keeps it from matching the end of a
  // longer attribute name.
  ReplaceAllText(old_stamp, " Version=\"1.1\"", " version=\"1.0\"");
  // `unstamped` is the receipt each case must agree with. The variants of the fixture share one,
  // even where the root's quoting was changed only in `xml`, because the string depends on the
  // parsed values and not on how they are written.
  struct Case {
    const char* name;
    std::string xml;
    std::string unstamped;
  } cases[] = {
      {"the stamp 1.1", stamped, unstamped},
      {"the stamp 1.0", old_stamp, unstamped},
      {"Version in single quotes", single_quoted, unstamped},
      {"Version= with a blank", spaced, unstamped},
      {"stamped by the simulator", InsertaTimbreRetenciones20(built, answer), built},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a stamp in the document the case would pass without testing anything.
    ASSERT_NE(c.xml.find(stamp_at), std::string::npos);
    const std::string cadena = CadenaRetencion20(c.xml);
    EXPECT_EQ(cadena, Official(c.xml));
    EXPECT_EQ(cadena, CadenaRetencion20(c.unstamped));
    EXPECT_EQ(cadena.find("ERROR"), std::string::npos) << cadena;
  }
  std::string with_old_plan = stamped;
  // The old plan becomes the last child of Complemento. The expected end has the marker directly
  // after |01|, so the stamp leaves no field or extra bar behind.
  ReplaceAllText(with_old_plan, "</retenciones:Complemento>",
                 "<planesderetiro:Planesderetiro xmlns:planesderetiro=\"http://www.sat.gob.mx/esquemas/retencionpago/"
                 "1/planesderetiro\" Version=\"1.0\"/></retenciones:Complemento>");
  EXPECT_TRUE(CadenaRetencion20(with_old_plan)
                  .ends_with("|01|**¡ERROR!** the original string of complement planesderetiro:Planesderetiro "
                             "cannot be formed ||"))
      << CadenaRetencion20(with_old_plan);
}

// Supplies the test certificate and its key in the form GeneraSelloRsa takes them, as base64 of
// the file's bytes: the certificate in DER, the key from a PEM file.
class RetentionSeal : public ::testing::Test {
 protected:
  std::string Certificate() const { return BytesToBase64(FixtureText("csd/EKU9003173C9.cer")); }
  std::string Key() const { return BytesToBase64(FixtureText("csd/EKU9003173C9.key.pem")); }
  // The test clock outlives a single test. Clearing it here, even after a failed assertion, keeps
  // a date set by one test from making later ones see an expired certificate.
  void TearDown() override { SetClockForTests(std::nullopt); }
};

TEST_F(RetentionSeal, VerifiesWithOpenssl) {
  const std::string cadena = CadenaRetencion20(BuiltReceipt());
  const std::string seal = GeneraSelloRsa(Certificate(), Key(), cadena, "SHA-256", false);
  // Failures come back as text in the same return value as the seal, so that has to be ruled out
  // before the value is decoded as base64.
  ASSERT_EQ(seal.find("Error"), std::string::npos) << seal;
  TempFolder folder;
  // The signature covers the exact bytes of the string, so the file must hold them with no line
  // break added. The seal is written decoded because openssl reads a raw signature, not base64.
  folder.Write("cadena.txt", cadena);
  folder.Write("seal.bin", Base64ToBytes(seal));
  const std::string dir = ShellQuote(folder.Path().string());
  // Starts at a failure value, so a command that never sets it cannot pass for a success.
  int status = -1;
  // The first openssl call takes the public key out of the certificate, the second verifies the
  // seal with it. The && chain makes a failure of any step the final status, and the cd keeps
  // cert.pub inside the temporary folder.
  const std::string output = RunCommand(
      "cd " + dir + " && openssl x509 -inform der -in " + ShellQuote(FixturePath("csd/EKU9003173C9.cer").string()) +
          " -pubkey -noout > cert.pub && openssl dgst -sha256 -verify cert.pub -signature seal.bin cadena.txt 2>&1",
      &status);
  EXPECT_EQ(status, 0) << output;
}

TEST_F(RetentionSeal, Refusals) {
  // A blank certificate and an empty key go unreported here: the empty original string is what
  // gets refused.
  EXPECT_EQ(GeneraSelloRsa(" ", "", "", "SHA-256", false), "Error:Error: CadenaOriginal");
  EXPECT_EQ(GeneraSelloRsa(Certificate(), Key(), "||2.0|**¡ERROR!**||", "SHA-256", false),
            "Error: Al formar la cadena original ||2.0|**¡ERROR!**||");
  // Only the start of the message is checked; the text after it is left open.
  EXPECT_EQ(GeneraSelloRsa(Certificate(), BytesToBase64("no key"), "||2.0||", "SHA-256", false)
                .rfind("Error: Can not Import PrivateKey", 0),
            0u);
  // Moves the clock past the certificate's validity. The two calls below differ only in their last
  // argument: with false the expired certificate is refused, with true the same string is sealed.
  SetClockForTests(EncodeDateTime({2028, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(GeneraSelloRsa(Certificate(), Key(), "||2.0||", "SHA-256", false), "Error: Certificado fuera de vigencia");
  EXPECT_EQ(GeneraSelloRsa(Certificate(), Key(), "||2.0||", "SHA-256", true).find("Error"), std::string::npos);
}

}  // namespace
}  // namespace brulon::test
