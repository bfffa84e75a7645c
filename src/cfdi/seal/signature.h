#pragma once
// RSA signatures (PKCS#1 v1.5) with SHA-1 and SHA-256, digests, and the
// verification of a CFDI seal: the Base64 signature of an original string,
// checked with the public key of the certificate that made it.

#include <optional>
#include <string>
#include <string_view>

#include "cfdi/seal/certificate_x509.h"
#include "cfdi/seal/key.h"

namespace brulon {

enum class TSealHash { kSha1, kSha256 };

// "SHA-1" or "SHA-256".
std::string_view SealHashName(TSealHash hash);
// "SHA-1", "SHA1", "sha-256", "SHA256", ... (letter case ignored).
std::optional<TSealHash> ParseSealHash(std::string_view name);
// The hash of the seals of a CFDI version: SHA-256 from 3.3 on, SHA-1
// before (3.2, 3.0, 2.2, 2.0); the same for the stamp of that document.
TSealHash SealHashForCfdiVersion(std::string_view version);

// Whether `signature` (raw bytes, big-endian) signs `data` with `key`.
bool RsaVerify(const TRsaPublicKey& key, std::string_view data, std::string_view signature, TSealHash hash);
// The raw signature of `data`; empty with `error` set when it cannot sign.
std::string RsaSign(const TRsaPrivateKey& key, std::string_view data, TSealHash hash, std::string& error);
// Base64 of the digest of `data`.
std::string HashBase64(std::string_view data, TSealHash hash);

// The answer of a seal check. Text() is the system's answer: "OK SHA-1" or
// "OK SHA-256" (naming the hash that verified), "Error: Carga Cert Base64",
// "Error: Import Public Key" or "Error: Sellado Inválido".
struct TSealVerification {
  enum class TOutcome { kOk, kCertificateNotLoaded, kNoPublicKey, kInvalidSeal };
  TOutcome outcome = TOutcome::kInvalidSeal;
  TSealHash hash = TSealHash::kSha256;

  bool ok() const { return outcome == TOutcome::kOk; }
  std::string Text() const;
};

// Verifies `sello` (Base64) as the seal of `cadena` (hashed as its UTF-8
// bytes) with the hash the document's version needs.
TSealVerification VerifySeal(std::string_view cert_base64, std::string_view sello, std::string_view cadena,
                             TSealHash hash);
// The same with a certificate that is loaded already.
TSealVerification VerifySeal(const TX509Certificate& certificate, std::string_view sello, std::string_view cadena,
                             TSealHash hash);

// The system's text form of VerifySeal: HashAlg is "SHA-1" or "SHA-256"
// (an unknown name verifies nothing: "Error: Sellado Inválido").
std::string ValidaSello(std::string_view CertBase64, std::string_view Sello, std::string_view Cadena,
                        std::string_view HashAlg);

}  // namespace brulon
