#pragma once
// Parsed certificates kept by their DER bytes: a company receives documents
// from the same issuers again and again, and parsing the certificate each
// document carries costs several times the seal check itself.

#include <cstddef>
#include <memory>
#include <string_view>

#include "cfdi/seal/certificate_x509.h"
#include "cfdi/seal/key.h"

namespace brulon {

// A certificate and its public key, immutable once made, so that any
// number of threads may check seals with it at once.
struct TParsedCertificate {
  TX509Certificate certificate;
  TRsaPublicKey public_key;  // empty when the certificate holds no RSA key
};

// A bounded cache (least recently used out) of parsed certificates, safe to
// use from several threads. Only certificates that parse are kept: a text
// that does not parse is parsed again, and fails again, every time.
class TCertificateCache {
 public:
  explicit TCertificateCache(size_t capacity = kDefaultCapacity);
  ~TCertificateCache();
  TCertificateCache(const TCertificateCache&) = delete;
  TCertificateCache& operator=(const TCertificateCache&) = delete;

  static constexpr size_t kDefaultCapacity = 512;

  // The certificate of `text` as TX509Certificate::LoadFromBase64 reads it
  // (Base64 of the DER form, or a PEM text); null when it does not parse.
  std::shared_ptr<const TParsedCertificate> Find(std::string_view text);
  size_t Size() const;
  size_t Capacity() const { return capacity_; }

 private:
  struct TState;
  const size_t capacity_;
  std::unique_ptr<TState> state_;
};

// The process's cache, shared by every seal check of received documents.
TCertificateCache& ReceivedCertificates();

}  // namespace brulon
