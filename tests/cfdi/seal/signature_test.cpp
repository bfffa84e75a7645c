#include "cfdi/seal/signature.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/seal/certificate509.h"
#include "support/seal_test_support.h"

namespace brulon::test {
namespace {

constexpr const char* kCfdi40Stylesheet = "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";

std::string CertificateBase64(const std::filesystem::path& file) {
  return BytesToBase64(ReadFile(file));
}

// A copy of `text` with one character changed.
std::string Tampered(std::string text, size_t at) {
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

// The seal of a document sealed outside the project, with the original
// string from the authority's stylesheet.
struct SealedDocument {
  std::string name, certificate, seal, original_string;
};

std::vector<SealedDocument> SealedDocuments() {
  std::vector<SealedDocument> documents;
  for (auto [file, stylesheet] : {std::pair{"cfdi/cfdi40-valid.xml", kCfdi40Stylesheet},
                                  std::pair{"cfdi/cfdi33-valid.xml", kCfdi33Stylesheet}}) {
    std::string xml = ReadFile(FixturePath(file));
    documents.push_back({file, AttributeOf(xml, "Certificado"), AttributeOf(xml, "Sello"),
                         XsltOriginalString(stylesheet, FixturePath(file))});
  }
  // The stamp of the 4.0 sample, sealed with the authority's second test
  // certificate: its element alone, with the declarations its attributes need.
  std::string xml = ReadFile(FixturePath("cfdi/cfdi40-valid.xml"));
  size_t start = xml.find("<tfd:TimbreFiscalDigital");
  std::string stamp = xml.substr(start, xml.find("/>", start) + 2 - start);
  stamp.insert(std::string("<tfd:TimbreFiscalDigital").size(),
               " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  TempFolder folder;
  documents.push_back({"stamp of cfdi40-valid.xml", CertificateBase64(FixturePath("csd/30001000000500003456.cer")),
                       AttributeOf(stamp, "SelloSAT"),
                       XsltOriginalString(kTfd11Stylesheet, folder.Write("tfd.xml", stamp))});
  return documents;
}

TEST(SealVerificationTest, SealsOfTheAuthoritysSamplesVerifyWithSha256AndTamperedCopiesFail) {
  for (const auto& document : SealedDocuments()) {
    SCOPED_TRACE(document.name);
    ASSERT_FALSE(document.seal.empty());
    EXPECT_EQ(ValidaSello(document.certificate, document.seal, document.original_string, "SHA-256"), "OK SHA-256");
    TSealVerification check = VerifySeal(document.certificate, document.seal, document.original_string,
                                         TSealHash::kSha256);
    EXPECT_TRUE(check.ok());
    EXPECT_EQ(check.hash, TSealHash::kSha256);

    const std::string invalid = "Error: Sellado Inválido";
    EXPECT_EQ(ValidaSello(document.certificate, document.seal, document.original_string, "SHA-1"), invalid);
    EXPECT_EQ(ValidaSello(document.certificate, document.seal, Tampered(document.original_string, 20), "SHA-256"),
              invalid);
    EXPECT_EQ(ValidaSello(document.certificate, document.seal, document.original_string + " ", "SHA-256"),
              invalid);
    EXPECT_EQ(ValidaSello(document.certificate, Tampered(document.seal, 30), document.original_string, "SHA-256"),
              invalid);
    EXPECT_EQ(ValidaSello(CertificateBase64(TestPki::Get().Path("csd.cer")), document.seal,
                          document.original_string, "SHA-256"),
              invalid);  // another certificate
  }
}

TEST(SealVerificationTest, SealsMadeByOpensslNameTheHashThatVerified) {
  const TestPki& pki = TestPki::Get();
  const std::string certificate = CertificateBase64(pki.Path("csd.cer"));
  const std::string text = pki.Text("signed.txt");  // UTF-8, with Ñ, accents and guillemets
  const std::string sha256 = pki.Text("signed.sha256.b64");
  const std::string sha1 = pki.Text("signed.sha1.b64");

  EXPECT_EQ(ValidaSello(certificate, sha256, text, "SHA-256"), "OK SHA-256");
  EXPECT_EQ(ValidaSello(certificate, sha1, text, "SHA-1"), "OK SHA-1");
  EXPECT_EQ(ValidaSello(certificate, sha1, text, "sha1"), "OK SHA-1");
  EXPECT_EQ(VerifySeal(certificate, sha1, text, TSealHash::kSha1).hash, TSealHash::kSha1);
  EXPECT_EQ(ValidaSello(certificate, sha1, text, "SHA-256"), "Error: Sellado Inválido");
  EXPECT_EQ(ValidaSello(certificate, sha256, text, "SHA-1"), "Error: Sellado Inválido");
  // The same letters in another encoding are other bytes.
  EXPECT_EQ(ValidaSello(certificate, sha256, Utf8ToAnsi(text), "SHA-256"), "Error: Sellado Inválido");
  EXPECT_EQ(ValidaSello(certificate, sha256, text, "MD5"), "Error: Sellado Inválido");

  // The authority's own sample signature over a text file.
  const std::string data = ReadFile(FixturePath("csd/data-to-sign.txt"));
  const std::string data_seal = ReadFile(FixturePath("csd/data-sha256.txt"));  // Base64 in lines
  const std::string eku = CertificateBase64(FixturePath("csd/EKU9003173C9.cer"));
  EXPECT_EQ(ValidaSello(eku, data_seal, data, "SHA-256"), "OK SHA-256");
  EXPECT_EQ(ValidaSello(eku, data_seal, Tampered(data, 5), "SHA-256"), "Error: Sellado Inválido");
}

TEST(SealVerificationTest, EachStepHasItsOwnError) {
  const TestPki& pki = TestPki::Get();
  const std::string text = pki.Text("signed.txt");
  const std::string seal = pki.Text("signed.sha256.b64");
  EXPECT_EQ(ValidaSello("", seal, text, "SHA-256"), "Error: Carga Cert Base64");
  EXPECT_EQ(ValidaSello("MIIB", seal, text, "SHA-256"), "Error: Carga Cert Base64");
  EXPECT_EQ(ValidaSello(CertificateBase64(pki.Path("ec.cer")), seal, text, "SHA-256"), "Error: Import Public Key");
  EXPECT_EQ(ValidaSello(CertificateBase64(pki.Path("csd.cer")), "", text, "SHA-256"), "Error: Sellado Inválido");
  EXPECT_EQ(ValidaSello(CertificateBase64(pki.Path("csd.cer")), "!!!", text, "SHA-256"), "Error: Sellado Inválido");
}

TEST(SealVerificationTest, HashOfEachCfdiVersion) {
  EXPECT_EQ(SealHashForCfdiVersion("4.0"), TSealHash::kSha256);
  EXPECT_EQ(SealHashForCfdiVersion("3.3"), TSealHash::kSha256);
  EXPECT_EQ(SealHashForCfdiVersion("3.2"), TSealHash::kSha1);
  EXPECT_EQ(SealHashForCfdiVersion("2.2"), TSealHash::kSha1);
  EXPECT_EQ(HashBase64("abc", TSealHash::kSha1), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(HashBase64("abc", TSealHash::kSha256), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(SigningTest, Sha1SignatureOfTheKeyVerifiesWithOpenssl) {
  const TestPki& pki = TestPki::Get();
  TRsaPrivateKey key;
  ASSERT_TRUE(key.LoadFile(pki.Path("leaf.key.der"), "pki-test")) << key.LastErrorText();
  const std::string text = pki.Text("signed.txt");
  std::string error;
  std::string signature = RsaSign(key, text, TSealHash::kSha1, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(BytesToBase64(signature), pki.Text("signed.sha1.b64"));  // PKCS#1 v1.5 is deterministic

  TempFolder folder;
  auto signature_file = folder.Write("signature.bin", signature);
  int status = -1;
  std::string output = RunCommand("openssl dgst -sha1 -prverify " + ShellQuote(pki.Path("leaf.key.pem").string()) +
                                      " -signature " + ShellQuote(signature_file.string()) + " " +
                                      ShellQuote(pki.Path("signed.txt").string()),
                                  &status);
  EXPECT_EQ(status, 0) << output;

  TRsaPrivateKey empty;
  EXPECT_TRUE(RsaSign(empty, text, TSealHash::kSha1, error).empty());
  EXPECT_FALSE(error.empty());
}

TEST(PrivateKeyTest, LoadsEveryStoredForm) {
  TRsaPrivateKey reference;
  ASSERT_TRUE(reference.LoadFile(FixturePath("csd/EKU9003173C9.key.pem")));
  const std::string xml = reference.GetXml();
  ASSERT_EQ(xml.rfind("<RSAKeyValue><Modulus>", 0), 0u);
  struct Case {
    std::string name, bytes, password;
  };
  const Case cases[] = {
      {"SAT .key: DER PKCS#8, encrypted", ReadFile(FixturePath("csd/EKU9003173C9.key")), "12345678a"},
      {"PEM PKCS#8, encrypted", ReadFile(FixturePath("csd/EKU9003173C9_password.key.pem")), "12345678a"},
      {"PEM, plain", ReadFile(FixturePath("csd/EKU9003173C9.key.pem")), ""},
      {"XML form", xml, ""},
      {"XML form with blanks", "\n  " + xml + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRsaPrivateKey key;
    ASSERT_TRUE(key.Load(c.bytes, c.password)) << key.LastErrorText();
    EXPECT_EQ(key.GetXml(), xml);
  }
  // The private key's public half is the certificate's.
  TCertificate509 eku;
  ASSERT_TRUE(eku.LoadFromFile(FixturePath("csd/EKU9003173C9.cer")));
  EXPECT_EQ(reference.PublicKey().GetXml(), eku.CertificateXML());
  EXPECT_EQ(eku.CertificateXML().rfind("<RSAPublicKey><Modulus>", 0), 0u);
}

TEST(PrivateKeyTest, RefusesWhatIsNoUsableKeyWithoutShowingIt) {
  TRsaPrivateKey good;
  ASSERT_TRUE(good.LoadFile(FixturePath("csd/EKU9003173C9.key.pem")));
  const std::string xml = good.GetXml();
  std::string other_key_xml = xml;
  // P of another key: the numbers no longer belong together.
  TRsaPrivateKey other;
  ASSERT_TRUE(other.LoadFile(TestPki::Get().Path("leaf.key.pem")));
  auto p_of = [](const std::string& text) {
    size_t from = text.find("<P>"), to = text.find("</P>");
    return text.substr(from, to - from);
  };
  other_key_xml.replace(other_key_xml.find("<P>"), p_of(xml).size(), p_of(other.GetXml()));

  struct Case {
    std::string name, bytes, password;
  };
  const Case cases[] = {
      {"wrong password", ReadFile(FixturePath("csd/EKU9003173C9.key")), "equivocada"},
      {"no password", ReadFile(FixturePath("csd/EKU9003173C9.key")), ""},
      {"empty", "", ""},
      {"not a key", "esto no es una llave", ""},
      {"a certificate", ReadFile(FixturePath("csd/EKU9003173C9.cer")), ""},
      {"public key only", good.PublicKey().GetXml(), ""},
      {"XML without D", xml.substr(0, xml.find("<D>")) + "</RSAKeyValue>", ""},
      {"numbers of two keys", other_key_xml, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRsaPrivateKey key;
    ASSERT_TRUE(key.LoadFile(FixturePath("csd/EKU9003173C9.key.pem")));
    EXPECT_FALSE(key.Load(c.bytes, c.password));
    EXPECT_FALSE(key.IsLoaded());  // never the older key
    const std::string& error = key.LastErrorText();
    EXPECT_EQ(error.rfind("Private key not imported: ", 0), 0u) << error;
    EXPECT_EQ(error.find("12345678a"), std::string::npos);
    EXPECT_EQ(error.find(xml.substr(30, 20)), std::string::npos);
  }
}

TEST(PublicKeyTest, XmlFormOfACertificateKeyVerifiesItsSeals) {
  const TestPki& pki = TestPki::Get();
  TCertificate509 csd;
  ASSERT_TRUE(csd.LoadFromFile(pki.Path("csd.cer")));
  TRsaPublicKey key;
  ASSERT_TRUE(key.LoadXml(csd.CertificateXML())) << key.LastErrorText();
  EXPECT_TRUE(RsaVerify(key, pki.Text("signed.txt"), Base64ToBytes(pki.Text("signed.sha256.b64")),
                        TSealHash::kSha256));
  EXPECT_FALSE(key.LoadXml("<RSAPublicKey><Modulus></Modulus></RSAPublicKey>"));
  EXPECT_FALSE(key.IsLoaded());
}

}  // namespace
}  // namespace brulon::test
