/*
 * Runs the 3.2 and 3.3 validators on freshly sealed documents and compares the list of findings
 * they return. A test builds its document with SealedDocument, and Run33 or Run32 passes it as
 * Base64 to a new validator that looks for certificates in the fixture's own temporary folder.
 * That folder starts with the test roots and the PAC certificate, so a stamp verifies without a
 * repository. Findings are compared by position, so a check that is added, dropped or moved shifts
 * the indexes used throughout these tests.
 */
#include "cfdi/seal/cfdi_validation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/base64.h"
#include "support/seal_test_support.h"
#include "support/sealed_document.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// One finding, as the tests compare it.
struct Finding {
  // notes_start holds only the beginning of the expected note, since the real note may go on with
  // values such as the whole original string.
  std::string node, attribute, notes_start;
  // True stands for CfdiNodeCheckError and false for CfdiNodeCheckOk.
  bool error;
};

class CfdiValidationTest : public ::testing::Test {
 protected:
  CfdiValidationTest() {
    // The copy is not recursive: it takes the files directly inside the roots folder and leaves
    // out subfolders.
    fs::copy(TestPki::Get().Roots(), folder_.Path() / "SAT Root");
    // The file name must be the certificate's number plus ".cer", because the stamp's certificate
    // is looked up under that name.
    fs::copy_file(TestPki::Get().Path("pac.cer"), folder_.Path() / (std::string(kTestPacNumber) + ".cer"));
  }
  std::string CertifPath() const { return folder_.Path().string() + "/"; }

  // A template lets both validator types share the setup. With an empty rfc the RFC finding is
  // left out of the list, which is why the 3.2 test counts one finding less for it.
  template <class Validator>
  void Configure(Validator& validator, std::string rfc = "") const {
    validator.SetCertifPath(CertifPath());
    validator.SetRFC(std::move(rfc));
  }

  // Each run has its own validator, so no finding carries over from an earlier document. The
  // default RFC is the receiver's in the test document, which makes the first finding pass.
  TCfdiCheckResult Run33(const std::string& xml, std::string rfc = "XAXX010101000") const {
    TCfdi33Valida validator;
    Configure(validator, std::move(rfc));
    validator.Valida33(StringToBase64(xml));
    return validator.CfdiCheckResult();
  }
  TCfdiCheckResult Run32(const std::string& xml, std::string rfc = "XAXX010101000") const {
    TCfdi32Valida validator;
    Configure(validator, std::move(rfc));
    validator.Valida32(StringToBase64(xml));
    return validator.CfdiCheckResult();
  }

  // The findings that are errors, as "attribute: notes" with the notes up to
  // their first colon (before the values they show).
  static std::vector<std::string> Errors(const TCfdiCheckResult& result) {
    std::vector<std::string> errors;
    for (int i = 0; i < result.Nodes.Count(); ++i) {
      const auto& item = result.Nodes.GetItem(i);
      // A note without a colon is kept whole, since find then gives npos. A failed "Firmado,
      // CadenaOriginal: ||3.3|..." on Sello becomes "Sello: Firmado, CadenaOriginal".
      if (item.CheckStatus == CfdiNodeCheckError) errors.push_back(item.XmlAttribute + ": " + item.Notes.substr(0, item.Notes.find(':')));
    }
    return errors;
  }

  TempFolder folder_;
};

// Compares the findings one by one, in order. The count is asserted first so that no index beyond
// the list is asked for; a failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectFindings(const TCfdiCheckResult& result, const std::vector<Finding>& expected) {
  ASSERT_EQ(result.Nodes.Count(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& item = result.Nodes.GetItem(static_cast<int>(i));
    // The trace names the finding in a failure message. Notes and values are cut because they can
    // hold a whole original string or seal.
    SCOPED_TRACE(std::to_string(i) + " " + item.XmlAttribute + " " + item.Notes.substr(0, 80) + " = " +
                 item.Value.substr(0, 60));
    EXPECT_EQ(item.XmlNode, expected[i].node);
    EXPECT_EQ(item.XmlAttribute, expected[i].attribute);
    // Only as many bytes as the expected start has are compared, so an empty notes_start would
    // match every note.
    EXPECT_EQ(item.Notes.substr(0, expected[i].notes_start.size()), expected[i].notes_start);
    EXPECT_EQ(item.CheckStatus, expected[i].error ? CfdiNodeCheckError : CfdiNodeCheckOk);
    EXPECT_EQ(item.CheckType, CfdiNodeCheckValue);
  }
}

const char* const kNoCertSat = "TimbreFiscalDigital.NoCertificadoSAT";

TEST_F(CfdiValidationTest, DocumentAndStampSealedByOpensslGiveOkFindingsInOrder) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  TCfdiCheckResult result = Run33(xml);
  ExpectFindings(result, {
                             {"Comprobante", "Emisor.Rfc o Receptor.Rfc", "Corresponde a nuestro RFC", false},
                             {"Comprobante", "NoCertificado", "NoCertificado corresponde al número interno", false},
                             {"Comprobante", "NoCertificado", "Certificado del emisor corresponde al RFC", false},
                             {"Comprobante", "NoCertificado", "Certificado del emisor firmado por el SAT", false},
                             {"Comprobante", "Sello", "Firmado, CadenaOriginal: ||3.3|T|101|", false},
                             {"Comprobante", "Certificado", "Vigencia del certificado: 2023-01-01 00:00:00 - "
                                                            "2030-01-01 12:00:00", false},
                             {"Complemento", kNoCertSat, "Descarga certificado desde el SAT", false},
                             {"Complemento", kNoCertSat, "Certificado corresponde al RfcProvCertif: PPR010101AB3",
                              false},
                             {"Complemento", kNoCertSat, "Certificado firmado por el SAT", false},
                             {"Complemento", kNoCertSat, "Certificado es de un PAC del SAT", false},
                             {"Complemento", "TimbreFiscalDigital.selloCFD",
                              "TimbreFiscalDigital.selloCFD = Comprobante.Sello", false},
                             {"Complemento", "TimbreFiscalDigital.SelloSAT", "Firmado valido, Cadena original: ||1.1|",
                              false},
                         });
  EXPECT_EQ(result.TotalErrors(), 0);
  // Values: the number from the certificate, none for the name and chain
  // checks since the NoCertificado attribute is shown, the date as written.
  EXPECT_EQ(result.Nodes.GetItem(0).Value, "XAXX010101000");
  // The indexes follow the list above: 1 to 3 are the NoCertificado findings, 4 the document's
  // seal, 5 the validity period, 6 the stamp's certificate and 11 the stamp's seal.
  EXPECT_EQ(result.Nodes.GetItem(1).Value, "30001000000500000101");
  EXPECT_EQ(result.Nodes.GetItem(2).Value, "30001000000500000101");
  EXPECT_EQ(result.Nodes.GetItem(4).Value, AttributeOf(xml, "Sello"));
  // This value shows a blank between date and time, while result.Fecha below keeps the T of the
  // attribute.
  EXPECT_EQ(result.Nodes.GetItem(5).Value, "2024-03-05 10:00:00");
  EXPECT_EQ(result.Nodes.GetItem(6).Value, kTestPacNumber);
  EXPECT_EQ(result.Nodes.GetItem(11).Value, AttributeOf(xml, "SelloSAT"));
  // ExpectFindings saw only the start of this note. Here the whole original string must equal the
  // one the stylesheet produces from the same XML, which is written to a file because the helper
  // takes a path.
  EXPECT_EQ(result.Nodes.GetItem(4).Notes, "Firmado, CadenaOriginal: " +
                                               XsltOriginalString(kCfdi33Stylesheet, folder_.Write("d.xml", xml)));

  EXPECT_EQ(result.UUID, "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B");
  EXPECT_EQ(result.Serie, "T");
  EXPECT_EQ(result.Folio, "101");
  EXPECT_EQ(result.Fecha, "2024-03-05T10:00:00");
  EXPECT_EQ(result.RfcEmisor, "CPR010101AB1");
  EXPECT_EQ(result.RfcReceptor, "XAXX010101000");
}

TEST_F(CfdiValidationTest, AuthoritysTestCsdSealsVerifyAndOnlyItsChainIsUnknown) {
  // The EKU9003173C9 certificate is issued by the authority's test CA,
  // which is not among the reference data, so only its chain check fails.
  TCfdiCheckResult result = Run33(SealedDocument(DocumentFacts()), "EKU9003173C9");
  // Comparing with a one-element list also proves that no other finding failed, the two seals
  // included.
  EXPECT_EQ(Errors(result), std::vector<std::string>{"NoCertificado: Certificado del emisor firmado por el SAT"});
  EXPECT_EQ(result.Nodes.GetItem(0).Notes, "Corresponde a nuestro RFC");
}

TEST_F(CfdiValidationTest, EachChangedFactGivesItsOwnFinding) {
  // The altered facts below are set before sealing, so both seals still verify and only the check
  // of that fact fails. The ReplacedAll cases change the XML after sealing, so there a seal
  // breaks.
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  DocumentFacts late = TestPkiDocument("3.3");
  // 06:00:00 at UTC-6 is 12:00:00 UTC, exactly the end shown in the validity note. One second
  // earlier would still be inside the period.
  late.fecha = "2030-01-01T06:00:00";  // the certificate's end in UTC-6: excluded
  DocumentFacts unreadable = TestPkiDocument("3.3");
  unreadable.fecha = "2024-13-05T10:00:00";
  DocumentFacts other_pac = TestPkiDocument("3.3");
  // The PAC certificate carries PPR010101AB3, so only the comparison with RfcProvCertif fails.
  other_pac.rfc_prov_certif = "OTR010101AB9";
  DocumentFacts wrong_number = TestPkiDocument("3.3");
  // The certificate in the document is still number 30001000000500000101, so its name, chain and
  // seal checks pass and just the number comparison fails.
  wrong_number.no_certificado = "30001000000500000199";
  const std::string date_finding = "Certificado: Vigencia del certificado";
  // A changed amount leaves the stamp valid, since the stamp's seal covers the stamp's own values
  // and not the document's amounts. A changed selloCFD gives two errors: it no longer equals
  // Sello, and it is itself part of the string the stamp's seal covers.
  struct Case {
    std::string name, xml;
    std::vector<std::string> errors;
  } cases[] = {
      {"changed amount", ReplacedAll(xml, "Total=\"1160.00\"", "Total=\"1170.00\""),
       {"Sello: Firmado, CadenaOriginal"}},
      {"date after validity", SealedDocument(late), {date_finding}},
      {"unreadable date", SealedDocument(unreadable), {date_finding}},
      {"stamp of another PAC's RFC", SealedDocument(other_pac),
       {"TimbreFiscalDigital.NoCertificadoSAT: Certificado corresponde al RfcProvCertif"}},
      {"NoCertificado not the certificate's", SealedDocument(wrong_number),
       {"NoCertificado: NoCertificado corresponde al número interno de certificado"}},
      {"selloCFD of another document",
       ReplacedAll(xml, "SelloCFD=\"" + AttributeOf(xml, "Sello"), "SelloCFD=\"A" + AttributeOf(xml, "Sello")),
       {"TimbreFiscalDigital.selloCFD: TimbreFiscalDigital.selloCFD = Comprobante.Sello",
        "TimbreFiscalDigital.SelloSAT: Firmado valido, Cadena original"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Errors(Run33(c.xml)), c.errors);
  }
  // Both date cases give the same entry in Errors, which drops values. The value of finding 5
  // tells them apart: a text that is no date, here with month 13, is quoted as it was written.
  TCfdiCheckResult result = Run33(SealedDocument(unreadable));
  EXPECT_EQ(result.Nodes.GetItem(5).Value, "Fecha no válida: \"2024-13-05T10:00:00\"");
}

TEST_F(CfdiValidationTest, NoCertificadoSatThatIsNotTheCachedPacsIsAFindingAndNeverAPath) {
  // These are the findings that need the PAC certificate, so they fail together when it can't be
  // obtained. The selloCFD finding is not among them because it compares two texts of the
  // document.
  const std::vector<std::string> stamp_errors = {
      "TimbreFiscalDigital.NoCertificadoSAT: Descarga certificado desde el SAT",
      "TimbreFiscalDigital.NoCertificadoSAT: Certificado corresponde al RfcProvCertif",
      "TimbreFiscalDigital.NoCertificadoSAT: Certificado firmado por el SAT",
      "TimbreFiscalDigital.NoCertificadoSAT: Certificado es de un PAC del SAT",
      "TimbreFiscalDigital.SelloSAT: Firmado valido, Cadena original"};
  // No repository host is configured: nothing is fetched.
  for (std::string number : {"30001000000500000108", "../30001000000500000103", "3000100000050000010",
                             "3000100000050000010x"}) {
    // The first number is well formed but has no file in the folder. The second would lead to the
    // parent folder if it were joined to the path, the third has 19 digits and the fourth ends in
    // a letter.
    SCOPED_TRACE(number);
    DocumentFacts d = TestPkiDocument("3.3");
    // The number is set before sealing, so the errors come from the lookup and not from a seal
    // broken by the change.
    d.no_certificado_sat = number;
    TCfdiCheckResult result = Run33(SealedDocument(d));
    EXPECT_EQ(Errors(result), stamp_errors);
    // The finding shows the number just as the stamp gives it, even when it was refused as a file
    // name.
    EXPECT_EQ(result.Nodes.GetItem(6).Value, number);
  }
  // A file under the stamp's number that holds another certificate is not used.
  DocumentFacts d = TestPkiDocument("3.3");
  d.no_certificado_sat = "30001000000500000107";
  // The file name says 107 but the certificate inside is number 103, so the lookup has to compare
  // the number in the certificate and not rely on the name.
  fs::copy_file(TestPki::Get().Path("pac.cer"), folder_.Path() / "30001000000500000107.cer");
  EXPECT_EQ(Errors(Run33(SealedDocument(d))), stamp_errors);

  // Without the SAT roots neither chain check passes, and a cached PAC
  // certificate is not trusted.
  fs::remove_all(folder_.Path() / "SAT Root");
  // Removing the roots adds the emitter's chain error to the five stamp errors. The document's
  // seal still verifies, because it needs only the certificate inside the document.
  EXPECT_EQ(Errors(Run33(SealedDocument(TestPkiDocument("3.3")))),
            (std::vector<std::string>{"NoCertificado: Certificado del emisor firmado por el SAT", stamp_errors[0],
                                      stamp_errors[1], stamp_errors[2], stamp_errors[3], stamp_errors[4]}));
}

TEST_F(CfdiValidationTest, Cfdi32WithStamp10UsesSha1AndItsOwnSpelling) {
  const std::string xml = SealedDocument(TestPkiDocument("3.2"));
  // The empty RFC leaves out the company check, so the indexes below are lower than in the 3.3
  // list: the document's seal is at 3 instead of 4, and the stamp's seal at 9 instead of 11.
  TCfdiCheckResult result = Run32(xml, "");
  EXPECT_EQ(Errors(result), std::vector<std::string>{});
  ASSERT_EQ(result.Nodes.Count(), 10);  // no RFC check, no RfcProvCertif check
  EXPECT_EQ(result.Nodes.GetItem(0).XmlAttribute, "NoCertificado");
  EXPECT_EQ(result.Nodes.GetItem(1).Value, "");  // the attribute is spelled noCertificado
  // The lengths 36 and 38 are those of the expected texts. In a 3.2 original string the date
  // follows the version, where the 3.3 string above goes on with the series and folio.
  EXPECT_EQ(result.Nodes.GetItem(3).Notes.substr(0, 36), "Firmado, CadenaOriginal: ||3.2|2024-");
  EXPECT_EQ(result.Nodes.GetItem(9).Notes.substr(0, 38), "Firmado valido, Cadena original: ||1.0");
  EXPECT_EQ(result.Folio, "102");
  EXPECT_EQ(result.RfcEmisor, "CPR010101AB1");

  // The attribute is written total in 3.2, so the replacement must use that spelling. As in 3.3, a
  // changed amount breaks the document's seal and not the stamp's.
  EXPECT_EQ(Errors(Run32(ReplacedAll(xml, "total=\"1160.00\"", "total=\"1170.00\""), "")),
            std::vector<std::string>{"Sello: Firmado, CadenaOriginal"});
  // The 3.3 check list does not take a 3.2 document, nor the 3.2 one a 3.3.
  TCfdi33Valida v33;
  // A wrong version ends in an exception and not in a finding, so callers must be ready to catch
  // it.
  EXPECT_THROW(v33.Valida33(StringToBase64(xml)), std::runtime_error);
  TCfdi32Valida v32;
  EXPECT_THROW(v32.Valida32(StringToBase64(SealedDocument(TestPkiDocument("3.3")))), std::runtime_error);
}

TEST_F(CfdiValidationTest, RfcOfTheCompanyAndEmptyOrUnloadableTexts) {
  const std::string xml = SealedDocument(TestPkiDocument("3.3"));
  // This RFC is neither the emitter's nor the receiver's. It costs one finding and stops no other
  // check.
  TCfdiCheckResult other = Run33(xml, "ZZZ010101ZZ9");
  EXPECT_EQ(other.Nodes.GetItem(0).Notes, "Error_RFC - No Corresponde a nuestro RFC");
  EXPECT_EQ(other.TotalErrors(), 1);
  EXPECT_EQ(Run33(xml, "CPR010101AB1").TotalErrors(), 0);  // the emitter's RFC
  EXPECT_EQ(Run33(xml, "xaxx010101000").TotalErrors(), 1);  // compared with its letter case

  TCfdi33Valida v33;
  // The two validators differ on empty text: the 3.3 one returns normally with no findings, the
  // 3.2 one throws.
  v33.Valida33("");  // nothing at all
  EXPECT_EQ(v33.CfdiCheckResult().Nodes.Count(), 0);
  TCfdi32Valida v32;
  // EXPECT_THROW would check just the exception's type. The try block is needed to compare its
  // message, and ADD_FAILURE is reached if nothing was thrown.
  try {
    v32.Valida32("");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Load Xml");
  }
  EXPECT_THROW(v33.Valida33(StringToBase64("<no/>")), std::runtime_error);
  // After the exception the list is empty, so a caller that reads the result anyway sees zero
  // findings, which is not the same as a passed document.
  EXPECT_EQ(v33.CfdiCheckResult().Nodes.Count(), 0);
}

}  // namespace
}  // namespace brulon::test
