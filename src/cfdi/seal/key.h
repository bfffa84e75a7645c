#pragma once
// RSA keys of the seal certificates: a certificate's public key, and the
// emitter's private key in the forms the system stores (the XML form of the
// key, usually Base64-encoded) and the forms the SAT hands out (DER PKCS#8
// encrypted with the key's password, PEM). A private key is a secret: no
// text of this file ever holds its bytes or its password.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace brulon {

// The key objects share one immutable library key, so copies are cheap.
class TRsaPublicKey {
 public:
  bool IsLoaded() const { return key_ != nullptr; }
  // "<RSAPublicKey><Modulus>…</Modulus><Exponent>…</Exponent></RSAPublicKey>",
  // each value the Base64 of the big-endian number; empty when not loaded.
  std::string GetXml() const;
  // Reads that form (the root may also be "RSAKeyValue"); false with
  // LastErrorText when it is not a usable key.
  bool LoadXml(std::string_view xml);
  const std::string& LastErrorText() const { return last_error_; }

  // The library key, for the signature code of this folder.
  evp_pkey_st* Handle() const { return key_.get(); }
  // Takes over `key` when it is an RSA key; frees it and stays empty otherwise.
  static TRsaPublicKey Adopt(evp_pkey_st* key);

 private:
  std::shared_ptr<evp_pkey_st> key_;
  std::string last_error_;
};

class TRsaPrivateKey {
 public:
  bool IsLoaded() const { return key_ != nullptr; }

  // Any of the stored forms: the XML form ("<RSAKeyValue>" with Modulus,
  // Exponent, P, Q, DP, DQ, InverseQ and D), PEM (PKCS#1 or PKCS#8, plain
  // or encrypted) or DER (PKCS#8 encrypted with `password`, plain PKCS#8 or
  // PKCS#1). On failure the object holds no key, so that a failed import
  // never signs with an older one, and LastErrorText says what failed.
  bool Load(std::string_view bytes, std::string_view password = {});
  bool LoadXml(std::string_view xml);
  bool LoadFile(const std::filesystem::path& file, std::string_view password = {});

  // The XML form of the key (a secret: for storing it, never for a log).
  std::string GetXml() const;
  TRsaPublicKey PublicKey() const;
  const std::string& LastErrorText() const { return last_error_; }

  evp_pkey_st* Handle() const { return key_.get(); }

 private:
  bool Fail(std::string message);

  std::shared_ptr<evp_pkey_st> key_;
  std::string last_error_;
};

}  // namespace brulon
