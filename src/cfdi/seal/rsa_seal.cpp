/*
 * Signs an original string with the issuer's private key and returns the Base64 signature, or an
 * error text in the same string. The inputs are checked in turn: blanks, certificate, key, error
 * mark, digest name. Certificate and key come from per-thread caches that hold the last one
 * loaded, so threads share nothing and need no lock.
 */
#include "cfdi/seal/rsa_seal.h"

#include <exception>

#include <openssl/crypto.h>

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/seal/certificate_x509.h"
#include "cfdi/seal/key.h"
#include "cfdi/seal/signature.h"

namespace brulon {
namespace {

// The last key a thread imported: importing costs more than the signature,
// and a worker seals receipt after receipt with its company's one key.
struct TImportedKey {
  std::string base64;
  TRsaPrivateKey key;
};

// The pointer refers to the thread's own slot and holds only until the next call on that thread
// with another key. The remembered text is cleared before loading, so a failed import is tried
// again next time. No password is passed, so a key encrypted with one does not import.
const TRsaPrivateKey* ImportedKey(std::string_view base64, std::string& error) {
  thread_local TImportedKey last;
  if (last.key.IsLoaded() && last.base64 == base64) return &last.key;
  last.base64.clear();
  std::string key_bytes = Base64ToBytes(base64);
  const bool imported = last.key.Load(key_bytes);
  OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  if (!imported) {
    error = last.key.LastErrorText();
    return nullptr;
  }
  last.base64 = base64;
  return &last.key;
}

// The same for the certificate; its validity is judged at every call.
const TX509Certificate* LoadedCertificate(std::string_view base64) {
  // The text is remembered only after a successful load, so an empty one means that nothing usable
  // is cached.
  thread_local std::string last_base64;
  thread_local TX509Certificate last;
  if (!last_base64.empty() && last_base64 == base64) return &last;
  last_base64.clear();
  if (!last.LoadFromBase64(base64)) return nullptr;
  last_base64 = base64;
  return &last;
}

}  // namespace

std::string GeneraSelloRsa(std::string_view CertBase64, std::string_view PrivateKeyBase64, std::string_view Cadena,
                           std::string_view HashName, bool SkipValidity) {
  try {
    std::string input_error;
    // A later blank input replaces the message of an earlier one: with certificate and original
    // string both blank, the text names CadenaOriginal.
    if (Trim(CertBase64).empty()) input_error = "Error: CertBase64";
    if (Trim(PrivateKeyBase64).empty()) input_error = "Error: LlavePrivadaXML";
    if (Trim(Cadena).empty()) input_error = "Error: CadenaOriginal";
    if (!input_error.empty()) return "Error:" + input_error;

    const TX509Certificate* certificate = LoadedCertificate(CertBase64);
    if (certificate == nullptr) return "Error: Certificado inválido";
    // Tested outside the cache, so a certificate that expires while a thread still holds it is
    // refused from then on.
    if (!SkipValidity && certificate->Expired()) return "Error: Certificado fuera de vigencia";

    std::string key_error;
    const TRsaPrivateKey* key = ImportedKey(PrivateKeyBase64, key_error);
    if (key == nullptr) return "Error: Can not Import PrivateKey" + key_error;

    if (Cadena.find(kIniValueError) != std::string_view::npos)
      return "Error: Al formar la cadena original " + std::string(Cadena);

    const std::optional<TSealHash> hash = ParseSealHash(HashName);
    std::string error = hash ? std::string() : "unknown digest " + std::string(HashName);
    // An unknown digest leaves the signature empty, so it leaves through the same test as a failed
    // signing.
    const std::string signature = hash ? RsaSign(*key, Cadena, *hash, error) : std::string();
    if (signature.empty()) return "Error: sign" + error;
    return BytesToBase64(signature);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace brulon
