#include "cfdi/seal/certificate_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "cfdi/seal/signature.h"
#include "support/seal_test_support.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

constexpr const char* kCfdi40Stylesheet = "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";

TEST(CertificateCacheTest, TwoThreadsCheckSealsOfOneIssuerWhileABrokenCertificateIsNeverKept) {
  const std::string xml = ReadFile(FixturePath("cfdi/cfdi40-valid.xml"));
  const std::string certificate = AttributeOf(xml, "Certificado"), seal = AttributeOf(xml, "Sello");
  const std::string cadena = XsltOriginalString(kCfdi40Stylesheet, FixturePath("cfdi/cfdi40-valid.xml"));
  // Base64 still, but no certificate: its first byte is no DER sequence.
  const std::string broken = "A" + certificate.substr(1);
  const std::string cut = certificate.substr(0, certificate.size() / 2);

  std::atomic<int> verified{0}, refused{0};
  auto check = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      if (VerifySeal(certificate, seal, cadena, TSealHash::kSha256).ok()) ++verified;
      if (!VerifySeal(certificate, seal, cadena + "x", TSealHash::kSha256).ok()) ++refused;
      TSealVerification bad = VerifySeal(cut, seal, cadena, TSealHash::kSha256);
      if (bad.outcome == TSealVerification::TOutcome::kCertificateNotLoaded) ++refused;
    }
  };
  std::thread first(check, 200), second(check, 200);
  first.join();
  second.join();
  EXPECT_EQ(verified, 400);
  EXPECT_EQ(refused, 800);

  // A certificate that fails to parse is not kept, and fails again each time.
  TCertificateCache cache(4);
  EXPECT_NE(cache.Find(certificate), nullptr);
  EXPECT_EQ(cache.Find(certificate), cache.Find(certificate));
  for (const std::string& text : {broken, cut, std::string(), std::string("no Base64 at all")}) {
    EXPECT_EQ(cache.Find(text), nullptr) << text.size();
    EXPECT_EQ(cache.Find(text), nullptr) << text.size();
  }
  EXPECT_EQ(cache.Size(), 1u);
  // Keyed by the bytes, not the text: the same certificate with line breaks is the same entry.
  std::string wrapped = certificate;
  wrapped.insert(64, "\r\n");
  EXPECT_EQ(cache.Find(wrapped), cache.Find(certificate));
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(CertificateCacheTest, HoldsNoMoreThanItsCapacityDroppingTheLeastRecentlyUsed) {
  const std::string a = BytesToBase64(ReadFile(FixturePath("csd/30001000000500003456.cer")));
  const std::string b = AttributeOf(ReadFile(FixturePath("cfdi/cfdi40-valid.xml")), "Certificado");
  const std::string c = AttributeOf(ReadFile(FixturePath("cfdi/cfdi33-valid.xml")), "Certificado");
  ASSERT_NE(a, b);
  ASSERT_NE(b, c);
  TCertificateCache cache(2);
  auto first_a = cache.Find(a);
  auto first_b = cache.Find(b);
  ASSERT_NE(first_a, nullptr);
  ASSERT_NE(first_b, nullptr);
  EXPECT_EQ(cache.Find(a), first_a);  // a is now the most recent
  ASSERT_NE(cache.Find(c), nullptr);  // b goes
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Find(a), first_a);
  EXPECT_NE(cache.Find(b), first_b);  // parsed anew
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(first_b->public_key.IsLoaded());  // a holder keeps its certificate after eviction
}

}  // namespace
}  // namespace brulon::test
