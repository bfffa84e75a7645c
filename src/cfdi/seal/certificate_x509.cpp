/*
 * Turns certificate bytes in DER, PEM or Base64 form into an OpenSSL X509 object, reads its fields
 * and checks its chain against a store of trusted certificates. The loaders parse and hand the
 * result to Adopt, which replaces the held certificate only when parsing succeeded. Chain outcomes
 * are remembered inside the vault and dropped whenever it gains a certificate. RootVaultOfFolder
 * keeps one vault per folder for the whole process and builds a new one when the folder's listing
 * differs.
 */
#include "cfdi/seal/certificate_x509.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/base64.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/seal/certificate_openssl.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

// Certificates are never encrypted: a callback that refuses keeps the PEM
// reader from ever asking on a terminal.
int NoPassword(char*, int, int, void*) { return 0; }

bool IsPem(std::string_view bytes) { return bytes.find("-----BEGIN") != std::string_view::npos; }

// `from` may equal the size, which counts as blank; a larger value would start past the end.
bool OnlyBlanksFrom(std::string_view bytes, size_t from) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                     [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}


// One certificate from DER bytes that it fills completely (blanks after it
// allowed); null otherwise.
X509* ParseDer(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves `next` past what it read, so next - start is the certificate's length. For 1000
  // bytes followed by CR LF, the blank check starts at 1000 and passes.
  const unsigned char* next = start;
  X509* cert = d2i_X509(nullptr, &next, static_cast<long>(der.size()));
  if (cert != nullptr && !OnlyBlanksFrom(der, static_cast<size_t>(next - start))) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Every certificate of a PEM text, in order.
std::vector<openssl::X509Ptr> ParsePem(std::string_view pem) {
  // The first null ends the loop, be it the end of the text or a block that does not parse;
  // certificates read before it are kept.
  std::vector<openssl::X509Ptr> certs;
  openssl::Bio bio = openssl::MemoryBio(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, &NoPassword, nullptr)) certs.emplace_back(cert);
  ERR_clear_error();  // the end of the text is reported as an error
  return certs;
}

// A missing or unreadable time gives 0. std::tm counts years from 1900 and months from 0, so 124
// and 0 become 2024 and 1; it also admits second 60, which is lowered to 59.
TDateTime FromAsn1Time(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || !ASN1_TIME_to_tm(time, &parts)) return 0;
  return EncodeDateTime({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                         std::min(parts.tm_sec, 59), 0})
      .value_or(0);
}

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return {};
  openssl::Bio bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 flags alone would escape every byte above 127. With ASN1_STRFLGS_ESC_MSB cleared,
  // "Ñ" stays a letter instead of becoming \C3\91.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return openssl::BioText(bio.get());
}

}  // namespace

// Looks at characters only; whether the text decodes to a certificate is left to ParseDer.
bool IsBase64CertificateText(std::string_view bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
}

TDateTime UtcNow() {
  TDateParts now = DecodeDateTime(Now());
  std::tm local{};
  local.tm_year = now.year - 1900;
  local.tm_mon = now.month - 1;
  local.tm_mday = now.day;
  local.tm_hour = now.hour;
  local.tm_min = now.minute;
  local.tm_sec = now.second;
  // -1 lets mktime decide whether daylight saving applies at that moment. With a zone of UTC-6,
  // 18:00 becomes 00:00 of the next day; the milliseconds are carried over from `now`, since
  // time_t holds whole seconds here.
  local.tm_isdst = -1;
  std::time_t moment = std::mktime(&local);
  std::tm utc{};
  gmtime_r(&moment, &utc);
  return EncodeDateTime({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                         std::min(utc.tm_sec, 59), now.millisecond})
      .value_or(0);
}

// Takes ownership of `cert`. On null the previous certificate stays and the queued OpenSSL reasons
// go into last_error_, which is why the loaders empty the queue before they parse.
bool TX509Certificate::Adopt(x509_st* cert, const char* what) {
  if (cert == nullptr) {
    std::string reasons = openssl::TakeErrorText();
    last_error_ = std::string("Not a certificate (") + what + ")" + (reasons.empty() ? "" : ": " + reasons);
    return false;
  }
  ERR_clear_error();
  // The deleter travels with the shared_ptr, so the header needs only a forward declaration of
  // x509_st. Copies of this object share the one certificate.
  cert_.reset(cert, X509_free);
  last_error_.clear();
  return true;
}

bool TX509Certificate::LoadFromDer(std::string_view der) {
  ERR_clear_error();
  return Adopt(der.empty() ? nullptr : ParseDer(der), "DER");
}

bool TX509Certificate::LoadFromPem(std::string_view pem) {
  ERR_clear_error();
  auto certs = ParsePem(pem);
  // Only the first certificate is released to Adopt; the vector frees the others.
  return Adopt(certs.empty() ? nullptr : certs.front().release(), "PEM");
}

bool TX509Certificate::LoadFromBase64(std::string_view text) {
  // PEM keeps its Base64 between marker lines, so it has to be recognised before the whole text is
  // decoded.
  if (IsPem(text)) return LoadFromPem(text);
  ERR_clear_error();
  std::string der = Base64ToBytes(text);
  return Adopt(der.empty() ? nullptr : ParseDer(der), "Base64");
}

bool TX509Certificate::LoadFromFile(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(file);
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return false;
  }
  if (IsPem(bytes)) return LoadFromPem(bytes);
  ERR_clear_error();
  // DER is tried first, and Base64 only if that fails and the characters allow it. The queue is
  // then cleared so that the error text describes the last attempt.
  X509* cert = ParseDer(bytes);
  if (cert == nullptr && IsBase64CertificateText(bytes)) {
    ERR_clear_error();
    cert = ParseDer(Base64ToBytes(bytes));
  }
  return Adopt(cert, "file");
}

std::string TX509Certificate::Der() const {
  if (!cert_) return {};
  // With a null buffer i2d_X509 allocates one itself, which must go back through OPENSSL_free
  // after the copy.
  unsigned char* buffer = nullptr;
  int length = i2d_X509(cert_.get(), &buffer);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<char*>(buffer), static_cast<size_t>(length));
  OPENSSL_free(buffer);
  return der;
}

std::string TX509Certificate::GetEncoded() const { return cert_ ? BytesToBase64(Der()) : std::string(); }

std::string TX509Certificate::SerialNumber() const {
  if (!cert_) return {};
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert_.get()), nullptr);
  if (number == nullptr) return {};
  char* hex = BN_bn2hex(number);
  // Freed before `hex` is tested, so both outcomes release the number.
  BN_free(number);
  if (hex == nullptr) return {};
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

std::string TX509Certificate::IssuerDN() const {
  return cert_ ? NameText(X509_get_issuer_name(cert_.get())) : std::string();
}

std::string TX509Certificate::SubjectDN() const {
  return cert_ ? NameText(X509_get_subject_name(cert_.get())) : std::string();
}

int TX509Certificate::IntendedKeyUsage() const {
  if (!cert_) return 0;
  uint32_t usage = X509_get_key_usage(cert_.get());
  // UINT32_MAX means the certificate has no key-usage extension. The mask keeps the low eight bits
  // and drops decipherOnly, which lies above them; digitalSignature with nonRepudiation gives 128
  // + 64 = 192.
  return usage == UINT32_MAX ? 0 : static_cast<int>(usage & 0xFF);
}

TDateTime TX509Certificate::ValidFrom() const { return cert_ ? FromAsn1Time(X509_get0_notBefore(cert_.get())) : 0; }

TDateTime TX509Certificate::ValidTo() const { return cert_ ? FromAsn1Time(X509_get0_notAfter(cert_.get())) : 0; }

// The last second of validity still counts as valid, and an object without a certificate is not
// expired.
bool TX509Certificate::Expired() const { return cert_ && UtcNow() > ValidTo(); }

TRsaPublicKey TX509Certificate::ExportPublicKey() const {
  if (!cert_) {
    last_error_ = "No certificate loaded";
    return {};
  }
  TRsaPublicKey key = TRsaPublicKey::Adopt(X509_get_pubkey(cert_.get()));
  if (!key.IsLoaded()) last_error_ = key.LastErrorText();
  return key;
}

// Bounded by a clean start: a folder of roots serves a few thousand issuers at most.
struct TCertificateVault::TCheckedChains {
  static constexpr size_t kMaxEntries = 4096;
  // The error text is kept with the result, so a remembered failure reports the same reason as the
  // first check.
  struct TOutcome {
    bool verified = false;
    std::string error;
  };
  std::mutex lock;
  std::unordered_map<std::string, TOutcome> by_der;

  // Takes the lock itself, so it must not be called with the lock held; VerifySignature empties
  // the map directly for that reason.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    by_der.clear();
  }
};

bool TX509Certificate::VerifySignature(const TCertificateVault& vault) const {
  if (!cert_) {
    last_error_ = "No certificate loaded";
    return false;
  }
  // Without the validity times the outcome depends only on the certificate
  // and the vault's certificates, which a check never changes.
  TCertificateVault::TCheckedChains& checked = *vault.checked_;
  const std::string der = Der();
  {
    // The lock covers the lookup and later the insertion, not the check between them. Two threads
    // may therefore check the same certificate at once, and the second simply stores its outcome
    // over the first.
    std::lock_guard<std::mutex> guard(checked.lock);
    if (auto found = checked.by_der.find(der); found != checked.by_der.end()) {
      last_error_ = found->second.error;
      return found->second.verified;
    }
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          &X509_STORE_CTX_free);
  // The last argument is null: no extra certificates are offered, so any intermediate must be in
  // the vault. A failure here is not remembered, and the next call tries again.
  if (!context || !X509_STORE_CTX_init(context.get(), vault.Handle(), cert_.get(), nullptr)) {
    last_error_ = "Chain check not started: " + openssl::TakeErrorText();
    return false;
  }
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
  // X509_verify_cert can also return a negative value on an internal error, so only 1 counts as
  // verified.
  bool verified = X509_verify_cert(context.get()) == 1;
  last_error_ = verified ? std::string()
                         : std::string("Chain not verified: ") +
                               X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
  ERR_clear_error();
  // An empty encoding would be one key for different certificates, so such an outcome is not
  // stored.
  if (!der.empty()) {
    std::lock_guard<std::mutex> guard(checked.lock);
    if (checked.by_der.size() >= TCertificateVault::TCheckedChains::kMaxEntries) checked.by_der.clear();
    checked.by_der.insert_or_assign(der, TCertificateVault::TCheckedChains::TOutcome{verified, last_error_});
  }
  return verified;
}

TCertificateVault::TCertificateVault()
    : store_(X509_STORE_new(), X509_STORE_free), checked_(std::make_shared<TCheckedChains>()) {}

bool TCertificateVault::AddCertificate(const TX509Certificate& cert) {
  if (!cert.IsLoaded() || !X509_STORE_add_cert(store_.get(), cert.Handle())) {
    ERR_clear_error();
    return false;
  }
  // A certificate that failed before may chain through the new one, so earlier outcomes no longer
  // hold.
  checked_->Clear();
  ++count_;
  return true;
}

bool TCertificateVault::AddCertFile(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(file);
  } catch (const std::exception&) {
    return false;
  }
  std::vector<openssl::X509Ptr> certs;
  // Unlike LoadFromFile, a file holding bare Base64 is not accepted here.
  if (IsPem(bytes)) {
    certs = ParsePem(bytes);
  } else if (X509* cert = ParseDer(bytes)) {
    certs.emplace_back(cert);
  }
  ERR_clear_error();
  size_t added = 0;
  for (const auto& cert : certs) {
    if (X509_STORE_add_cert(store_.get(), cert.get())) ++added;  // the store takes its own reference
  }
  ERR_clear_error();
  if (added > 0) checked_->Clear();
  count_ += added;
  return added > 0;
}

std::shared_ptr<const TCertificateVault> RootVaultOfFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return nullptr;

  // The files of the vault, ".cer" before ".crt", and the listing that
  // tells whether a loaded vault is still current.
  std::vector<fs::path> files[2];
  std::string listing;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->is_regular_file(error)) continue;
    std::string extension = LowerCase(entry->path().extension().string());
    // ".CER" gives group 0, ".crt" group 1, and "notes.txt" -1, which is skipped.
    int group = extension == ".cer" ? 0 : extension == ".crt" ? 1 : -1;
    if (group < 0) continue;
    files[group].push_back(entry->path());
  }
  for (auto& group : files) {
    // Directory order is unspecified; without sorting, an unchanged folder could yield a different
    // listing and be loaded again.
    std::sort(group.begin(), group.end());
    for (const auto& file : group) {
      auto time = fs::last_write_time(file, error).time_since_epoch().count();
      listing += file.filename().string() + "|" + std::to_string(fs::file_size(file, error)) + "|" +
                 std::to_string(time) + "\n";
    }
  }

  struct Entry {
    std::string listing;
    std::shared_ptr<const TCertificateVault> vault;
  };
  static std::mutex mutex;
  static std::map<std::string, Entry> cache;
  // Held while the vault loads, so a second thread waits and then finds it in the cache.
  std::lock_guard<std::mutex> lock(mutex);
  // Different spellings such as "certs" and "./certs" share one entry.
  std::string key = fs::absolute(folder, error).lexically_normal().string();
  auto found = cache.find(key);
  if (found != cache.end() && found->second.listing == listing) return found->second.vault;
  // A changed folder gets a new vault instead of an altered one, so callers still holding the old
  // pointer keep a stable set.
  auto vault = std::make_shared<TCertificateVault>();
  for (const auto& group : files)
    for (const auto& file : group) vault->AddCertFile(file);
  cache[key] = Entry{listing, vault};
  return vault;
}

}  // namespace brulon
