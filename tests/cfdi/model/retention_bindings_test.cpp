// Retention receipts 1.0 and 2.0 read and built through their bindings, and
// the retirement-plan, dividend and interest complements spliced into a 2.0
// receipt that then validates against the published schemas.

#include <gtest/gtest.h>

#include <string>

#include "cfdi/bindings/dividendos_binding.h"
#include "cfdi/bindings/intereses_binding.h"
#include "cfdi/bindings/planesderetiro11_binding.h"
#include "cfdi/bindings/retenciones10_binding.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/xml/xml_errors.h"
#include "model_test_support.h"
#include "support/schema_set.h"

namespace brulon {
namespace {

// Parse errors are not caught here, so a broken text ends the calling test with the exception.
TXMLDocument Load(const std::string& text) {
  TXMLDocument document;
  document.LoadFromXML(text);
  return document;
}

TEST(RetentionBindings, ReceiptOneReadsAsStored) {
  TXMLDocument document = Load(test::Fixture("cfdi/retenciones/retenciones10.xml"));
  auto r = retenciones10::GetRetenciones(document);
  EXPECT_EQ(r.Get_Version(), "1.0");
  EXPECT_EQ(r.Get_NumCert(), "30001000000500003416");
  EXPECT_EQ(r.Get_Emisor().Get_RFCEmisor(), "EKU9003173C9");
  EXPECT_EQ(r.Get_Receptor().Get_Nacionalidad(), "Extranjero");
  EXPECT_EQ(r.Get_Receptor().Get_Extranjero().Get_NumRegIdTrib(), "998877665544332211");
  auto periodo = r.Get_Periodo();
  // Receipt 1.0 reads its months and year as integers, while the 2.0 binding returns Ejercicio as
  // text.
  EXPECT_EQ(periodo.Get_MesIni(), 5);
  EXPECT_EQ(periodo.Get_Ejerc(), 2018);
  // The setter writes to the element that periodo stands for, so its XML shows the new year at
  // once.
  periodo.Set_Ejerc(2015);
  EXPECT_NE(periodo.XML().find("Ejerc=\"2015\""), std::string::npos);
  auto totales = r.Get_Totales();
  EXPECT_EQ(totales.Get_montoTotOperacion(), "55578643");
  // The indexes below count on exactly one stored ImpRetenidos, so any other number ends the test
  // here.
  ASSERT_EQ(totales.Count(), 1);
  EXPECT_EQ(totales.Get_ImpRetenidos(0).Get_TipoPagoRet(), "Pago provisional");
  // Insert(0) goes before the stored element and Add() after the last one. The stored element
  // moves to index 1, and the new ones are found at 0 and 2.
  totales.Insert(0).Set_BaseRet("1");
  totales.Add().Set_BaseRet("3");
  EXPECT_EQ(totales.Get_ImpRetenidos(0).Get_BaseRet(), "1");
  EXPECT_EQ(totales.Get_ImpRetenidos(2).Get_BaseRet(), "3");
  EXPECT_EQ(r.Get_FolioInt(), "");
}

TEST(RetentionBindings, VersionsDoNotBindEachOther) {
  TXMLDocument v2 = Load(test::Fixture("cfdi/retenciones/retenciones20.xml"));
  // The two versions have different namespaces, and a root of the other version raises an
  // exception instead of giving a binding whose values are all empty.
  EXPECT_THROW(retenciones10::GetRetenciones(v2), EIntfCastError);
  TXMLDocument v1 = Load(test::Fixture("cfdi/retenciones/retenciones10.xml"));
  EXPECT_THROW(retenciones20::GetRetenciones20(v1), EIntfCastError);
  // The prefix is r instead of retenciones and the binding still works, because elements are
  // matched by namespace URI and not by prefix.
  TXMLDocument periodo = Load(
      "<r:Retenciones xmlns:r=\"http://www.sat.gob.mx/esquemas/retencionpago/1\"><r:Periodo MesIni=\"1\"/>"
      "</r:Retenciones>");
  auto p = retenciones10::GetRetenciones(periodo).Get_Periodo();
  // An absent number cannot be read as empty text the way an absent string is, so the getter
  // throws. The failed read also changes the document: the element now carries an empty MesFin.
  EXPECT_THROW(p.Get_MesFin(), EConvertError);
  EXPECT_NE(p.XML().find("MesFin=\"\""), std::string::npos);
}

TEST(RetentionBindings, ReceiptTwoReadsAsStored) {
  TXMLDocument document = Load(test::Fixture("cfdi/retenciones/retenciones20.xml"));
  auto r = retenciones20::GetRetenciones20(document);
  EXPECT_EQ(r.Get_LugarExpRetenc(), "91778");
  EXPECT_EQ(r.Get_CfdiRetenRelacionados().Get_UUID(), "1474b7d3-61fc-41c4-a8b8-3f22e1161bb4");
  EXPECT_EQ(r.Get_Emisor().Get_RfcE(), "EKU9003173C9");
  EXPECT_EQ(r.Get_Receptor().Get_Extranjero().Get_NumRegIdTribR(), "998877665544332211");
  EXPECT_EQ(r.Get_Periodo().Get_Ejercicio(), "2021");
  EXPECT_EQ(r.Get_Totales().Get_UtilidadBimestral(), "0.1");
  EXPECT_EQ(r.Get_Totales().Get_ImpRetenidos(0).Get_MontoRet(), "200.00");
  EXPECT_NE(r.Get_Complemento().XML().find("<dividendos:Dividendos Version=\"1.0\">"), std::string::npos);
}

// A receipt 2.0 built the way the emission builds it.
std::string BuildReceipt() {
  TXMLDocument document = Load(retenciones20::kStartingText);
  // Child elements that the starting text lacks are created when their getter is first called. The
  // calls below follow the sequence of the schema, Emisor, Receptor, Periodo, Totales, which
  // validation requires.
  auto r = retenciones20::GetRetenciones20(document);
  // The xsi prefix must be declared on the root, or the text with xsi:schemaLocation would not
  // parse again in Splice().
  r.SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  r.SetAttribute("xsi:schemaLocation",
                 std::string(retenciones20::kNamespace) + " " + retenciones20::kSchemaLocation);
  r.Set_Version("2.0");
  r.Set_FolioInt("R1");
  // Nothing is signed: Sello and Certificado are fixed texts, since a schema checks only their
  // form.
  r.Set_Sello("c2VsbG8=");
  r.Set_NoCertificado("30001000000500003416");
  r.Set_Certificado("Y2VydA==");
  r.Set_FechaExp("2022-01-13T14:15:16");
  r.Set_LugarExpRetenc("91778");
  r.Set_CveRetenc("14");
  auto emisor = r.Get_Emisor();
  emisor.Set_RfcE("EKU9003173C9");
  emisor.Set_NomDenRazSocE("ESCUELA KEMPER URGATE");
  emisor.Set_RegimenFiscalE("601");
  auto receptor = r.Get_Receptor();
  // NacionalidadR and the child element go together: "Nacional" is followed by Get_Nacional(),
  // whereas the foreign receiver of the samples has Extranjero.
  receptor.Set_NacionalidadR("Nacional");
  auto nacional = receptor.Get_Nacional();
  nacional.Set_RfcR("XAXX010101000");
  nacional.Set_NomDenRazSocR("PUBLICO");
  nacional.Set_DomicilioFiscalR("86000");
  auto periodo = r.Get_Periodo();
  // Months are texts in version 2.0, which keeps the leading zero of "05".
  periodo.Set_MesIni("05");
  periodo.Set_MesFin("05");
  periodo.Set_Ejercicio("2021");
  auto totales = r.Get_Totales();
  // The amounts agree with each other: the operation of 100 is 0 taxed plus 100 exempt, and the 10
  // withheld in total is the 10 of the single ImpRetenidos added below.
  totales.Set_MontoTotOperacion("100");
  totales.Set_MontoTotGrav("0");
  totales.Set_MontoTotExent("100");
  totales.Set_MontoTotRet("10");
  auto retenido = totales.Add();
  retenido.Set_BaseRet("100");
  retenido.Set_ImpuestoRet("001");
  retenido.Set_MontoRet("10");
  retenido.Set_TipoPagoRet("01");
  return r.XML();
}

// The complement spliced in as the emission does: prefix and schema on the
// receipt's root, the complement text in place of a placeholder.
std::string Splice(const std::string& receipt, const char* prefix, const char* uri, const char* location,
                   const std::string& complement) {
  // The receipt is parsed again into a document of its own, so the caller's text stays as it was.
  TXMLDocument document = Load(receipt);
  auto r = retenciones20::GetRetenciones20(document);
  // The complement's text uses its prefix without declaring it. Without this declaration on the
  // root, the spliced receipt could not be parsed.
  r.DeclareNamespace(prefix, uri);
  // The attribute is a list of pairs, URI then location, so the complement's pair is appended
  // after the receipt's own. The receipt must already have the attribute, because the result of
  // GetAttribute() is dereferenced unchecked; BuildReceipt() sets it.
  r.SetAttribute("xsi:schemaLocation",
                 *r.GetAttribute("xsi:schemaLocation") + " " + uri + " " + location);
  // Asterisks are not allowed in XML names, so the placeholder cannot be mistaken for a real
  // element. It also means that the text must not be parsed again before the replacement.
  r.Get_Complemento().AddChild("*complementoRetenciones*", 0);
  std::string text = r.XML();
  // The search text has to match the output exactly, including the receipt's prefix and the short
  // "/>" form of an empty element. Otherwise the placeholder would stay and the receipt would not
  // validate.
  ReplaceAllText(text, "<retenciones:*complementoRetenciones*/>", complement);
  return text;
}

// The fixture holds no state; it only gives its tests a common way to validate.
class RetentionSchemas : public ::testing::Test {
 protected:
  // Returns an empty string for a valid document, so a failed comparison with "" prints what the
  // validator reported. Both schemas are passed because the spliced receipt has elements of two
  // namespaces.
  static std::string Validate(const std::string& xml, const char* uri, const char* xsd) {
    return test::SchemaSet::Get().ValidateAgainstNamespaces(
        xml, {{retenciones20::kNamespace, "esquemas/retencionpago/2/retencionpagov2.xsd"}, {uri, xsd}});
  }
};

TEST_F(RetentionSchemas, BuiltReceiptHasThePrefixOnEveryElement) {
  TXMLDocument document = Load(retenciones20::kStartingText);
  auto r = retenciones20::GetRetenciones20(document);
  r.Set_Version("2.0");
  // The calls name no prefix; the binding adds it to the new Emisor. The full text is compared, so
  // an extra empty element would also be noticed.
  r.Get_Emisor().Set_RfcE("EKU9003173C9");
  EXPECT_EQ(r.XML(),
            "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
            "Version=\"2.0\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/></retenciones:Retenciones>");
  // The same child reached twice gives equal nodes, so repeating a getter does not add a second
  // element.
  EXPECT_EQ(r.Get_CfdiRetenRelacionados(), r.Get_CfdiRetenRelacionados());
}

TEST_F(RetentionSchemas, PlanesDeRetiroSplicedValidates) {
  auto planes = planesderetiro11::NewPlanesderetiro();
  // Attributes are written in the order they are set, so changing the order of these calls would
  // change the text expected below.
  planes.Set_Version("1.1");
  planes.Set_SistemaFinanc("SI");
  planes.Set_MontIntRealesDevengAniooInmAnt("0");
  planes.Set_HuboRetirosAnioInmAntPer("NO");
  planes.Set_HuboRetirosAnioInmAnt("NO");
  planes.Add().Set_TipoAportacionODeposito("a");
  planes.Add().Set_TipoAportacionODeposito("b");
  // The elements are reached again by index, and the amount goes into the existing ones:
  // MontAportODep comes after the TipoAportacionODeposito set by Add().
  for (int i = 0; i < planes.Count(); ++i) planes.Get_AportacionesODepositos(i).Set_MontAportODep("10");
  const std::string text = planes.XML();
  EXPECT_EQ(text,
            "<planesderetiro11:Planesderetiro Version=\"1.1\" SistemaFinanc=\"SI\" MontIntRealesDevengAniooInmAnt=\"0\" "
            "HuboRetirosAnioInmAntPer=\"NO\" "
            "HuboRetirosAnioInmAnt=\"NO\"><planesderetiro11:AportacionesODepositos TipoAportacionODeposito=\"a\" "
            "MontAportODep=\"10\"/><planesderetiro11:AportacionesODepositos TipoAportacionODeposito=\"b\" "
            "MontAportODep=\"10\"/></planesderetiro11:Planesderetiro>");
  const std::string receipt = Splice(BuildReceipt(), planesderetiro11::kPrefix, planesderetiro11::kNamespace,
                                     planesderetiro11::kSchemaLocation, text);
  EXPECT_EQ(Validate(receipt, planesderetiro11::kNamespace,
                     "esquemas/retencionpago/1/planesderetiro11/planesderetiro11.xsd"),
            "");
  // Read back with the prefix declared; the new document's own text declares
  // none (the receipt's root does), so alone it is no document.
  TXMLDocument undeclared;
  EXPECT_THROW(undeclared.LoadFromXML(text), EDOMParseError);
  // The name in the start tag is written anew with its xmlns, and everything from " Version"
  // onwards is taken from the text built above.
  for (const std::string& source :
       {std::string("<planesderetiro11:Planesderetiro xmlns:planesderetiro11=\"") + planesderetiro11::kNamespace +
        "\"" + text.substr(text.find(" Version"))}) {
    TXMLDocument document = Load(source);
    auto read = planesderetiro11::GetPlanesderetiro(document);
    EXPECT_EQ(read.Get_SistemaFinanc(), "SI");
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.Get_AportacionesODepositos(1).Get_TipoAportacionODeposito(), "b");
    // NumReferencia was never set, and an absent text attribute reads as empty.
    EXPECT_EQ(read.Get_NumReferencia(), "");
  }
  // The local name is right but there is no namespace, which is enough to refuse the binding.
  TXMLDocument bare = Load("<Planesderetiro Version=\"1.1\"/>");
  EXPECT_THROW(planesderetiro11::GetPlanesderetiro(bare), EIntfCastError);
}

TEST_F(RetentionSchemas, DividendosSplicedValidates) {
  // Only Remanente is reached here, and no empty DividOUtil appears in the text: children are not
  // created in advance.
  auto remanente_only = dividendos::NewDividendos();
  remanente_only.Set_Version("1.0");
  remanente_only.Get_Remanente().Set_ProporcionRem("0.5");
  EXPECT_EQ(remanente_only.XML(),
            "<dividendos:Dividendos Version=\"1.0\"><dividendos:Remanente ProporcionRem=\"0.5\"/>"
            "</dividendos:Dividendos>");
  // As the emission fills it: "DividOUtil" first, each child reached once.
  auto dividendos = dividendos::NewDividendos();
  dividendos.Set_Version("1.0");
  auto util = dividendos.Get_DividOUtil();
  util.Set_CveTipDivOUtil("06");
  util.Set_MontISRAcredRetMexico("0");
  util.Set_MontISRAcredRetExtranjero("0");
  util.Set_TipoSocDistrDiv("Sociedad Nacional");
  dividendos.Get_Remanente().Set_ProporcionRem("0.5");
  // Asking again after Remanente was added still finds the first DividOUtil, with the values
  // already set on it.
  EXPECT_EQ(dividendos.Get_DividOUtil(), util);
  // With no declaration of its own, the complement depends on the one Splice() puts on the
  // receipt's root.
  EXPECT_EQ(dividendos.XML().find("xmlns"), std::string::npos);
  const std::string receipt = Splice(BuildReceipt(), dividendos::kPrefix, dividendos::kNamespace,
                                     dividendos::kSchemaLocation, dividendos.XML());
  EXPECT_EQ(Validate(receipt, dividendos::kNamespace, "esquemas/retencionpago/1/dividendos/dividendos.xsd"), "");
}

TEST_F(RetentionSchemas, InteresesSplicedValidates) {
  // The variable has the same name as its namespace. Before "::" the language looks only for
  // namespaces, types and templates, so intereses::kPrefix below still finds the constant.
  auto intereses = intereses::NewIntereses();
  intereses.Set_Version("1.0");
  intereses.Set_SistFinanciero("SI");
  intereses.Set_RetiroAORESRetInt("NO");
  intereses.Set_OperFinancDerivad("NO");
  intereses.Set_MontIntNominal("100");
  intereses.Set_MontIntReal("90");
  intereses.Set_Perdida("0");
  const std::string text = intereses.XML();
  // This complement has attributes only, so it is written as a single closed element, and that one
  // element replaces the placeholder.
  EXPECT_EQ(text,
            "<intereses:Intereses Version=\"1.0\" SistFinanciero=\"SI\" RetiroAORESRetInt=\"NO\" "
            "OperFinancDerivad=\"NO\" MontIntNominal=\"100\" MontIntReal=\"90\" Perdida=\"0\"/>");
  const std::string receipt =
      Splice(BuildReceipt(), intereses::kPrefix, intereses::kNamespace, intereses::kSchemaLocation, text);
  EXPECT_EQ(Validate(receipt, intereses::kNamespace, "esquemas/retencionpago/1/intereses/intereses.xsd"), "");
}

}  // namespace
}  // namespace brulon
