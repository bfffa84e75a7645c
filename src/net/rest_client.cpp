#include "net/rest_client.h"

#include <nlohmann/json.hpp>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/secret_mask.h"
#include "base/strings.h"

namespace brulon {

using nlohmann::json;

// Shared by the client and its two service clients; lives on the heap so
// that the service clients stay valid when the client is moved.
struct TServiceClient::State {
  TRestClientSettings settings;
  std::string host;
  std::string bearer_token;
  TServiceClient services{this, "/Services"};
  TServiceClient services_global{this, "/ServicesGlobal"};
  TServiceClient auth{this, "/Auth"};
};

namespace {

constexpr std::string_view kTokenService = "Auth/AuthTokens/TokenCreate";

THttpRequest NewRequest(const TServiceClient::State& state, TZRKRestMethod method, std::string_view path) {
  if (state.host.empty()) {
    throw THttpError(THttpError::Kind::kConnect, "The API server address (APIRestServer_uriFull) is not set");
  }
  const TRestClientSettings& settings = state.settings;
  std::string url = state.host + "/" + std::string(path);
  THttpRequest request;
  request.method = method == TZRKRestMethod::zrmGet ? "GET" : "POST";
  request.url = std::move(url);
  request.connect_timeout = settings.connect_timeout;
  request.total_timeout = settings.total_timeout;
  request.max_body_bytes = settings.max_answer_bytes;
  return request;
}

// A JSON string literal of `text`, quotes included.
std::string JsonQuoted(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The error document of an answer that is neither 200 nor 999. The values
// are escaped so that a body with quotes still gives a readable document.
std::string ErrorDocument(const THttpResponse& response) {
  return "{\"error\": {\"code\": " + JsonQuoted(std::to_string(response.status) + "-" + response.reason) +
         ", \"message\": " + JsonQuoted(response.body) + "}}";
}

// One line, members separated by ", ", each value a JSON string (escaped, so
// a quote in a value cannot change the document).
std::string TokenRequestBody(std::string_view token_type, std::string_view master_pin,
                             std::string_view user, std::string_view password,
                             std::string_view entity, std::string_view company) {
  const std::pair<std::string_view, std::string_view> members[] = {
      {"TokenType", token_type}, {"MasterPIN", master_pin}, {"User", user},
      {"Password", password},    {"EntityId", entity},      {"CompanyId", company}};
  std::string body = "{";
  for (const auto& [name, value] : members) {
    if (body.size() > 1) body += ", ";
    body += "\"" + std::string(name) + "\":" + JsonQuoted(value);
  }
  return body + "}";
}

// The value at a dotted path of an answer, as FindJson reads it.
struct TJsonFound {
  enum class Kind { NotJson, Missing, Null, Text, Scalar, Object, Array };
  Kind kind = Kind::NotJson;
  std::string text;  // a text's characters; any other value's compact JSON
};

// Reads a JSON answer as a stream of events, without building its tree (a
// tree takes some twenty times the answer's size): it follows the members
// of a dotted path and writes the value there back as compact JSON, so that
// what it holds is that value's text. Arrays and objects nested deeper than
// kMaxJsonDepth end the reading: every tree reader after would follow
// them by recursion, and an answer nested 100,000 deep overflows a stack.
class TJsonPathReader : public nlohmann::json_sax<json> {
 public:
  explicit TJsonPathReader(std::string_view path) {
    while (!path.empty()) {
      const size_t dot = path.find('.');
      path_.emplace_back(path.substr(0, dot));
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
  }

  bool null() override { return Scalar(TJsonFound::Kind::Null, "null"); }
  bool boolean(bool value) override { return Scalar(TJsonFound::Kind::Scalar, value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Scalar(TJsonFound::Kind::Scalar, json(value).dump()); }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(TJsonFound::Kind::Scalar, json(value).dump());
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar(TJsonFound::Kind::Scalar, json(value).dump());
  }
  bool string(string_t& value) override {
    if (Starts()) {
      found_ = {TJsonFound::Kind::Text, value};
      return true;
    }
    if (capturing_) found_.text += JsonQuoted(value);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // no JSON text holds one
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    if (capturing_) {
      if (!frame.first) found_.text += ',';
      found_.text += JsonQuoted(name) + ':';
    }
    frame.first = false;
    frame.key_on_path = frame.on_path && name == path_[frames_.size() - 1];
    // A member repeated on the path: a tree keeps the last one.
    if (frame.key_on_path) found_ = {};
    return true;
  }
  bool end_object() override { return Close('}'); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The value found once the whole answer has read as JSON.
  TJsonFound Result(bool read) {
    if (!read) return {};
    if (found_.kind == TJsonFound::Kind::NotJson) found_.kind = TJsonFound::Kind::Missing;
    return std::move(found_);
  }

 private:
  struct Frame {
    bool object;
    bool on_path;      // the container is the value at the path's first members
    bool key_on_path;  // an object's current member is the path's next one
    bool first;        // nothing written in it yet
  };

  // Whether the value starting now is on the path; in a captured value,
  // writes the comma before an array's element.
  bool OnPath() const {
    if (frames_.empty()) return true;
    const Frame& frame = frames_.back();
    return frame.object && frame.key_on_path;
  }
  // Whether the value starting now is the one at the path; one found
  // before it under a repeated member gives way, as the last member is the
  // one a tree keeps.
  bool Starts() {
    if (capturing_) {
      Frame& frame = frames_.back();
      if (!frame.object && !frame.first) found_.text += ',';
      frame.first = false;
      return false;
    }
    if (frames_.size() != path_.size() || !OnPath()) return false;
    found_ = {};
    return true;
  }
  bool Scalar(TJsonFound::Kind kind, const std::string& text) {
    if (Starts()) found_ = {kind, text};
    else if (capturing_) found_.text += text;
    return true;
  }
  bool Open(bool object) {
    if (frames_.size() >= kMaxJsonDepth) return false;
    const bool on_path = !capturing_ && OnPath() && frames_.size() < path_.size();
    if (Starts()) {
      found_ = {object ? TJsonFound::Kind::Object : TJsonFound::Kind::Array, ""};
      capturing_ = true;
      capture_depth_ = frames_.size();
    }
    if (capturing_) found_.text += object ? '{' : '[';
    frames_.push_back({object, on_path, false, true});
    return true;
  }
  bool Close(char closing) {
    frames_.pop_back();
    if (capturing_) {
      found_.text += closing;
      if (frames_.size() == capture_depth_) capturing_ = false;
    }
    return true;
  }

  std::vector<std::string> path_;
  std::vector<Frame> frames_;
  TJsonFound found_;
  bool capturing_ = false;
  size_t capture_depth_ = 0;
};

// The value at dotted `path` of `body` (the whole body for an empty path).
TJsonFound FindJson(std::string_view body, std::string_view path) {
  TJsonPathReader reader(path);
  const bool read = json::sax_parse(body, &reader);
  return reader.Result(read);
}

std::string TrimmedMessage(std::string text) {
  constexpr size_t kMax = 500;
  if (CharacterCount(text) > kMax) text = std::string(LeftCharacters(text, kMax)) + "...";
  return text;
}

}  // namespace

TRestClientSettings ReadRestClientSettings(std::string_view server_ini_text) {
  TRestClientSettings settings;
  auto read = [&](std::string_view key, std::chrono::milliseconds& target) {
    auto value = ParseInteger(IniTextReadString(server_ini_text, "BrulonBackEnd", key, ""));
    if (value && *value > 0) target = std::chrono::milliseconds(*value);
  };
  read("APIRestServer_ConnectTimeoutMs", settings.connect_timeout);
  read("APIRestServer_TimeoutMs", settings.total_timeout);
  auto limit = ParseInteger(IniTextReadString(server_ini_text, "BrulonBackEnd", "APIRestServer_MaxAnswerBytes", ""));
  if (limit && *limit > 0) settings.max_answer_bytes = static_cast<size_t>(*limit);
  return settings;
}

std::string TServiceClient::BaseAddress() const {
  return state_->host.empty() ? std::string() : state_->host + model_path_;
}

THttpResponse TServiceClient::Request(TZRKRestMethod method, std::string_view relative_path,
                                      std::string_view body) const {
  THttpRequest request = NewRequest(*state_, method, model_path_.substr(1) + "/" + std::string(relative_path));
  if (!state_->bearer_token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + state_->bearer_token});
  }
  if (method == TZRKRestMethod::zrmPost) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::string(body);
  }
  return SendHttpRequest(request);
}

TZRKRestClient::TZRKRestClient(TRestClientSettings settings)
    : state_(std::make_unique<TServiceClient::State>()) {
  state_->settings = settings;
}
TZRKRestClient::~TZRKRestClient() = default;
TZRKRestClient::TZRKRestClient(TZRKRestClient&&) noexcept = default;
TZRKRestClient& TZRKRestClient::operator=(TZRKRestClient&&) noexcept = default;

const std::string& TZRKRestClient::Host() const { return state_->host; }

void TZRKRestClient::SetHost(std::string_view value) {
  if (value.empty()) return;
  while (value.size() > 1 && value.back() == '/') value.remove_suffix(1);
  state_->host = std::string(value);
  state_->bearer_token.clear();
}

const std::string& TZRKRestClient::BearerToken() const { return state_->bearer_token; }
void TZRKRestClient::SetBearerToken(std::string value) { state_->bearer_token = std::move(value); }
const TRestClientSettings& TZRKRestClient::Settings() const { return state_->settings; }
void TZRKRestClient::SetSettings(const TRestClientSettings& settings) { state_->settings = settings; }
const TServiceClient& TZRKRestClient::XDataClient() const { return state_->services; }
const TServiceClient& TZRKRestClient::XDataClientGlobal() const { return state_->services_global; }
const TServiceClient& TZRKRestClient::AuthClient() const { return state_->auth; }

std::string TZRKRestClient::Send(TZRKRestMethod method, std::string_view service, std::string_view body,
                                 std::string_view result_variable) const {
  THttpRequest request = NewRequest(*state_, method, service);
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"Authorization", "Bearer " + state_->bearer_token});
  request.body = std::string(body);
  THttpResponse response = SendHttpRequest(request);
  if (response.status == 200) {
    return result_variable.empty() ? response.body : ResponseValue(response.body, result_variable);
  }
  if (response.status == 999) return response.body;
  return ErrorDocument(response);
}

std::string TZRKRestClient::CreateBearerToken(std::string_view token_type, std::string_view master_pin,
                                              std::string_view user, std::string_view password,
                                              std::string_view entity, std::string_view company) {
  // A token of an earlier entity or company must not ride on later calls.
  state_->bearer_token.clear();
  THttpRequest request = NewRequest(*state_, TZRKRestMethod::zrmPost, kTokenService);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = TokenRequestBody(token_type, master_pin, user, password, entity, company);
  THttpResponse response = SendHttpRequest(request);

  TJsonFound value = FindJson(response.body, "value");
  // A token that could not ride in a header (a line break would add one of
  // its own) is no token.
  if (response.status == 200 && value.kind == TJsonFound::Kind::Text && !value.text.empty() &&
      IsSafeHeaderValue(value.text)) {
    state_->bearer_token = std::move(value.text);
    return {};
  }

  std::string message;
  const TJsonFound error = FindJson(response.body, "error.message");
  if (error.kind == TJsonFound::Kind::Text) {
    message = error.text;
  } else if (response.status != 200) {
    message = response.body;
  } else {
    message = value.kind == TJsonFound::Kind::NotJson ? "the answer is not JSON" : "the answer carries no token in \"value\"";
  }
  // The server may echo what it was given; the secrets go no further.
  message = MaskSecrets(message, {master_pin, password}, "***");
  std::string text = "Token request refused (" + std::to_string(response.status) +
                     (response.reason.empty() ? "" : "-" + response.reason) + ")";
  return message.empty() ? text : text + ": " + TrimmedMessage(message);
}

std::string TZRKRestClient::ResponseValue(std::string_view body, std::string_view path) {
  if (path.empty()) return std::string(body);
  TJsonFound found = FindJson(body, path);
  switch (found.kind) {
    case TJsonFound::Kind::NotJson:
    case TJsonFound::Kind::Missing:
    case TJsonFound::Kind::Null:
      return {};
    case TJsonFound::Kind::Object:
    case TJsonFound::Kind::Array:
      throw TJsonConversionError("JSON value at \"" + std::string(path) + "\" is " +
                                 (found.kind == TJsonFound::Kind::Object ? "an object" : "an array") + ", not a text");
    case TJsonFound::Kind::Text:
    case TJsonFound::Kind::Scalar:
      break;
  }
  return std::move(found.text);  // numbers and booleans in their JSON form
}

std::string ResponseJson(std::string_view body, std::string_view path) {
  TJsonFound found = FindJson(body, path);
  if (found.kind == TJsonFound::Kind::NotJson || found.kind == TJsonFound::Kind::Missing) return {};
  return found.kind == TJsonFound::Kind::Text ? JsonQuoted(found.text) : std::move(found.text);
}

}  // namespace brulon
