#pragma once
// The seal of a document the system issues itself: the Base64 RSA
// signature (PKCS#1 v1.5) of its original string with the issuer's key.

#include <string>
#include <string_view>

namespace brulon {

// The Base64 seal, or an error text beginning "Error:": an empty input, an
// expired certificate (unless `SkipValidity`), a key that does not import,
// an original string holding the error mark, or a failed signature.
// `PrivateKeyBase64` is the Base64 of the key in one of its stored forms;
// no error text shows it.
std::string GeneraSelloRsa(std::string_view CertBase64, std::string_view PrivateKeyBase64, std::string_view Cadena,
                           std::string_view HashName, bool SkipValidity);

}  // namespace brulon
