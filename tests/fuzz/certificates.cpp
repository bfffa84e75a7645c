// Fuzz target: arbitrary bytes as the certificates and keys a company
// uploads, through every reader: a certificate in DER (read through its
// Base64 text, as stored) or PEM, a private key in any stored form (DER,
// PEM, the XML form) without a password and with the one of the
// authority's published test key, and a public key in the XML form. Every
// reader answers false for what it cannot use; what loads answers its
// accessors.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "cfdi/seal/certificate509.h"
#include "cfdi/seal/key.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& base64 : {BytesToBase64(bytes), std::string(bytes)}) {
    TCertificate509 certificate;
    if (!certificate.LoadBase64(base64)) continue;
    certificate.NoCert();
    certificate.TypeCert();
    certificate.ValidFrom();
    certificate.ValidTo();
    certificate.CertificateXML();
    certificate.IssuerDN();
    certificate.SubjectDN();
    certificate.SerialNumber();
  }
  for (std::string_view password : {std::string_view(), std::string_view("12345678a")}) {
    TRsaPrivateKey key;
    if (key.Load(bytes, password)) key.PublicKey().GetXml();
  }
  TRsaPublicKey public_key;
  if (public_key.LoadXml(bytes)) public_key.GetXml();
  return 0;
}
