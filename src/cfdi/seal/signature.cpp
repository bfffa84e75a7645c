#include "cfdi/seal/signature.h"

#include <openssl/rsa.h>

#include "base/base64.h"
#include "base/text_case.h"
#include "cfdi/seal/certificate_cache.h"
#include "cfdi/seal/certificate_openssl.h"

namespace brulon {
namespace {

// Fetched once: an implicit fetch on every check costs more than the
// digest of an original string.
const EVP_MD* Digest(TSealHash hash) {
  static EVP_MD* const kSha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return hash == TSealHash::kSha1 ? kSha1 : kSha256;
}

}  // namespace

std::string_view SealHashName(TSealHash hash) { return hash == TSealHash::kSha1 ? "SHA-1" : "SHA-256"; }

std::optional<TSealHash> ParseSealHash(std::string_view name) {
  std::string key = UpperCase(name);
  std::erase(key, '-');
  if (key == "SHA1") return TSealHash::kSha1;
  if (key == "SHA256") return TSealHash::kSha256;
  return std::nullopt;
}

TSealHash SealHashForCfdiVersion(std::string_view version) {
  return version == "3.3" || version == "4.0" ? TSealHash::kSha256 : TSealHash::kSha1;
}

bool RsaVerify(const TRsaPublicKey& key, std::string_view data, std::string_view signature, TSealHash hash) {
  if (!key.IsLoaded() || signature.empty()) return false;
  openssl::MdCtx context(EVP_MD_CTX_new());
  bool verified =
      context && EVP_DigestVerifyInit(context.get(), nullptr, Digest(hash), nullptr, key.Handle()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  ERR_clear_error();  // a signature that does not verify leaves its reasons queued
  return verified;
}

std::string RsaSign(const TRsaPrivateKey& key, std::string_view data, TSealHash hash, std::string& error) {
  error.clear();
  if (!key.IsLoaded()) {
    error = "No private key loaded";
    return {};
  }
  ERR_clear_error();
  openssl::MdCtx context(EVP_MD_CTX_new());
  size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, Digest(hash), nullptr, key.Handle()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    error = "Signing failed: " + openssl::TakeErrorText();
    return {};
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    error = "Signing failed: " + openssl::TakeErrorText();
    return {};
  }
  signature.resize(length);
  return signature;
}

std::string HashBase64(std::string_view data, TSealHash hash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, Digest(hash), nullptr) != 1) return {};
  return BytesToBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string TSealVerification::Text() const {
  switch (outcome) {
    case TOutcome::kOk:
      return "OK " + std::string(SealHashName(hash));
    case TOutcome::kCertificateNotLoaded:
      return "Error: Carga Cert Base64";
    case TOutcome::kNoPublicKey:
      return "Error: Import Public Key";
    case TOutcome::kInvalidSeal:
      break;
  }
  return "Error: Sellado Inválido";
}

TSealVerification VerifySeal(const TX509Certificate& certificate, std::string_view sello, std::string_view cadena,
                             TSealHash hash) {
  using TOutcome = TSealVerification::TOutcome;
  if (!certificate.IsLoaded()) return {TOutcome::kCertificateNotLoaded, hash};
  TRsaPublicKey key = certificate.ExportPublicKey();
  if (!key.IsLoaded()) return {TOutcome::kNoPublicKey, hash};
  bool verified = RsaVerify(key, cadena, Base64ToBytes(sello), hash);
  return {verified ? TOutcome::kOk : TOutcome::kInvalidSeal, hash};
}

TSealVerification VerifySeal(std::string_view cert_base64, std::string_view sello, std::string_view cadena,
                             TSealHash hash) {
  using TOutcome = TSealVerification::TOutcome;
  // The documents of one issuer carry the same certificate: parsed once.
  std::shared_ptr<const TParsedCertificate> parsed = ReceivedCertificates().Find(cert_base64);
  if (!parsed) return {TOutcome::kCertificateNotLoaded, hash};
  if (!parsed->public_key.IsLoaded()) return {TOutcome::kNoPublicKey, hash};
  bool verified = RsaVerify(parsed->public_key, cadena, Base64ToBytes(sello), hash);
  return {verified ? TOutcome::kOk : TOutcome::kInvalidSeal, hash};
}

std::string ValidaSello(std::string_view CertBase64, std::string_view Sello, std::string_view Cadena,
                        std::string_view HashAlg) {
  using TOutcome = TSealVerification::TOutcome;
  auto hash = ParseSealHash(HashAlg);
  if (hash) return VerifySeal(CertBase64, Sello, Cadena, *hash).Text();
  // An unknown hash verifies nothing, but the certificate and its key are
  // read first, so that a certificate that fails answers as such.
  std::shared_ptr<const TParsedCertificate> parsed = ReceivedCertificates().Find(CertBase64);
  if (!parsed) return TSealVerification{TOutcome::kCertificateNotLoaded}.Text();
  if (!parsed->public_key.IsLoaded()) return TSealVerification{TOutcome::kNoPublicKey}.Text();
  return TSealVerification{TOutcome::kInvalidSeal}.Text();
}

}  // namespace brulon
