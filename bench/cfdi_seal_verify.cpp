// Seal verification of a CFDI against OpenSSL's own verify: the seal of
// the authority's sealed 4.0 sample checked over its original string
// (computed once by the authority's stylesheet through xsltproc), first as
// the check list does it (certificate from its Base64 text, public key,
// SHA-256 verify), then with the certificate already loaded, and as the
// baseline the bare RSA-2048 SHA-256 verify of the same signature with a
// key prepared beforehand. The ratios are printed at the end of the run.
//
// Received documents: 1,000 seals of 20 issuers (keys and certificates made
// at start), each checked from its issuer's Base64 certificate as a received
// CFDI carries it, against the raw OpenSSL verifies of the same seals with
// the 20 keys and the signatures prepared beforehand.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "cfdi/seal/certificate_x509.h"
#include "cfdi/seal/signature.h"

#include "run_times.h"

namespace {

using namespace brulon;

const std::string kFixtures = BRULON_FIXTURES_DIR;

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Attribute(const std::string& xml, const std::string& name) {
  std::string marker = " " + name + "=\"";
  size_t start = xml.find(marker) + marker.size();
  return xml.substr(start, xml.find('"', start) - start);
}

struct Sample {
  std::string certificate, seal, original_string;
};

const Sample& TheSample() {
  static const Sample sample = [] {
    std::string file = kFixtures + "/cfdi/cfdi40-valid.xml";
    std::string xml = ReadAll(file);
    Sample s{Attribute(xml, "Certificado"), Attribute(xml, "Sello"), ""};
    std::string command = "xsltproc '" + kFixtures +
                          "/sat-xml/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt' '" + file +
                          "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run xsltproc");
    char buffer[4096];
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) s.original_string.append(buffer, read);
    pclose(pipe);
    if (!VerifySeal(s.certificate, s.seal, s.original_string, TSealHash::kSha256).ok())
      throw std::runtime_error("the sample's seal does not verify: is xsltproc installed?");
    return s;
  }();
  return sample;
}

void BM_ValidaSello(benchmark::State& state) {
  const Sample& sample = TheSample();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VerifySeal(sample.certificate, sample.seal, sample.original_string, TSealHash::kSha256));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidaSello);

void BM_VerifySealLoadedCertificate(benchmark::State& state) {
  const Sample& sample = TheSample();
  TX509Certificate certificate;
  certificate.LoadFromBase64(sample.certificate);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VerifySeal(certificate, sample.seal, sample.original_string, TSealHash::kSha256));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifySealLoadedCertificate);

// OpenSSL alone: key and signature bytes prepared, one verify per iteration.
void BM_OpenSslRawVerify(benchmark::State& state) {
  const Sample& sample = TheSample();
  std::string der = Base64ToBytes(sample.certificate);
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
  EVP_PKEY* key = X509_get_pubkey(cert);
  std::string signature = Base64ToBytes(sample.seal);
  const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestVerifyInit(context, nullptr, sha256, nullptr, key);
    int verified = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                    signature.size(),
                                    reinterpret_cast<const unsigned char*>(sample.original_string.data()),
                                    sample.original_string.size());
    if (verified != 1) state.SkipWithError("OpenSSL did not verify the sample");
    benchmark::DoNotOptimize(verified);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(const_cast<EVP_MD*>(sha256));
  EVP_PKEY_free(key);
  X509_free(cert);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslRawVerify);

// ---- 1,000 received documents of 20 issuers ------------------------------

constexpr int kIssuers = 20;
constexpr int kDocuments = 1000;

struct Received {
  std::vector<std::string> certificates;  // Base64 of the DER, one per issuer
  std::vector<EVP_PKEY*> keys;            // the issuers' public keys, for the raw side
  struct Document {
    int issuer;
    std::string cadena, seal, signature;  // seal: Base64 of signature
  };
  std::vector<Document> documents;
};

// A self-signed certificate of a new RSA-2048 key; the key comes back too.
std::string MakeIssuer(int n, EVP_PKEY** key_out) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1000 + n);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn = "Emisor " + std::to_string(n);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  unsigned char* der = nullptr;
  int length = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  X509_free(cert);
  *key_out = key;
  return BytesToBase64(bytes);
}

std::string Sign(EVP_PKEY* key, const std::string& data) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  return signature;
}

const Received& TheReceived() {
  static const Received received = [] {
    Received r;
    std::vector<EVP_PKEY*> private_keys(kIssuers);
    for (int i = 0; i < kIssuers; ++i) r.certificates.push_back(MakeIssuer(i, &private_keys[i]));
    for (const std::string& certificate : r.certificates) {
      std::string der = Base64ToBytes(certificate);
      const auto* data = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
      r.keys.push_back(X509_get_pubkey(cert));
      X509_free(cert);
    }
    // Original strings of the length of a small invoice's, each its own.
    const std::string& base = TheSample().original_string;
    for (int d = 0; d < kDocuments; ++d) {
      Received::Document document;
      document.issuer = d % kIssuers;
      document.cadena = base + std::to_string(d) + "||";
      document.signature = Sign(private_keys[document.issuer], document.cadena);
      document.seal = BytesToBase64(document.signature);
      r.documents.push_back(std::move(document));
    }
    for (EVP_PKEY* key : private_keys) EVP_PKEY_free(key);
    return r;
  }();
  return received;
}

void BM_ReceivedDocuments(benchmark::State& state) {
  const Received& r = TheReceived();
  for (auto _ : state) {
    int verified = 0;
    for (const Received::Document& d : r.documents)
      verified += VerifySeal(r.certificates[d.issuer], d.seal, d.cadena, TSealHash::kSha256).ok();
    if (verified != kDocuments) state.SkipWithError("a seal did not verify");
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReceivedDocuments)->Unit(benchmark::kMillisecond);

void BM_ReceivedDocumentsRawOpenSsl(benchmark::State& state) {
  const Received& r = TheReceived();
  const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    int verified = 0;
    for (const Received::Document& d : r.documents) {
      EVP_MD_CTX_reset(context);  // a context set up for one key is not set up again for another
      EVP_DigestVerifyInit(context, nullptr, sha256, nullptr, r.keys[d.issuer]);
      verified += EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(d.signature.data()),
                                   d.signature.size(), reinterpret_cast<const unsigned char*>(d.cadena.data()),
                                   d.cadena.size()) == 1;
    }
    if (verified != kDocuments) state.SkipWithError("OpenSSL did not verify a seal");
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(const_cast<EVP_MD*>(sha256));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReceivedDocumentsRawOpenSsl)->Unit(benchmark::kMillisecond);

using RatioReporter = brulon::bench::TRunTimesReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Seal check from the Base64 certificate", "BM_ValidaSello", "BM_OpenSslRawVerify", "seals");
  reporter.PrintRatio("Seal check, certificate loaded", "BM_VerifySealLoadedCertificate", "BM_OpenSslRawVerify",
                      "seals");
  const double received = reporter.Time("BM_ReceivedDocuments"), raw = reporter.Time("BM_ReceivedDocumentsRawOpenSsl");
  if (received > 0 && raw > 0)
    std::printf("1,000 received documents of 20 issuers, checked from their Base64 certificates: %.2f times the "
                "raw OpenSSL verifies (aim: 1.5)\n", received / raw);
  benchmark::Shutdown();
  return 0;
}
