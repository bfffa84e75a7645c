#pragma once
// Parsed certificates kept by their DER bytes: a company receives documents
// from the same issuers again and again, and parsing the certificate each
// document carries costs several times the seal check itself.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "cfdi/seal/certificate_x509.h"
#include "cfdi/seal/key.h"

namespace brulon {

// A certificate and its public key, immutable once made, so that any
// number of threads may check seals with it at once.
// What it states is read once with it: the checks of every document that
// carries it would otherwise print its names and encode it again.
struct TParsedCertificate {
  TX509Certificate certificate;
  TRsaPublicKey public_key;  // empty when the certificate holds no RSA key
  std::string encoded;       // Base64 of the DER form, on one line
  std::string key_xml;       // public_key.GetXml()
  std::string serial_number, issuer_dn, subject_dn;
  int key_usage = 0;
  TDateTime valid_from = 0, valid_to = 0;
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
  // The certificate of its DER bytes, which it must fill (blanks after it allowed).
  std::shared_ptr<const TParsedCertificate> FindDer(std::string_view der);
  // The certificate of a file's content as TX509Certificate::LoadFromFile
  // reads it: a PEM text, DER bytes or the Base64 of the DER form.
  std::shared_ptr<const TParsedCertificate> FindFileContent(std::string_view bytes);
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
