#pragma once
// One certificate of the SAT's public-key infrastructure: a taxpayer's seal
// certificate (CSD), an advanced electronic signature certificate (FIEL) or
// a PAC's stamping certificate, with the values the CFDI work reads and the
// check that it chains to the SAT root certificates of a folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "cfdi/seal/certificate_cache.h"
#include "cfdi/seal/certificate_x509.h"

namespace brulon {

enum class TTipoCertificado {
  tcDESCONOCIDO = 0,  // key usage not recognised
  tcFIEL = 1,
  tcCSD = 2,
  tcCSDPac = 3,  // a PAC's stamping certificate
};

class TCertificate509 {
 public:
  // A failed load changes nothing; a successful one replaces every value.
  bool LoadBase64(std::string_view CertBase64);
  bool LoadFromFile(const std::filesystem::path& fName);
  // True when the certificate chains to the ".cer"/".crt" certificates of
  // the folder; false for a folder that does not exist.
  bool CheckRoot(const std::filesystem::path& ARootCertDir) const;

  const std::string& NoCert() const { return no_cert_; }
  // Past its end of validity when it was loaded.
  bool Expired() const { return expired_; }
  TTipoCertificado TypeCert() const { return type_cert_; }
  TDateTime ValidFrom() const { return parsed_ ? parsed_->valid_from : 0; }  // UTC
  TDateTime ValidTo() const { return parsed_ ? parsed_->valid_to : 0; }      // UTC
  // Base64 of the DER form without line breaks.
  const std::string& CertificateBase64() const { return Stated(&TParsedCertificate::encoded); }
  // The public key in its XML form (TRsaPublicKey::GetXml).
  const std::string& CertificateXML() const { return Stated(&TParsedCertificate::key_xml); }
  const std::string& IssuerDN() const { return Stated(&TParsedCertificate::issuer_dn); }
  const std::string& SubjectDN() const { return Stated(&TParsedCertificate::subject_dn); }
  // Hexadecimal digits, as the certificate library gives them.
  const std::string& SerialNumber() const { return Stated(&TParsedCertificate::serial_number); }

  // Strictly between ValidFrom and ValidTo, both excluded; `utc` in UTC.
  bool ValidAt(TDateTime utc) const { return ValidFrom() < utc && utc < ValidTo(); }
  // The library object, for the seal checks.
  const TX509Certificate& Certificate() const { return cer_public_; }

 private:
  void Adopt(std::shared_ptr<const TParsedCertificate> parsed);
  const std::string& Stated(std::string TParsedCertificate::*text) const;

  TX509Certificate cer_public_;  // its own copy: the chain check keeps its error text there
  std::shared_ptr<const TParsedCertificate> parsed_;  // what it states, shared with the cache
  std::string no_cert_;
  bool expired_ = false;
  TTipoCertificado type_cert_ = TTipoCertificado::tcDESCONOCIDO;
};

// The SAT writes the ASCII codes of the certificate number's digits into
// the serial number: each pair of hexadecimal digits gives one character
// ("3330" gives "30"). An odd last digit is ignored, as is a pair that is
// not hexadecimal.
std::string SerialToCertificateNumber(std::string_view Serial);

// Exactly twenty ASCII digits: the only form of a certificate number that
// may become part of a file name or an address.
bool IsCertificateNumber(std::string_view text);

// The offset from UTC of the wall-clock time of central Mexico, the default
// frame of a CFDI's "Fecha" where no other is configured.
constexpr int kCfdiDefaultUtcOffsetMinutes = -360;

// A document's date against its certificate's validity. "Fecha" is the
// wall-clock time of the place of issue ("yyyy-mm-ddThh:nn:ss"), the
// bounds are UTC: the date is moved to UTC by the place's offset before the
// comparison, which excludes both bounds.
struct TDocumentDateCheck {
  bool readable = false;  // false: the date is a finding of its own, never "now"
  bool valid = false;     // readable and strictly inside the validity
  TDateTime local = 0;    // the date as written
  TDateTime utc = 0;      // the same moment in UTC
};
TDocumentDateCheck CheckDocumentDate(const TCertificate509& certificate, std::string_view fecha,
                                     int utc_offset_minutes = kCfdiDefaultUtcOffsetMinutes);

}  // namespace brulon
