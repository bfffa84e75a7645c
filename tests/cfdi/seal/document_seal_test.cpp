/*
 * Verifies the two seals of a 3.3 document apart from each other: ValidaSelloCfdi uses the
 * certificate inside the document, ValidaSelloSAT the PAC certificate its caller passes. Most
 * tests load a sample whose stamp was exchanged, change one piece of its text and check which seal
 * still holds. Each check also returns the original string it was made over, which is compared
 * with the stylesheet's output or its known start.
 */
#include "cfdi/seal/document_seal.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cfdi/model/cfdi_documents.h"
#include "support/seal_test_support.h"
#include "support/sealed_document.h"

namespace brulon::test {
namespace {

// Replaces the first occurrence only. A text that is not found fails the test, so a case can't
// pass by running on the unchanged sample.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The authority's 3.3 sample with the stamp of its 4.0 sample in place of
// its own (whose PAC certificate is not among the reference data): a 3.3
// document and a stamp 1.1 that were both sealed outside the project.
std::string SampleWithVerifiableStamp() {
  std::string xml = ReadFile(FixturePath("cfdi/cfdi33-valid.xml"));
  std::string xml40 = ReadFile(FixturePath("cfdi/cfdi40-valid.xml"));
  // Cuts out the self-closing stamp tag; the 2 added takes in the "/>" itself. A tag that starts
  // at 100 and has its "/>" at 900 gives 900 + 2 - 100 = 802 characters.
  auto stamp_of = [](const std::string& text) {
    size_t start = text.find("<tfd:TimbreFiscalDigital");
    return text.substr(start, text.find("/>", start) + 2 - start);
  };
  // The stamp's selloCFD still belongs to the 4.0 sample. That does no harm here, because
  // ValidaSelloSAT verifies the stamp's seal without comparing selloCFD with the document's Sello.
  return Replaced(xml, stamp_of(xml), stamp_of(xml40));
}

TX509Certificate PacOfCfdi40Sample() {
  TX509Certificate pac;
  // ASSERT can't be used in a function that returns a value, so a failed load is recorded and the
  // caller goes on.
  EXPECT_TRUE(pac.LoadFromFile(FixturePath("csd/30001000000500003456.cer")));
  return pac;
}

TEST(DocumentSealTest, SealsOfTheSampleAndItsStampVerifyOverTheBuiltOriginalStrings) {
  TCfdi33 document;
  ASSERT_TRUE(document.LoadFromString(SampleWithVerifiableStamp()));
  TDocumentSealCheck seal = ValidaSelloCfdi(document.Datos());
  EXPECT_TRUE(seal.ok()) << seal.verification.Text();
  EXPECT_EQ(seal.verification.Text(), "OK SHA-256");
  // The unchanged sample file serves for the comparison because the stamp is not part of the
  // document's original string, so exchanging it leaves that string the same.
  EXPECT_EQ(seal.cadena, XsltOriginalString(kCfdi33Stylesheet, FixturePath("cfdi/cfdi33-valid.xml")));

  TDocumentSealCheck stamp = ValidaSelloSAT(document.Datos(), PacOfCfdi40Sample());
  EXPECT_TRUE(stamp.ok()) << stamp.verification.Text() << " " << stamp.cadena;
  EXPECT_EQ(stamp.verification.Text(), "OK SHA-256");
  EXPECT_EQ(stamp.cadena.substr(0, 6), "||1.1|");
}

TEST(DocumentSealTest, OneChangedValueOrAnotherCertificateFails) {
  const std::string xml = SampleWithVerifiableStamp();
  // Each change should break one seal and leave the other intact. Renaming the stamp's tag keeps
  // the XML loadable, since the tag closes itself, and makes the stamp's values unfindable.
  struct Case {
    std::string name, xml;
    bool seal_ok, stamp_ok;
  } cases[] = {
      {"changed amount", Replaced(xml, "Importe=\"360000\"", "Importe=\"360001\""), false, true},
      {"changed date", Replaced(xml, "Fecha=\"2021-01-13T14:15:16\"", "Fecha=\"2021-01-13T14:15:17\""), false, true},
      {"changed stamp date", Replaced(xml, "FechaTimbrado=\"", "FechaTimbrado=\"1"), true, false},
      {"no stamp", Replaced(xml, "<tfd:TimbreFiscalDigital", "<tfd:Otro"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCfdi33 document;
    ASSERT_TRUE(document.LoadFromString(c.xml));
    EXPECT_EQ(ValidaSelloCfdi(document.Datos()).ok(), c.seal_ok);
    EXPECT_EQ(ValidaSelloSAT(document.Datos(), PacOfCfdi40Sample()).ok(), c.stamp_ok);
  }

  TCfdi33 document;
  ASSERT_TRUE(document.LoadFromString(xml));
  TX509Certificate other;
  // A readable certificate that did not make the stamp gives a failed verification, while an empty
  // one, below, gives a loading error.
  ASSERT_TRUE(other.LoadFromFile(TestPki::Get().Path("pac.cer")));
  EXPECT_EQ(ValidaSelloSAT(document.Datos(), other).verification.Text(), "Error: Sellado Inválido");
  EXPECT_EQ(ValidaSelloSAT(document.Datos(), TX509Certificate()).verification.Text(), "Error: Carga Cert Base64");
  // A document without its certificate.
  ASSERT_TRUE(document.LoadFromString(Replaced(xml, " Certificado=\"", " Otro=\"")));
  EXPECT_EQ(ValidaSelloCfdi(document.Datos()).verification.Text(), "Error: Carga Cert Base64");
}

TEST(DocumentSealTest, StampValuesAreReadFromTheTagInAnyLetterCase) {
  TCfdi33 document;
  ASSERT_TRUE(document.LoadFromString(ReadFile(FixturePath("cfdi/cfdi33-valid.xml"))));
  TStampValues values = ReadStampValues(document.Datos());
  EXPECT_EQ(values.noCertificadoSAT, "20001000000300022779");
  EXPECT_EQ(values.RfcProvCertif, "SFE0807172W7");
  EXPECT_EQ(values.selloCFD.substr(0, 10), "W2Fr9AiEuU");
  EXPECT_FALSE(values.selloSAT.empty());
  // A value that is absent comes back as the marker "@NotFound@" and not as an empty string, so a
  // test for empty() does not detect it.
  EXPECT_EQ(ReadStampValues(document.Datos().Get_Emisor()).selloSAT, "@NotFound@");
}

}  // namespace
}  // namespace brulon::test
