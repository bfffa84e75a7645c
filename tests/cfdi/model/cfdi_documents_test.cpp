// Loading CFDI texts into the document of their version.

#include <gtest/gtest.h>

#include <string>

#include "cfdi/model/cfdi_documents.h"
#include "model_test_support.h"

namespace brulon {
namespace {

// The samples are passed between the classes on reused objects, so the test also shows what a load
// leaves of the one before it.
TEST(CfdiDocuments, EachClassTakesOnlyItsVersions) {
  const std::string v40 = test::Fixture("cfdi/cfdi40-valid.xml");
  const std::string v33 = test::Fixture("cfdi/cfdi33-valid.xml");
  TCfdi33 c33;
  // A text of another version gives false, not an exception, and leaves an empty document whose
  // getters still work.
  EXPECT_FALSE(c33.LoadFromString(v40));
  EXPECT_EQ(c33.UUID, "");
  EXPECT_EQ(c33.Datos().Get_Version(), "");  // the empty 3.3 Comprobante
  EXPECT_TRUE(c33.LoadFromString(v33));
  EXPECT_EQ(c33.UUID, "9FB6ED1A-5F37-4FEF-980A-7F8C83B51894");
  TCfdi40 c40;
  EXPECT_TRUE(c40.LoadFromString(v40));
  EXPECT_EQ(c40.UUID, "6F35D3B5-3651-5370-BC2C-14CDBE384CD7");
  EXPECT_EQ(c40.Datos().Get_Total(), "3327.01");
  // The refused load also drops the 4.0 document read just before: the total goes from "3327.01"
  // to "" instead of keeping the earlier value.
  EXPECT_FALSE(c40.LoadFromString(v33));
  EXPECT_EQ(c40.Datos().Get_Total(), "");
  TCfdi32 c32;
  EXPECT_FALSE(c32.LoadFromString(v33));  // parsed, of another version
  EXPECT_FALSE(c32.LoadFromString(v40));
}

TEST(CfdiDocuments, Cfdi32AcceptsTheOldVersions) {
  // The fifth text is the first one without its closing "/>", so only the broken syntax can
  // account for its refusal.
  struct Case {
    std::string xml;
    bool loaded;
  } cases[] = {
      {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" total=\"10.5\"/>", true},
      {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.0\" total=\"10.5\"/>", true},
      {"<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" version=\"2.2\" total=\"10.5\"/>", true},
      {"<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/2\" version=\"2.0\" total=\"10.5\"/>", true},
      {"<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\" total=\"10.5\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Each case gets a new object, so a total of "10.5" left by an earlier case cannot satisfy the
    // check.
    TCfdi32 cfdi;
    EXPECT_EQ(cfdi.LoadFromString(c.xml), c.loaded) << c.xml;
    if (c.loaded) {
      EXPECT_EQ(cfdi.Datos().Get_total(), "10.5") << c.xml;
    }
  }
}

// The default namespace and the cfdi prefix are bound to the same URI here, so the elements
// already belong to the right namespace and only their written names change.
TEST(CfdiDocuments, UnprefixedCfdi32GetsThePrefix) {
  const std::string xml =
      "<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\" xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
      "version=\"3.2\" tipoDeComprobante=\"ingreso\"><Emisor rfc=\"AAA010101AAA\"><DomicilioFiscal "
      "calle=\"Uno\"/></Emisor><Conceptos><Concepto descripcion=\"x\"/></Conceptos></Comprobante>";
  TCfdi32 cfdi;
  ASSERT_TRUE(cfdi.LoadFromString(xml));
  EXPECT_EQ(cfdi.Datos().NodeName(), "cfdi:Comprobante");
  EXPECT_EQ(cfdi.Datos().Get_Emisor().NodeName(), "cfdi:Emisor");
  EXPECT_EQ(cfdi.Datos().Get_Emisor().Get_rfc(), "AAA010101AAA");
  EXPECT_EQ(cfdi.Datos().Get_Emisor().Get_DomicilioFiscal().Get_calle(), "Uno");
}

TEST(CfdiDocuments, LineBreaksInValuesReadAsBlanks) {
  std::string xml = test::Fixture("cfdi/cfdi40-valid.xml");
  const std::string from = "Fecha=\"2025-02-19T08:32:29\"";
  // A standard XML parser turns a plain line feed or tab in an attribute into a blank, but keeps
  // those written as &#xA;, &#x9; or &#xd;. The loader has to replace these too to give the five
  // blanks expected.
  xml.replace(xml.find(from), from.size(), from + " Serie=\"A\nB&#xA;C&#x9;D&#xd;E\tF\"");
  TCfdi40 cfdi;
  ASSERT_TRUE(cfdi.LoadFromString(xml));
  EXPECT_EQ(cfdi.Datos().Get_Serie(), "A B C D E F");
}

TEST(CfdiDocuments, FailuresNeverRaiseAndSetTheUUIDAsDocumented) {
  const std::string stamped = test::Fixture("cfdi/cfdi40-valid.xml");
  TCfdi40 c40;
  ASSERT_TRUE(c40.LoadFromString(stamped));
  EXPECT_FALSE(c40.LoadFromString(""));
  EXPECT_EQ(c40.UUID, "6F35D3B5-3651-5370-BC2C-14CDBE384CD7");  // an empty text keeps it
  // Half of a document is not well formed. Unlike the empty text above, it clears the UUID of the
  // earlier load.
  EXPECT_FALSE(c40.LoadFromString(stamped.substr(0, stamped.size() / 2)));
  EXPECT_EQ(c40.UUID, "");
  EXPECT_FALSE(c40.LoadFromString("not xml"));
  const std::string old = "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\">"
                          "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"x\" UUID=\"U-1\"/>"
                          "</cfdi:Complemento></cfdi:Comprobante>";
  TCfdi32 c32;
  ASSERT_TRUE(c32.LoadFromString(old));
  EXPECT_EQ(c32.UUID, "U-1");
  // The root's start tag takes 73 characters, so the cut at 80 ends in "<cfdi:C", before the
  // stamp. TCfdi32 keeps the earlier UUID here, where TCfdi40 cleared it.
  EXPECT_FALSE(c32.LoadFromString(old.substr(0, 80)));  // truncated: UUID kept
  EXPECT_EQ(c32.UUID, "U-1");
  EXPECT_FALSE(c32.LoadFromString("<a>"));
  TCfdi33 c33;
  EXPECT_FALSE(c33.LoadFromString("<cfdi:Comprobante Version=\"3.3\"><"));
  EXPECT_EQ(c33.Datos().Get_Version(), "");
}

}  // namespace
}  // namespace brulon
