#pragma once
// One X.509 certificate as the certificate library holds it, and the vault
// of trusted certificates its chain is checked against: loading from
// Base64, DER, PEM and files, the encoded form, serial number, names, key
// usage, validity, public key and the chain check.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "cfdi/seal/key.h"

struct x509_st;
struct x509_store_st;

namespace brulon {

class TCertificateVault;

// The current moment in UTC, from the program's clock (which tests can set).
TDateTime UtcNow();

// Only Base64 digits and blanks, the form of a certificate file that holds
// the Base64 of the DER form.
bool IsBase64CertificateText(std::string_view bytes);

class TX509Certificate {
 public:
  // Base64 of the DER form (line breaks and blanks allowed), or a PEM text.
  bool LoadFromBase64(std::string_view text);
  bool LoadFromDer(std::string_view der);
  // The first certificate of a PEM text.
  bool LoadFromPem(std::string_view pem);
  // A DER or PEM file, or a file holding the Base64 of the DER form.
  bool LoadFromFile(const std::filesystem::path& file);
  // Every load replaces the certificate only when it succeeds.
  bool IsLoaded() const { return cert_ != nullptr; }

  // Base64 of the DER form, on one line.
  std::string GetEncoded() const;
  std::string Der() const;
  // The serial number in upper-case hexadecimal digits, two per byte.
  std::string SerialNumber() const;
  // Names in the text form of RFC 2253 ("OU=Sucursal 1,O=…,CN=…", most
  // specific part first), non-ASCII letters kept as UTF-8.
  std::string IssuerDN() const;
  std::string SubjectDN() const;
  // The key-usage bits as the SAT counts them: digitalSignature 128,
  // nonRepudiation 64, keyEncipherment 32, dataEncipherment 16,
  // keyAgreement 8, keyCertSign 4, cRLSign 2, encipherOnly 1; 0 without
  // the extension.
  int IntendedKeyUsage() const;
  // Validity bounds in UTC; 0 when not loaded.
  TDateTime ValidFrom() const;
  TDateTime ValidTo() const;
  // Past its end of validity at UtcNow().
  bool Expired() const;
  // The RSA public key; empty (LastErrorText set) for any other kind.
  TRsaPublicKey ExportPublicKey() const;
  // True when the signatures chain up to a self-signed certificate of the
  // vault. Validity times are not part of this check: a seal made while a
  // certificate was valid stays verifiable after it expires.
  bool VerifySignature(const TCertificateVault& vault) const;

  const std::string& LastErrorText() const { return last_error_; }
  x509_st* Handle() const { return cert_.get(); }

 private:
  bool Adopt(x509_st* cert, const char* what);

  std::shared_ptr<x509_st> cert_;
  mutable std::string last_error_;
};

// Trusted certificates (roots and intermediates) for the chain check.
class TCertificateVault {
 public:
  TCertificateVault();
  // Adds every certificate of a DER or PEM file; false when it holds none.
  bool AddCertFile(const std::filesystem::path& file);
  bool AddCertificate(const TX509Certificate& cert);
  size_t Count() const { return count_; }
  x509_store_st* Handle() const { return store_.get(); }

 private:
  friend class TX509Certificate;
  // Chain checks already made against these certificates, by the checked
  // certificate's DER bytes: a vault serves every document of an issuer.
  struct TCheckedChains;

  std::shared_ptr<x509_store_st> store_;
  std::shared_ptr<TCheckedChains> checked_;
  size_t count_ = 0;
};

// The vault of the ".cer" files and then the ".crt" files directly in
// `folder` (extensions in any letter case). Loaded once per process and
// loaded again only when the folder's listing changes (a name, size or
// modification time), so that checks of many documents do not read the
// roots again; safe to call from several threads. Null when the folder
// does not exist.
std::shared_ptr<const TCertificateVault> RootVaultOfFolder(const std::filesystem::path& folder);

}  // namespace brulon
