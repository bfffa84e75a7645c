/*
 * Sends one HTTP request through libcurl and hands back the whole answer in memory.
 * SendHttpRequest checks the headers, sets up a fresh easy handle and blocks in curl_easy_perform,
 * which passes header lines to WriteHeader and body bytes to WriteBody. Both callbacks fill the
 * same THttpResponse through a Collector on the caller's stack. Transfer failures turn into
 * THttpError with a kind from KindOf, while an answer with an error status such as 404 is returned
 * like a 200.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text_case.h"

namespace brulon {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl_easy_init would run the global set-up implicitly, which is not thread-safe in every
// libcurl. With call_once, concurrent first requests wait until one of them has finished it.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address for error texts: without user information and without the
// query, which can carry credentials of a peer.
std::string AddressForMessages(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (auto pos = rest.find("://"); pos != std::string_view::npos) {
    scheme = std::string(rest.substr(0, pos + 3));
    rest.remove_prefix(pos + 3);
  }
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The last "@" counts, so a password that itself contains "@" is removed whole. An "@" in the
  // path stays, because the search covers just the authority.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  if (auto query = rest.find_first_of("?#"); query != std::string_view::npos) {
    return scheme + std::string(rest.substr(0, query)) + "?...";
  }
  return scheme + std::string(rest);
}

// Sorts curl's codes into the kinds a caller can tell apart. kTimeout covers both limits, since
// curl reports an expired connect time-out with the same code as an expired total one.
THttpError::Kind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return THttpError::Kind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return THttpError::Kind::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return THttpError::Kind::kTls;
    default:
      return THttpError::Kind::kOther;
  }
}

// Shared state of the two curl callbacks. too_large records that WriteBody itself stopped the
// transfer, which curl's result code alone doesn't tell.
struct Collector {
  THttpResponse* response;
  size_t max_body_bytes;
  bool too_large = false;
};

// The data arrives decoded (gzip): the limit holds for what is kept in
// memory, not for what travelled.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  std::string& body = collector->response->body;
  // The body never grows past the limit, so the subtraction can't wrap below zero. With a limit of
  // 100 and 90 bytes held, a block of 10 is still taken and one of 11 stops the transfer.
  if (size * count > collector->max_body_bytes - body.size()) {
    collector->too_large = true;
    return 0;  // aborts the transfer
  }
  body.append(data, size * count);
  return size * count;
}

// Header lines arrive one by one; a status line starts a new answer (after
// a "100 Continue" the final answer's headers replace the interim ones).
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Collector*>(user)->response;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    response->headers.clear();
    response->reason.clear();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // An HTTP/2 status line carries no reason text, so the reason stays empty here and
    // SendHttpRequest fills it from the status code.
    if (second != std::string_view::npos) response->reason = std::string(line.substr(second + 1));
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that closes the headers ends up here. It must still be reported as consumed, as
  // a smaller count makes curl abort the transfer.
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) {
    throw THttpError(THttpError::Kind::kOther,
                     std::string("HTTP client setup failed (") + what + "): " + curl_easy_strerror(code));
  }
}

}  // namespace

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool IsSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Returns the first match when a header is repeated. An absent header and one with an empty value
// both give an empty string.
std::string THttpResponse::Header(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameText(header.name, name)) return header.value;
  }
  return {};
}

// Encodes byte by byte, for a single path segment or query value: "/", "&" and "=" are escaped
// too, so a complete address must not go through it. A space becomes "%20", and a UTF-8 "é"
// becomes "%C3%A9".
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char would make the shift below index outside kHex.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

THttpResponse SendHttpRequest(const THttpRequest& request) {
  GlobalInitOnce();
  EasyHandle handle(curl_easy_init());
  if (!handle) throw THttpError(THttpError::Kind::kOther, "HTTP client could not be created");
  CURL* curl = handle.get();

  // A header that would split into two is refused before anything is sent;
  // the text names the header, never its value.
  for (const auto& header : request.headers) {
    // A colon in the name would move the border between name and value. A bad name is not quoted
    // in the message, as it could bring its line break along.
    bool bad_name = !IsSafeHeaderValue(header.name) || header.name.find(':') != std::string::npos;
    if (bad_name || !IsSafeHeaderValue(header.value))
      throw THttpError(THttpError::Kind::kRefused,
                       "HTTP " + request.method + " " + AddressForMessages(request.url) + " not sent: " +
                           (bad_name ? std::string("a header name") : "the value of header '" + header.name + "'") +
                           " holds a line break or a NUL");
  }

  THttpResponse response;
  Collector collector{&response, request.max_body_bytes};
  char error_buffer[CURL_ERROR_SIZE] = {};

  Check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()), "address");
#if LIBCURL_VERSION_NUM >= 0x075500
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
#else
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS), "protocols");
#endif
  // Redirects are not followed: the Authorization header must not travel to
  // another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM, safe in threads
  // A count of 0 selects curl's defaults: 300 seconds for connecting, and no limit for the whole
  // transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  // The value 2 demands that the certificate matches the host name; VERIFYPEER covers just the
  // chain of issuers.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  if (!request.ca_file.empty()) Check(curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str()), "CA file");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector);
  // Only gzip is asked for; whatever the peer sends, the body limit counts
  // the decoded bytes, and a declared length past it stops the call at once.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));

  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS with an explicit size sends binary bodies and empty ones.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl keeps this pointer without copying, so request.body must stay unchanged until
    // curl_easy_perform returns. Unless the request sets a Content-Type, curl declares such a body
    // as form data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    // POSTFIELDS already implies POST. For other methods, including a GET with a body,
    // CUSTOMREQUEST replaces just the method word.
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  HeaderList headers;
  auto append = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) throw THttpError(THttpError::Kind::kOther, "HTTP client out of memory");
    // Appending to a non-empty list returns the same head pointer, so reset without this release
    // would free the list just extended. When appending fails, the old list still belongs to
    // headers.
    headers.release();
    headers.reset(extended);
  };
  for (const auto& header : request.headers) {
    // "Name;" is curl's form for a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  append("Expect:");  // no "100-continue" round trip for larger bodies
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(curl);
  // Tested before the general failure: a stop by WriteBody comes back as a write error, which
  // KindOf would report as kOther. The second condition is the declared length found too large.
  if (collector.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    std::string().swap(response.body);  // the memory goes back now, not with the exception
    throw THttpError(THttpError::Kind::kTooLarge,
                     "HTTP " + request.method + " " + AddressForMessages(request.url) +
                         " failed: the answer is larger than the limit of " + std::to_string(request.max_body_bytes) +
                         " bytes");
  }
  if (code != CURLE_OK) {
    std::string message = "HTTP " + request.method + " " + AddressForMessages(request.url) +
                          " failed: " + curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(" (") + error_buffer + ")";
    throw THttpError(KindOf(code), message);
  }
  // curl reports success for 4xx and 5xx answers as well, so callers must look at the status
  // themselves.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.reason.empty()) response.reason = std::string(HttpReasonPhrase(response.status));
  return response;
}

std::string_view HttpReasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace brulon
