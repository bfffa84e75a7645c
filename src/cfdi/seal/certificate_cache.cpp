#include "cfdi/seal/certificate_cache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/base64.h"

namespace brulon {
namespace {

bool IsPemText(std::string_view text) { return text.find("-----BEGIN") != std::string_view::npos; }

// A first verify setup binds the key to the library's provider, which the
// key object keeps; done here, before the key is shared, later checks on
// several threads only read it.
void PrepareForVerify(const TRsaPublicKey& key) {
  if (!key.IsLoaded()) return;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return;
  EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.Handle());
  EVP_MD_CTX_free(context);
}

std::shared_ptr<const TParsedCertificate> Parse(std::string_view der_or_text, bool is_der) {
  auto parsed = std::make_shared<TParsedCertificate>();
  if (!(is_der ? parsed->certificate.LoadFromDer(der_or_text) : parsed->certificate.LoadFromBase64(der_or_text)))
    return nullptr;
  const TX509Certificate& certificate = parsed->certificate;
  parsed->public_key = certificate.ExportPublicKey();
  PrepareForVerify(parsed->public_key);
  parsed->encoded = certificate.GetEncoded();
  std::erase(parsed->encoded, '\n');
  std::erase(parsed->encoded, '\r');
  parsed->key_xml = parsed->public_key.GetXml();
  parsed->serial_number = certificate.SerialNumber();
  parsed->issuer_dn = certificate.IssuerDN();
  parsed->subject_dn = certificate.SubjectDN();
  parsed->key_usage = certificate.IntendedKeyUsage();
  parsed->valid_from = certificate.ValidFrom();
  parsed->valid_to = certificate.ValidTo();
  return parsed;
}

}  // namespace

struct TCertificateCache::TState {
  using Entry = std::pair<std::string, std::shared_ptr<const TParsedCertificate>>;  // DER bytes, certificate
  mutable std::mutex lock;
  std::list<Entry> entries;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_der;  // views into the entries' keys
};

TCertificateCache::TCertificateCache(size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), state_(std::make_unique<TState>()) {}

TCertificateCache::~TCertificateCache() = default;

size_t TCertificateCache::Size() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->entries.size();
}

std::shared_ptr<const TParsedCertificate> TCertificateCache::Find(std::string_view text) {
  // A PEM text names its certificate in a form of its own: parsed as it is.
  if (IsPemText(text)) return Parse(text, false);
  return FindDer(Base64ToBytes(text));
}

std::shared_ptr<const TParsedCertificate> TCertificateCache::FindFileContent(std::string_view bytes) {
  if (IsPemText(bytes)) return Parse(bytes, false);
  if (auto parsed = FindDer(bytes)) return parsed;
  return IsBase64CertificateText(bytes) ? FindDer(Base64ToBytes(bytes)) : nullptr;
}

std::shared_ptr<const TParsedCertificate> TCertificateCache::FindDer(std::string_view der) {
  if (der.empty()) return nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (auto found = state_->by_der.find(der); found != state_->by_der.end()) {
      state_->entries.splice(state_->entries.begin(), state_->entries, found->second);
      return found->second->second;
    }
  }
  // Parsed outside the lock, so that other issuers' checks go on meanwhile.
  std::shared_ptr<const TParsedCertificate> parsed = Parse(der, true);
  if (!parsed) return nullptr;
  std::lock_guard<std::mutex> guard(state_->lock);
  if (auto found = state_->by_der.find(der); found != state_->by_der.end()) return found->second->second;
  state_->entries.emplace_front(std::string(der), parsed);
  state_->by_der.emplace(state_->entries.front().first, state_->entries.begin());
  while (state_->entries.size() > capacity_) {
    state_->by_der.erase(state_->entries.back().first);
    state_->entries.pop_back();
  }
  return parsed;
}

TCertificateCache& ReceivedCertificates() {
  static TCertificateCache cache;
  return cache;
}

}  // namespace brulon
