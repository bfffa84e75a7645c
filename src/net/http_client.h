#pragma once
// One HTTP client over libcurl for the REST client of the API server and
// every SOAP engine: TLS verification on, connect and total time-outs,
// request and answer bodies, headers and status. Error texts name the
// method, the address and the failure, never a header value (tokens,
// passwords) or a body.

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brulon {

// A failure to get an answer at all: refused connection, time-out, TLS or
// name resolution failure. An answer with any status is not an error here.
class THttpError : public std::runtime_error {
 public:
  // kTooLarge: the answer's body passed the request's limit; kRefused: the
  // request was not sent (a header value that would split the header).
  enum class Kind { kConnect, kTimeout, kTls, kOther, kTooLarge, kRefused };
  THttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A failure every later request to the same server meets too: no connection
// (refused, name not resolved) or no TLS session. A time-out, a too-large
// answer or a refused request is the business of the one request: a queue
// ends or retries that row and goes on with the next.
inline bool HttpServerUnreachable(const THttpError& failure) {
  return failure.kind() == THttpError::Kind::kConnect || failure.kind() == THttpError::Kind::kTls;
}

// No answer came at all (no connection, a time-out, no TLS session, a cut
// transfer): unlike a too-large answer or a request not sent, the peer may
// have done what was asked.
inline bool HttpAnswerMissing(const THttpError& failure) {
  return failure.kind() != THttpError::Kind::kTooLarge && failure.kind() != THttpError::Kind::kRefused;
}

struct THttpHeader {
  std::string name;
  std::string value;
};

// The default limit of an answer's body, counted after decoding: well above
// the largest legitimate answer (a ZIP of CFDIs, a report).
inline constexpr size_t kDefaultHttpMaxBodyBytes = size_t{256} << 20;

// False for a header value that holds CR, LF or NUL, which would end the
// header early or add one of its own.
bool IsSafeHeaderValue(std::string_view value);

struct THttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", ...
  std::string url;
  std::vector<THttpHeader> headers;
  std::string body;            // sent as is; no body is sent for an empty GET
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{120000};
  bool verify_tls = true;      // peer and host name; off only for a peer that asks for it
  std::string ca_file;         // trust anchors (PEM) in place of the system's; empty: the system's
  size_t max_body_bytes = kDefaultHttpMaxBodyBytes;  // of the answer, after decoding
};

struct THttpResponse {
  long status = 0;
  std::string reason;          // reason phrase of the status line, e.g. "Not Found"
  std::vector<THttpHeader> headers;
  std::string body;

  // The first header of that name (case ignored), or empty.
  std::string Header(std::string_view name) const;
};

// Sends one request and waits for its answer. Raises THttpError when no
// answer arrives, when its body passes `max_body_bytes` (kTooLarge; what was
// read is dropped) and, before anything is sent, when a header name or
// value is not safe (kRefused); any status is returned.
THttpResponse SendHttpRequest(const THttpRequest& request);

// Percent-encoding of a query parameter name or value: everything but the
// unreserved characters of RFC 3986.
std::string UrlEncode(std::string_view text);

// The standard reason phrase of a status ("Not Found"), for answers whose
// status line carries none (HTTP/2); empty when unknown.
std::string_view HttpReasonPhrase(long status);

}  // namespace brulon
