#pragma once
// Client of the maker's API server: base address, bearer token, raw JSON
// requests, token requests and the two typed service clients that put the
// token on every request they send.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_depth.h"
#include "net/http_client.h"

namespace brulon {

// Time-outs and the answer limit of every request of one REST client.
struct TRestClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{120000};
  size_t max_answer_bytes = kDefaultHttpMaxBodyBytes;
};

// The settings from section "BrulonBackEnd" of the "server.ini" text: keys
// "APIRestServer_ConnectTimeoutMs" and "APIRestServer_TimeoutMs" (positive
// milliseconds) and "APIRestServer_MaxAnswerBytes" (positive bytes, after
// decoding); a missing or unreadable value keeps the default.
TRestClientSettings ReadRestClientSettings(std::string_view server_ini_text);

enum class TZRKRestMethod { zrmGet, zrmPost };

// The value at a dotted path of a JSON answer is an object or an array, not
// a text.
class TJsonConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed client of one service model ("/Services" or "/ServicesGlobal").
// Requests go to <host><model path>/<relative path>; the bearer token of the
// owning REST client rides on each one while it is not empty.
class TServiceClient {
 public:
  struct State;
  TServiceClient(const State* state, std::string model_path)
      : state_(state), model_path_(std::move(model_path)) {}

  const std::string& ModelPath() const { return model_path_; }
  // Host + model path; empty while there is no host.
  std::string BaseAddress() const;
  // Sends one request: a GET carries its parameters in `relative_path`'s
  // query, a POST the JSON `body`. Any status is returned; network failures
  // raise THttpError.
  THttpResponse Request(TZRKRestMethod method, std::string_view relative_path,
                        std::string_view body) const;

 private:
  const State* state_;
  std::string model_path_;
};

class TZRKRestClient {
 public:
  explicit TZRKRestClient(TRestClientSettings settings = {});
  ~TZRKRestClient();
  TZRKRestClient(TZRKRestClient&&) noexcept;
  TZRKRestClient& operator=(TZRKRestClient&&) noexcept;
  TZRKRestClient(const TZRKRestClient&) = delete;
  TZRKRestClient& operator=(const TZRKRestClient&) = delete;

  // Scheme, host and port of the API server, without a trailing "/".
  const std::string& Host() const;
  // An empty value changes nothing; otherwise sets the host (trailing "/"
  // dropped) and drops the token.
  void SetHost(std::string_view value);
  const std::string& BearerToken() const;
  void SetBearerToken(std::string value);
  const TRestClientSettings& Settings() const;
  void SetSettings(const TRestClientSettings& settings);

  // Default model ("/Services") and model "ServicesGlobal" ("/ServicesGlobal").
  const TServiceClient& XDataClient() const;
  const TServiceClient& XDataClientGlobal() const;
  // Model "Auth" ("/Auth"), where the token and monitor services live.
  const TServiceClient& AuthClient() const;

  // Sends one JSON request to Host + "/" + service, with the bearer token.
  // Status 200: the member `result_variable` of the answer (the whole body
  // when that is empty); status 999: the body; any other status: the error
  // document {"error": {"code": "<status>-<reason>", "message": "<body>"}}.
  // Network failures raise THttpError.
  std::string Send(TZRKRestMethod method, std::string_view service, std::string_view body,
                   std::string_view result_variable) const;

  // Requests a token ("Auth/AuthTokens/TokenCreate") and keeps it. The old
  // token is dropped first. Only an answer 200 that carries a text "value"
  // is a token: then the result is empty. Otherwise the token stays empty
  // and the result is the error text with the server's message. Network
  // failures raise THttpError (the token stays empty).
  std::string CreateBearerToken(std::string_view token_type, std::string_view master_pin,
                                std::string_view user, std::string_view password,
                                std::string_view entity, std::string_view company);

  // The value at dotted `path` (e.g. "error.message") of the JSON `body` as
  // text (a string without its quotes); `body` itself for an empty path;
  // empty when the body is not JSON (or nests deeper than
  // kMaxJsonDepth), the path is missing or the value is null. An
  // object or array raises TJsonConversionError. The body is read as a
  // stream, without its tree: memory follows the value, not the answer.
  static std::string ResponseValue(std::string_view body, std::string_view path);

 private:
  std::unique_ptr<TServiceClient::State> state_;
};

// The value at dotted `path` of the JSON `body` as JSON text (an object or
// array compact, its members in the answer's order; a string with its quotes); the whole body for an empty
// path; empty when the body is not JSON (or nests deeper than
// kMaxJsonDepth) or the path is missing. Read as a stream, as
// ResponseValue reads.
std::string ResponseJson(std::string_view body, std::string_view path);

}  // namespace brulon
