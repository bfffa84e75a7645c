/*
 * Turns a certificate, given as text or as a file, into the values the CFDI checks ask for. Both
 * loads go through the process-wide ReceivedCertificates cache and end in Adopt, which takes a
 * shared, immutable parse result and derives the certificate number, the kind and the expired flag
 * from it. Until a load succeeds the texts are empty and both validity bounds are 0.
 * CheckDocumentDate compares a document's date with those bounds in UTC.
 */
#include "cfdi/seal/certificate509.h"

#include <algorithm>

#include "base/date_utils.h"
#include "base/strings.h"
#include "cfdi/seal/certificate_cache.h"

namespace brulon {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares the whole usage value, not single bits: 232 is 128+64+32+8, and one more or one fewer
// bit gives tcDESCONOCIDO. The subject only decides between the two kinds with usage 192.
TTipoCertificado KindOf(int key_usage, const std::string& subject) {
  switch (key_usage) {
    case 232:  // digitalSignature, nonRepudiation, keyEncipherment, keyAgreement
    case 216:  // digitalSignature, nonRepudiation, dataEncipherment, keyAgreement
      return TTipoCertificado::tcFIEL;
    case 192:  // digitalSignature, nonRepudiation
      return subject.find("OU=PAC") != std::string::npos || subject.find("OU=MEGAPAC") != std::string::npos
                 ? TTipoCertificado::tcCSDPac
                 : TTipoCertificado::tcCSD;
    default:
      return TTipoCertificado::tcDESCONOCIDO;
  }
}

}  // namespace

bool TCertificate509::LoadBase64(std::string_view CertBase64) {
  std::shared_ptr<const TParsedCertificate> parsed = ReceivedCertificates().Find(CertBase64);
  if (!parsed) return false;
  Adopt(std::move(parsed));
  return true;
}

bool TCertificate509::LoadFromFile(const std::filesystem::path& fName) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(fName);
  } catch (const std::exception&) {
    return false;
  }
  // The same PAC certificate is read for every document it stamped.
  std::shared_ptr<const TParsedCertificate> parsed = ReceivedCertificates().FindFileContent(bytes);
  if (!parsed) return false;
  Adopt(std::move(parsed));
  return true;
}

void TCertificate509::Adopt(std::shared_ptr<const TParsedCertificate> parsed) {
  cer_public_ = parsed->certificate;  // shares the parsed certificate
  no_cert_ = SerialToCertificateNumber(parsed->serial_number);
  type_cert_ = KindOf(parsed->key_usage, parsed->subject_dn);
  expired_ = UtcNow() > parsed->valid_to;
  // Moved last, because the lines above still read through the pointer.
  parsed_ = std::move(parsed);
}

// Returns a reference into the shared parse result, which parsed_ keeps alive even after the cache
// drops it; do not hold it across another load. The static empty string serves when nothing is
// loaded.
const std::string& TCertificate509::Stated(std::string TParsedCertificate::*text) const {
  static const std::string kNone;
  return parsed_ ? (*parsed_).*text : kNone;
}

bool TCertificate509::CheckRoot(const std::filesystem::path& ARootCertDir) const {
  auto vault = RootVaultOfFolder(ARootCertDir);
  return vault != nullptr && cer_public_.VerifySignature(*vault);
}

std::string SerialToCertificateNumber(std::string_view Serial) {
  std::string number;
  for (size_t i = 0; i + 1 < Serial.size(); i += 2) {
    int high = HexDigit(Serial[i]);
    int low = HexDigit(Serial[i + 1]);
    if (high >= 0 && low >= 0) number.push_back(static_cast<char>(high * 16 + low));
  }
  return number;
}

bool IsCertificateNumber(std::string_view text) {
  return text.size() == 20 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TDocumentDateCheck CheckDocumentDate(const TCertificate509& certificate, std::string_view fecha,
                                     int utc_offset_minutes) {
  TDocumentDateCheck check;
  auto local = TryISOTextToDateTime(fecha);
  // An unreadable date returns with readable and valid both false and both times 0.
  if (!local) return check;
  check.readable = true;
  check.local = *local;
  // Dates count in days, so minutes are divided by 1440. An offset of -360 is -0.25 day, and
  // subtracting it moves 18:00 local to 00:00 UTC of the next day.
  check.utc = *local - utc_offset_minutes / (24.0 * 60.0);
  // Whole seconds on both sides, so that the exclusive bounds are exact.
  check.valid = SecondsBetween(check.utc, certificate.ValidFrom()) > 0 &&
                SecondsBetween(certificate.ValidTo(), check.utc) > 0;
  return check;
}

}  // namespace brulon
