#pragma once
// The two seals of a CFDI checked as a whole: the issuer's Sello over the
// document's original string, with the certificate the document carries,
// and the stamp's SelloSAT over the stamp's original string, with the PAC's
// certificate. The original strings are built from the bound document; the
// hash follows the version (SHA-256 for 3.3 and its stamp 1.1, SHA-1 for 3.2
// and its stamp 1.0).

#include <string>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/seal/signature.h"

namespace brulon {

// One seal checked, with the original string it was checked against (shown
// in the findings of a validation).
struct TDocumentSealCheck {
  TSealVerification verification;
  std::string cadena;

  bool ok() const { return verification.ok(); }
};

// The values of the first tfd:TimbreFiscalDigital tag inside `node`'s XML
// text, names in any letter case, as written (not entity-decoded);
// "@NotFound@" for each one missing.
struct TStampValues {
  std::string selloCFD;
  std::string noCertificadoSAT;
  std::string selloSAT;
  std::string RfcProvCertif;
};
TStampValues ReadStampValues(const TXMLNode& node);

// The issuer's seal; nothing of the document is created by reading it.
TDocumentSealCheck ValidaSelloCfdi(const cfdv33::TXMLComprobante& Comprobante);
TDocumentSealCheck ValidaSelloCfdi(const cfdv22_32::TXMLComprobante& Comprobante);
// The stamp's seal, checked with `pac`: a document without a stamp fails.
TDocumentSealCheck ValidaSelloSAT(const cfdv33::TXMLComprobante& Comprobante, const TX509Certificate& pac);
TDocumentSealCheck ValidaSelloSAT(const cfdv22_32::TXMLComprobante& Comprobante, const TX509Certificate& pac);

}  // namespace brulon
