/*
 * Builds signed cancellation requests with GeneraXmlCancelacionSat and checks them against
 * independent tools: xmlsec1 for the signature, xmllint for the canonical form and openssl for the
 * digest. The fixture fixes the clock and prepares the certificate and the key as Base64 text, so
 * that a test adds little more than a CFDI. A request is judged both by its final xml and by the
 * canonical texts it reports beside it, since a signature is only valid if the two agree. Input
 * that cannot be used must come back as an error text in the result, while a missing value or an
 * unreadable certificate still gives a request.
 */
#include "cfdi/seal/cancellation_request.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/date_time.h"
#include "cfdi/seal/key.h"
#include "support/seal_test_support.h"

namespace brulon::test {
namespace {

// Stops inside the RfcEmisor attribute, so a test appends the tax id, the closing quote and the
// folios. Namespaces come before attributes and both are sorted, as canonical XML demands, which
// lets one text serve for the plain and the canonical form. Fecha repeats the time set in SetUp;
// change both together.
constexpr const char* kHeader =
    "<Cancelacion xmlns=\"http://cancelacfd.sat.gob.mx\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Fecha=\"2025-06-01T10:05:07\" RfcEmisor=\"";

// The stored form of a key: Base64 of its XML form.
std::string StoredKey(const std::filesystem::path& file, const std::string& password = "") {
  TRsaPrivateKey key;
  // Throws because gtest's ASSERT macros need a function that returns void, and this one also runs
  // while the fixture's members are being initialised.
  if (!key.LoadFile(file, password)) throw std::runtime_error(key.LastErrorText());
  return StringToBase64(key.GetXml());
}

// The request with its Signature element cut out: what the enveloped
// signature's digest covers.
std::string WithoutSignature(const std::string& xml) {
  // The space after the name makes this match the start tag of Signature alone, not
  // SignatureMethod or SignatureValue. The text must hold a Signature element, so the tests assert
  // ok() before they come here.
  size_t start = xml.find("<Signature ");
  size_t end = xml.find("</Signature>") + std::string("</Signature>").size();
  return xml.substr(0, start) + xml.substr(end);
}

// Returns what lies between the first start and the next end after it. A missing start gives an
// empty string, and a missing end gives all the rest of the text, because the huge count is
// clipped by substr.
std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  size_t from = text.find(start);
  if (from == std::string::npos) return {};
  from += start.size();
  return text.substr(from, text.find(end, from) - from);
}

class CancellationRequestTest : public ::testing::Test {
 protected:
  // Runs after the members below are initialised but before the test body, so requests built in a
  // test carry this time in Fecha. TearDown clears it again, or later tests in the same process
  // would inherit it.
  void SetUp() override { SetClockForTests(EncodeDateTime({2025, 6, 1, 10, 5, 7, 0}).value()); }
  void TearDown() override { SetClockForTests(std::nullopt); }

  // xmlsec1's verdict on a request signed with the test CSD: the
  // certificate in KeyInfo must chain to the test root.
  int XmlsecVerify(const std::string& xml, std::string* output = nullptr) const {
    auto file = folder.Write("request.xml", xml);
    // Starts at -1 so that a status which was never filled in cannot pass for the 0 that means
    // verified.
    int status = -1;
    // The intermediate is handed over as untrusted: it may link the certificate to the root but
    // cannot vouch for it. The fixed verification time keeps the result independent of the day of
    // the run, and 2>&1 brings xmlsec1's messages into the text shown on failure.
    std::string text = RunCommand("xmlsec1 --verify --trusted-pem " + ShellQuote(pki.Path("root.pem").string()) +
                                      " --untrusted-pem " + ShellQuote(pki.Path("intermediate.pem").string()) +
                                      " --verification-gmt-time '2025-06-01 00:00:00' " +
                                      ShellQuote(file.string()) + " 2>&1",
                                  &status);
    if (output != nullptr) *output = text;
    return status;
  }

  // Must stay above certificate and key: members are initialised in order of declaration, and both
  // of those read their files through it.
  const TestPki& pki = TestPki::Get();
  TempFolder folder;
  const std::string certificate = BytesToBase64(ReadFile(pki.Path("csd.cer")));
  // Has to be the private key of csd.cer, because xmlsec1 takes the public key from the
  // certificate in KeyInfo. A pair that does not match would fail every signature check made with
  // it.
  const std::string key = StoredKey(pki.Path("leaf.key.pem"));
};

TEST_F(CancellationRequestTest, SignedRequestVerifiesAndItsBodyIsTheCanonicalTextThatWasDigested) {
  TCancelacionRequest request =
      GeneraXmlCancelacionSat(certificate, key, ReadFile(FixturePath("cfdi/cfdi40-valid.xml")));
  ASSERT_TRUE(request.ok()) << request.error;
  const std::string& xml = request.xml;

  // Left without its closing tag because in the signed request the Signature element comes between
  // the folios and </Cancelacion>.
  const std::string body = std::string(kHeader) +
                           "EKU9003173C9\"><Folios><UUID>6F35D3B5-3651-5370-BC2C-14CDBE384CD7</UUID></Folios>";
  EXPECT_EQ(request.canonical_body, body + "</Cancelacion>");
  // rfind from position 0 can only match at the start, so this is a prefix test. The prefix ends
  // at DigestValue, whose content is worked out further down. Empty elements are written here as "
  // />", whereas the canonical SignedInfo below spells out their end tags.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body +
                          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                          "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
                          "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
                          "<Reference URI=\"\"><Transforms><Transform "
                          "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" /></Transforms>"
                          "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" /><DigestValue>",
                      0),
            0u)
      << xml;

  // xmllint's canonical form of the signed body is the text the code digested.
  int status = -1;
  // The file still begins with the XML declaration; canonicalisation drops it, which is why the
  // result can equal canonical_body, which has none.
  std::string canonical = RunCommand(
      "xmllint --c14n " + ShellQuote(folder.Write("body.xml", WithoutSignature(xml)).string()), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(canonical, request.canonical_body);
  std::string digest = Between(xml, "<DigestValue>", "</DigestValue>");
  // The digest is taken over the raw bytes: 20 bytes of SHA-1 become 28 Base64 characters. With
  // -w0 base64 adds no line break, which would otherwise spoil the comparison.
  EXPECT_EQ(digest, RunCommand("openssl dgst -sha1 -binary " +
                               ShellQuote(folder.Write("canonical.xml", canonical).string()) + " | base64 -w0"));

  // The canonical SignedInfo inherits the signature's and the request's declarations.
  EXPECT_EQ(request.canonical_signed_info,
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
            "</CanonicalizationMethod>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod>"
            "<Reference URI=\"\"><Transforms><Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod>"
            "<DigestValue>" + digest + "</DigestValue></Reference></SignedInfo>");

  std::string output;
  EXPECT_EQ(XmlsecVerify(xml, &output), 0) << output;
  // Offset 6 is the length of "<UUID>", so the first digit of 6F35D3B5 becomes 7 and the body no
  // longer matches its digest. The new digit must differ from the fixture's, or the request would
  // still verify.
  EXPECT_EQ(XmlsecVerify(xml.substr(0, xml.find("<UUID>") + 6) + "7" + xml.substr(xml.find("<UUID>") + 7)), 1)
      << "a changed UUID must not verify";

  // KeyInfo: the issuer as the certificate names it (its "&" escaped), the
  // hexadecimal serial, the certificate unchanged.
  std::string issuer = pki.Text("csd.issuer");
  // Without an "&" in the issuer the escaping would go untested, and the replace below would throw
  // on npos.
  ASSERT_NE(issuer.find(" & "), std::string::npos);
  EXPECT_EQ(Between(xml, "<X509IssuerName>", "</X509IssuerName>"),
            issuer.replace(issuer.find(" & "), 3, " &amp; "));
  // Each pair is the code of one digit of the certificate number: 33 30 30 30 31 reads 30001, and
  // the whole reads 30001000000500000101.
  EXPECT_EQ(Between(xml, "<X509SerialNumber>", "</X509SerialNumber>"), "3330303031303030303030353030303030313031");
  EXPECT_EQ(Between(xml, "<X509Certificate>", "</X509Certificate>"), certificate);
}

TEST_F(CancellationRequestTest, TheAuthoritysTestKeyInItsSatFormSignsARequestOfItsCertificate) {
  // The password is used up here: StoredKey opens the file with it and passes on the plain XML
  // form, so the generator itself takes no password.
  std::string eku_key = StoredKey(FixturePath("csd/EKU9003173C9.key"), "12345678a");
  std::string eku_certificate = BytesToBase64(ReadFile(FixturePath("csd/EKU9003173C9.cer")));
  TCancelacionRequest request =
      GeneraXmlCancelacionSat(eku_certificate, eku_key, ReadFile(FixturePath("cfdi/cfdi40-valid.xml")));
  ASSERT_TRUE(request.ok()) << request.error;
  // The authority's test root is not at hand: the key comes from the certificate alone.
  int status = -1;
  // With --insecure the certificate's chain is not checked, so status 0 shows that key and
  // certificate belong together, not who issued the certificate.
  std::string output = RunCommand("xmlsec1 --verify --insecure --enabled-key-data rsa --pubkey-cert-der " +
                                      ShellQuote(FixturePath("csd/EKU9003173C9.cer").string()) + " " +
                                      ShellQuote(folder.Write("request.xml", request.xml).string()) + " 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << output;
}

TEST_F(CancellationRequestTest, ValuesAreReadDecodedAndWrittenInCanonicalForm) {
  struct Case {
    // rfc_emisor is written as it must appear in the request, already escaped, because it is
    // pasted straight into the expected body.
    std::string name, cfdi, rfc_emisor, uuid;
  };
  const std::string stamp =
      "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
      "Version=\"1.1\" UUID=\"11111111-2222-3333-4444-555555555555\"/></cfdi:Complemento>";
  // Two rules meet here: &#209; is decoded and written as the character itself, while &amp; has to
  // be escaped again. An Emisor outside the cfdi namespace, or a CFDI without a stamp, leaves the
  // value empty.
  const Case cases[] = {
      {"CFDI 3.3 with & in the tax id",
       "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:Emisor "
       "Rfc=\"A&amp;B010101AB1\"/>" + stamp + "</cfdi:Comprobante>",
       "A&amp;B010101AB1", "11111111-2222-3333-4444-555555555555"},
      {"CFDI 3.2 with a character reference",
       "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" version=\"3.2\"><cfdi:Emisor "
       "rfc='MU&#209;010101AB1' nombre=\"x\"/>" + stamp + "</cfdi:Comprobante>",
       "MUÑ010101AB1", "11111111-2222-3333-4444-555555555555"},
      {"retention receipt: no cfdi:Emisor",
       "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\" "
       "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/>" +
           stamp + "</retenciones:Retenciones>",
       "", "11111111-2222-3333-4444-555555555555"},
      {"not stamped", ReadFile(FixturePath("cfdi/created-with-discounts-40.xml")), "EKU9003173C9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCancelacionRequest request = GeneraXmlCancelacionSat(certificate, key, c.cfdi);
    // An empty tax id or UUID is no error at this level: the request is still built, signed and
    // verified, so a caller that needs both values has to check them itself.
    ASSERT_TRUE(request.ok()) << request.error;
    std::string expected_body = std::string(kHeader) + c.rfc_emisor + "\"><Folios><UUID>" + c.uuid +
                                "</UUID></Folios></Cancelacion>";
    EXPECT_EQ(request.canonical_body, expected_body);
    EXPECT_EQ(WithoutSignature(request.xml), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + expected_body);
    std::string output;
    EXPECT_EQ(XmlsecVerify(request.xml, &output), 0) << output;
  }
}

TEST_F(CancellationRequestTest, AKeyThatDoesNotLoadGivesAnErrorAndNoRequest) {
  const std::string cfdi = ReadFile(FixturePath("cfdi/cfdi40-valid.xml"));
  std::string xml_form = Base64ToBytes(key);
  // In order: no key at all, Base64 of plain text, an XML form cut before its D element and closed
  // again, so that it is well formed but lacks the private exponent, and a key file that is still
  // encrypted.
  for (std::string bad_key : {std::string(), StringToBase64("no es una llave"),
                              StringToBase64(xml_form.substr(0, xml_form.find("<D>")) + "</RSAKeyValue>"),
                              BytesToBase64(ReadFile(FixturePath("csd/EKU9003173C9.key")))}) {  // needs its password
    TCancelacionRequest request = GeneraXmlCancelacionSat(certificate, bad_key, cfdi);
    EXPECT_FALSE(request.ok());
    EXPECT_EQ(request.xml, "");
    EXPECT_EQ(request.error.rfind("Error: Can not Import PrivateKey", 0), 0u) << request.error;
    // The error must not quote the key: 16 characters from inside its XML form serve as the sample
    // to look for.
    EXPECT_EQ(request.error.find(xml_form.substr(40, 16)), std::string::npos);
  }
  // The same outcome from the other input: here the key is good and the CFDI breaks off inside its
  // first tag.
  TCancelacionRequest unreadable = GeneraXmlCancelacionSat(certificate, key, "<cfdi:Comprobante");
  EXPECT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error.rfind("Error: the CFDI is not well-formed XML", 0), 0u) << unreadable.error;
}

// Entities declared in the document's own DTD would be expanded into the
// request (Rfc="&x;"): any DTD is refused, as the main loader does.
TEST_F(CancellationRequestTest, ACfdiWithADtdIsRefused) {
  auto cfdi = [](const char* rfc) {
    return "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\"><cfdi:Emisor Rfc=\"" + std::string(rfc) +
           "\"/></cfdi:Comprobante>";
  };
  // An internal entity, an external file and a bare declaration. The last one declares nothing, so
  // it shows that the DOCTYPE itself is refused and not just the use of an entity.
  for (const std::string& text : {"<!DOCTYPE cfdi:Comprobante [<!ENTITY x \"XAXX010101000\">]>" + cfdi("&x;"),
                                  "<!DOCTYPE cfdi:Comprobante SYSTEM \"file:///etc/hostname\">" + cfdi("X"),
                                  "<!DOCTYPE cfdi:Comprobante>" + cfdi("X")}) {
    TCancelacionRequest request = GeneraXmlCancelacionSat(certificate, key, text);
    EXPECT_FALSE(request.ok()) << text;
    EXPECT_EQ(request.xml, "");
    EXPECT_EQ(request.error, "Error: the CFDI carries a document type declaration (DTD), which is not allowed");
  }
  // The key's XML form is read the same way.
  std::string xml_form = Base64ToBytes(key);
  // Anything before the root element is cut off, since an XML declaration after the DOCTYPE would
  // be malformed and the key would then fail for the wrong reason.
  std::string with_dtd = "<!DOCTYPE RSAKeyValue [<!ENTITY e \"\">]>" + xml_form.substr(xml_form.find("<RSAKeyValue"));
  TCancelacionRequest request =
      GeneraXmlCancelacionSat(certificate, StringToBase64(with_dtd), ReadFile(FixturePath("cfdi/cfdi40-valid.xml")));
  EXPECT_EQ(request.error.rfind("Error: Can not Import PrivateKey", 0), 0u) << request.error;
}

TEST_F(CancellationRequestTest, NamespaceFromSettingsAndACertificateThatDoesNotLoad) {
  TCancelacionSettings settings = ReadCancelacionSettings("[SATCancelacion]\nNamespace=urn:cancelacion:prueba\n");
  EXPECT_EQ(settings.sat_namespace, "urn:cancelacion:prueba");
  EXPECT_EQ(ReadCancelacionSettings("").sat_namespace, "http://cancelacfd.sat.gob.mx");

  // Signing needs only the key, so a certificate that cannot be read does not stop the request; it
  // merely leaves the issuer and the serial empty.
  TCancelacionRequest request =
      GeneraXmlCancelacionSat("no es un certificado", key, ReadFile(FixturePath("cfdi/cfdi40-valid.xml")), settings);
  ASSERT_TRUE(request.ok()) << request.error;
  EXPECT_EQ(request.canonical_body.rfind("<Cancelacion xmlns=\"urn:cancelacion:prueba\" ", 0), 0u);
  EXPECT_NE(request.xml.find("<X509IssuerName></X509IssuerName><X509SerialNumber></X509SerialNumber>"),
            std::string::npos);
}

}  // namespace
}  // namespace brulon::test
