#include "cfdi/seal/rsa_seal.h"

#include <exception>

#include <openssl/crypto.h>

#include "base/base64.h"
#include "base/strings.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/seal/certificate509.h"
#include "cfdi/seal/key.h"
#include "cfdi/seal/signature.h"

namespace brulon {

std::string GeneraSelloRsa(std::string_view CertBase64, std::string_view PrivateKeyBase64, std::string_view Cadena,
                           std::string_view HashName, bool SkipValidity) {
  try {
    std::string input_error;
    if (Trim(CertBase64).empty()) input_error = "Error: CertBase64";
    if (Trim(PrivateKeyBase64).empty()) input_error = "Error: LlavePrivadaXML";
    if (Trim(Cadena).empty()) input_error = "Error: CadenaOriginal";
    if (!input_error.empty()) return "Error:" + input_error;

    TCertificate509 certificate;
    if (!certificate.LoadBase64(CertBase64)) return "Error: Certificado inválido";
    if (!SkipValidity && certificate.Expired()) return "Error: Certificado fuera de vigencia";

    TRsaPrivateKey key;
    std::string key_bytes = Base64ToBytes(PrivateKeyBase64);
    const bool imported = key.Load(key_bytes);
    OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
    if (!imported) return "Error: Can not Import PrivateKey" + key.LastErrorText();

    if (Cadena.find(kIniValueError) != std::string_view::npos)
      return "Error: Al formar la cadena original " + std::string(Cadena);

    const std::optional<TSealHash> hash = ParseSealHash(HashName);
    std::string error = hash ? std::string() : "unknown digest " + std::string(HashName);
    const std::string signature = hash ? RsaSign(key, Cadena, *hash, error) : std::string();
    if (signature.empty()) return "Error: sign" + error;
    return BytesToBase64(signature);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace brulon
