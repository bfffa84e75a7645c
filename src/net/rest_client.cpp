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

// The member at a dotted path, or nullptr.
const json* FindPath(const json& document, std::string_view path) {
  const json* node = &document;
  while (true) {
    auto dot = path.find('.');
    std::string name(path.substr(0, dot));
    if (!node->is_object()) return nullptr;
    auto found = node->find(name);
    if (found == node->end()) return nullptr;
    node = &*found;
    if (dot == std::string_view::npos) return node;
    path.remove_prefix(dot + 1);
  }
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

  json answer = json::parse(response.body, nullptr, false);
  const json* value = answer.is_discarded() ? nullptr : FindPath(answer, "value");
  // A token that could not ride in a header (a line break would add one of
  // its own) is no token.
  if (response.status == 200 && value != nullptr && value->is_string() &&
      !value->get_ref<const std::string&>().empty() && IsSafeHeaderValue(value->get_ref<const std::string&>())) {
    state_->bearer_token = value->get<std::string>();
    return {};
  }

  std::string message;
  const json* error = answer.is_discarded() ? nullptr : FindPath(answer, "error.message");
  if (error != nullptr && error->is_string()) {
    message = error->get<std::string>();
  } else if (response.status != 200) {
    message = response.body;
  } else {
    message = answer.is_discarded() ? "the answer is not JSON" : "the answer carries no token in \"value\"";
  }
  // The server may echo what it was given; the secrets go no further.
  message = MaskSecrets(message, {master_pin, password}, "***");
  std::string text = "Token request refused (" + std::to_string(response.status) +
                     (response.reason.empty() ? "" : "-" + response.reason) + ")";
  return message.empty() ? text : text + ": " + TrimmedMessage(message);
}

std::string TZRKRestClient::ResponseValue(std::string_view body, std::string_view path) {
  if (path.empty()) return std::string(body);
  json document = json::parse(body, nullptr, false);
  if (document.is_discarded()) return {};
  const json* found = FindPath(document, path);
  if (found == nullptr || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_object() || found->is_array()) {
    throw TJsonConversionError("JSON value at \"" + std::string(path) + "\" is " +
                               (found->is_object() ? "an object" : "an array") + ", not a text");
  }
  return found->dump();  // numbers and booleans in their JSON form
}

std::string ResponseJson(std::string_view body, std::string_view path) {
  json document = json::parse(body, nullptr, false);
  if (document.is_discarded()) return {};
  const json* found = path.empty() ? &document : FindPath(document, path);
  return found == nullptr ? std::string() : found->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace brulon
