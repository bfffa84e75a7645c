// Fuzz target: bearer tokens. The input's first line is the header and the
// rest the claims; both are signed with the deployment's key, so the claims
// reader is reached, not only the signature check. A token is taken exactly
// when its header names HS256 and its claims are an object with an expiry
// ahead and no "nbf" ahead (held to the JSON library's own reading), and
// taken or not the user's text is the claim's. The raw input is tried as a
// token too: it must never be taken, since nobody signed it.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_depth.h"
#include "db/user_session.h"

using namespace brulon;

namespace {

constexpr std::string_view kKey = "fuzz-signing-key";

std::string Base64Url(std::string_view bytes) {
  std::string b64 = BytesToBase64(bytes);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return b64;
}

std::string SignedToken(std::string_view header, std::string_view claims) {
  std::string part = Base64Url(header) + "." + Base64Url(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(part.data()),
       part.size(), mac, &length);
  return part + "." + Base64Url(std::string(reinterpret_cast<char*>(mac), length));
}

enum class TVerdict { kTaken, kRefused, kEither };

// What the token must get. Within a minute of now either answer is right.
TVerdict Expected(std::string_view header_text, std::string_view claims_text) {
  if (!JsonNestsWithin(header_text) || !JsonNestsWithin(claims_text)) return TVerdict::kRefused;
  const nlohmann::json header = nlohmann::json::parse(header_text, nullptr, false);
  const nlohmann::json claims = nlohmann::json::parse(claims_text, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return TVerdict::kRefused;
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256") return TVerdict::kRefused;
  const double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return TVerdict::kRefused;
  const double expires = exp->get<double>();
  if (expires > now - 60 && expires < now + 60) return TVerdict::kEither;
  if (expires <= now) return TVerdict::kRefused;
  const auto nbf = claims.find("nbf");
  if (nbf == claims.end()) return TVerdict::kTaken;
  if (!nbf->is_number()) return TVerdict::kRefused;
  const double from = nbf->get<double>();
  if (from > now - 60 && from < now + 60) return TVerdict::kEither;
  return from < now ? TVerdict::kTaken : TVerdict::kRefused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static TZRKUserSession* session = [] {
    auto* made = new TZRKUserSession;
    made->SetTokenSigningKey(std::string(kKey));
    return made;
  }();
  if (session->SetJWTToken(input)) std::abort();  // unsigned, yet taken

  const size_t line = input.find('\n');
  const std::string_view header = line == std::string_view::npos ? R"({"alg":"HS256"})" : input.substr(0, line);
  const std::string_view claims = line == std::string_view::npos ? input : input.substr(line + 1);
  const bool taken = session->SetJWTToken(SignedToken(header, claims));
  const TVerdict expected = Expected(header, claims);
  if (expected != TVerdict::kEither && taken != (expected == TVerdict::kTaken)) std::abort();
  if (taken) {
    const nlohmann::json read = nlohmann::json::parse(claims, nullptr, false);
    const auto user = read.find("User");
    if (user != read.end() && user->is_string() && session->User() != user->get<std::string>()) std::abort();
  }
  return 0;
}
