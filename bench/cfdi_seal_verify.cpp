// Seal verification of a CFDI against OpenSSL's own verify: the seal of
// the authority's sealed 4.0 sample checked over its original string
// (computed once by the authority's stylesheet through xsltproc), first as
// the check list does it (certificate from its Base64 text, public key,
// SHA-256 verify), then with the certificate already loaded, and as the
// baseline the bare RSA-2048 SHA-256 verify of the same signature with a
// key prepared beforehand. The ratios are printed at the end of the run.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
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

using RatioReporter = brulon::bench::TRunTimesReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Seal check from the Base64 certificate", "BM_ValidaSello", "BM_OpenSslRawVerify", "seals");
  reporter.PrintRatio("Seal check, certificate loaded", "BM_VerifySealLoadedCertificate", "BM_OpenSslRawVerify",
                      "seals");
  benchmark::Shutdown();
  return 0;
}
