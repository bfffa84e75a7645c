#include "api_standin/api_standin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/base64.h"
#include "exclusive_port.h"
#include "net/api_services.h"

namespace brulon {

using nlohmann::json;

namespace {

constexpr std::string_view kTokenPath = "/Auth/AuthTokens/TokenCreate";

// The replace handler turns invalid UTF-8 in the message, which may hold a request path, into a
// replacement character; the default handler would throw.
std::string ErrorBody(int status, std::string_view message) {
  json error = {{"error", {{"code", std::to_string(status)}, {"message", std::string(message)}}}};
  return error.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each draw adds one hex digit, so a token is the 8-character prefix plus 32 digits.
std::string NewToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token = "standin-";
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

bool IsPdfRequest(const TApiContract& contract) {
  return contract.interface_name == "IServiceCFDI" &&
         (contract.method == "CfdiGetPdfB64" || contract.method == "CfdiGetPdfB64_Post");
}

// A PDF literal string: backslash and parentheses escaped, control characters dropped.
std::string PdfLiteral(std::string_view text) {
  std::string literal = "(";
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') literal += '\\';
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20) literal += c;
  }
  return literal + ")";
}

// Query parameters go in first, so a JSON body member of the same name replaces them. Strings are
// stored bare and other values as JSON text: 5 becomes "5", null becomes "null". A body that is
// not a JSON object adds nothing, because parsing is told not to throw.
std::map<std::string, std::string, std::less<>> CallParameters(const httplib::Request& request) {
  std::map<std::string, std::string, std::less<>> parameters;
  for (const auto& [name, value] : request.params) parameters[name] = value;
  json body = json::parse(request.body, nullptr, false);
  if (body.is_object()) {
    for (const auto& [name, value] : body.items())
      parameters[name] = value.is_string() ? value.get<std::string>()
                                           : value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return parameters;
}

// Token creation has to stay open, since a caller has no token before it. The result matters only
// while require_token is on.
bool NeedsAuthentication(const TApiContract& contract) {
  if (contract.interface_name == "IServiceServerMonitor") return false;
  if (contract.interface_name == "IAuthTokens") return contract.method != "TokenCreate";
  return true;
}

}  // namespace

// Builds a one-page PDF that shows the document id, noting each object's byte offset on the way
// for the cross-reference table.
std::string StandinPdf(std::string_view id_document) {
  const std::string content =
      "BT /F1 12 Tf 72 720 Td " + PdfLiteral("Stand-in PDF of CFDI " + std::string(id_document)) + " Tj ET";
  // Position sets the object number: the first entry is 1 0 R and the content stream is 5 0 R.
  // Reordering them breaks the references between them and the trailer's /Root.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    // Taken before the object is appended, so it points at its first byte: 9 for object 1, right
    // after the 9-byte header.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // A table entry is exactly 20 bytes, so offsets are padded to ten digits: 9 becomes
    // 0000000009.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TStandinAnswer TStandinAnswer::Json(std::string body) {
  TStandinAnswer answer;
  answer.body = std::move(body);
  return answer;
}

// The argument is inserted as it stands, so it must already be JSON: a string needs its quotes, as
// in "\"OK\"".
TStandinAnswer TStandinAnswer::Value(std::string value_json) {
  return Json("{\"value\": " + value_json + "}");
}

TStandinAnswer TStandinAnswer::Error(int status, std::string_view message) {
  TStandinAnswer answer;
  answer.status = status;
  answer.body = ErrorBody(status, message);
  return answer;
}

// The mutex guards the scripts, recorded calls, tokens, PIN, sink and stopping flag. The thread,
// port and started flag are handled without it, so Start and Stop must not run at the same time.
struct TApiStandin::Impl {
  struct TokenGrant {
    std::string token_type, entity, company;
  };
  struct PathScript {
    std::deque<TStandinAnswer> once;
    TStandinResponder standing;  // empty: none
  };

  httplib::Server server;
  std::thread thread;
  int port = 0;
  bool started = false;

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::string, PathScript, std::less<>> scripts;
  std::vector<TRecordedCall> calls;
  std::vector<std::string> issued;
  // Nothing removes a grant, so a token stays known for the life of the object.
  std::map<std::string, TokenGrant, std::less<>> grants;
  std::string master_pin;
  bool require_token = false;
  std::function<void(const std::string&)> sink;

  void Log(const std::string& line) {
    std::function<void(const std::string&)> copy;
    {
      std::lock_guard lock(mutex);
      copy = sink;
    }
    if (copy) copy(line);
  }

  // With two queued answers and a standing one, the first two calls use up the queue and later
  // calls get the standing one. No result means the default answer applies.
  std::optional<TStandinAnswer> ScriptedAnswer(const TRecordedCall& call) {
    TStandinResponder responder;
    {
      std::lock_guard lock(mutex);
      auto found = scripts.find(call.path);
      if (found == scripts.end()) return std::nullopt;
      if (!found->second.once.empty()) {
        // Taking and removing the answer under one lock keeps two simultaneous requests from
        // getting the same one.
        TStandinAnswer answer = std::move(found->second.once.front());
        found->second.once.pop_front();
        return answer;
      }
      if (!found->second.standing) return std::nullopt;
      // A copy, so that replacing or clearing the script meanwhile does not destroy the responder
      // while it runs.
      responder = found->second.standing;
    }
    // Outside the lock: a responder may ask the stand-in for its calls.
    try {
      return responder(call);
    } catch (const std::exception& error) {
      return TStandinAnswer::Error(500, std::string("Responder failed: ") + error.what());
    }
  }

  TStandinAnswer CreateToken(const std::string& body) {
    json request = json::parse(body, nullptr, false);
    if (!request.is_object()) return TStandinAnswer::Error(400, "The token request is not a JSON object");
    // A missing member and one that is not a string both read as empty, so a numeric TokenType is
    // refused as missing.
    auto text = [&request](const char* name) {
      auto found = request.find(name);
      return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    std::string token;
    {
      std::lock_guard lock(mutex);
      if (!master_pin.empty() && text("MasterPIN") != master_pin) {
        return TStandinAnswer::Error(401, "MasterPIN refused");
      }
      if (text("TokenType").empty()) return TStandinAnswer::Error(400, "TokenType missing");
      token = NewToken();
      issued.push_back(token);
      grants[token] = {text("TokenType"), text("EntityId"), text("CompanyId")};
    }
    // Log takes the same mutex, so it has to wait until the block above has released it.
    Log("stand-in token issued: TokenType=" + text("TokenType") + " EntityId=" + text("EntityId") +
        " CompanyId=" + text("CompanyId"));
    return TStandinAnswer::Value(json(token).dump());
  }

  // The checks run in a fixed order: unknown path 404, wrong verb 405, missing token 401, and only
  // then the answers for particular services. A contract that is not zrmGet expects POST.
  TStandinAnswer DefaultAnswer(const httplib::Request& request, const TRecordedCall& call) {
    // Comes before the contract lookup and the token check, so a token can be had without a bearer
    // token.
    if (request.path == kTokenPath && request.method == "POST") return CreateToken(request.body);
    const TApiContract* contract = FindApiContract(request.path);
    if (contract == nullptr) return TStandinAnswer::Error(404, "No service at " + request.path);
    const char* expected = contract->request == TZRKRestMethod::zrmGet ? "GET" : "POST";
    if (request.method != expected) {
      return TStandinAnswer::Error(405, request.path + " takes " + expected);
    }
    std::optional<TokenGrant> grant = GrantOf(call.bearer_token);
    if (NeedsAuthentication(*contract) && require_token && !grant) {
      return TStandinAnswer::Error(401, "Missing or unknown bearer token");
    }
    if (contract->interface_name == "IAuthTokens" && contract->method == "TokenCheck") {
      // Needed even when tokens are not required, because the answer is built from the grant.
      if (!grant) return TStandinAnswer::Error(401, "Missing or unknown bearer token");
      json value = {{"TokenType", grant->token_type}, {"EntityId", grant->entity}, {"CompanyId", grant->company}};
      return TStandinAnswer::Value(value.dump());
    }
    if (IsPdfRequest(*contract)) {
      auto id = call.parameters.find("IdDocument");
      const std::string pdf = StandinPdf(id == call.parameters.end() ? "" : id->second);
      return TStandinAnswer::Value(json(BytesToBase64(pdf)).dump());
    }
    if (contract->interface_name == "IServiceDebug" && contract->method == "Log") {
      json log = json::parse(request.body, nullptr, false);
      // The test with contains comes before the index, which would otherwise add a null member for
      // a missing name. A body that is not an object gives blank fields.
      auto field = [&log](const char* name) {
        return log.is_object() && log.contains(name) && log[name].is_string() ? log[name].get<std::string>()
                                                                                 : std::string();
      };
      Log("stand-in IServiceDebug.Log: Device=" + field("Device") + " ThreadId=" + field("ThreadId") +
          " ProcesId=" + field("ProcesId") + " LogType=" + field("LogType") + " Notes=" + field("Notes"));
    }
    return TStandinAnswer::Value("\"OK\"");
  }

  // Locks the mutex itself, so it must not be called with the lock held. It returns a copy that
  // stays valid after the lock is released.
  std::optional<TokenGrant> GrantOf(const std::string& token) {
    std::lock_guard lock(mutex);
    if (auto found = grants.find(token); found != grants.end()) return found->second;
    return std::nullopt;
  }

  void Handle(const httplib::Request& request, httplib::Response& response) {
    TRecordedCall call;
    call.method = request.method;
    call.path = request.path;
    // Cut from the raw target, so the query is recorded undecoded, while parameters holds the
    // decoded values.
    if (auto mark = request.target.find('?'); mark != std::string::npos) call.query = request.target.substr(mark + 1);
    call.has_authorization = request.has_header("Authorization");
    std::string authorization = request.get_header_value("Authorization");
    // "Bearer abc" gives "abc"; a header without that exact prefix is kept whole as the token.
    call.bearer_token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : authorization;
    call.content_type = request.get_header_value("Content-Type");
    call.body = request.body;
    call.parameters = CallParameters(request);
    if (std::optional<TokenGrant> grant = GrantOf(call.bearer_token)) {
      call.token_entity = grant->entity;
      call.token_company = grant->company;
    }
    {
      // Recorded before answering, so refused and delayed calls are kept too, and a responder that
      // asks for the calls finds its own among them.
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }

    // A scripted path skips the defaults entirely, including the verb and token checks.
    std::optional<TStandinAnswer> scripted = ScriptedAnswer(call);
    TStandinAnswer answer = scripted ? *scripted : DefaultAnswer(request, call);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // The wait releases the mutex, so other requests go on meanwhile. It returns true only when
      // Stop has set the flag, and the handler then leaves without filling in an answer.
      if (stop_signal.wait_for(lock, answer.delay, [this] { return stopping; })) return;
    }
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type.c_str());
    Log("stand-in " + request.method + " " + request.path + " -> " + std::to_string(answer.status) +
        (scripted ? " (scripted)" : ""));
  }
};

// One handler takes the listed verbs on any path, so unknown paths reach Handle too and are
// recorded. The socket options have to be set before Start binds the port.
TApiStandin::TApiStandin() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->Handle(request, response);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.set_socket_options(ExclusivePortOptions);
}

TApiStandin::~TApiStandin() { Stop(); }

// Port 0 takes any free port. The started flag is set before binding, so a failed bind uses up the
// object and a second Start throws.
void TApiStandin::Start(int port) {
  if (impl_->started) throw std::runtime_error("The API stand-in starts once");
  impl_->started = true;
  const std::string loopback = "127.0.0.1";
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port(loopback);
    if (impl_->port <= 0) throw std::runtime_error("The API stand-in found no free loopback port");
  } else {
    if (!impl_->server.bind_to_port(loopback, port)) {
      throw std::runtime_error("The API stand-in cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    impl_->port = port;
  }
  // Binding is already done on the caller's thread, where a failure can be thrown; only the accept
  // loop runs here.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A stop before the accept loop runs would be lost, so wait for it.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Does nothing if the thread never started or was already joined. The flag is set and signalled
// before the server stops; otherwise the join would wait for delayed answers to run out their
// delay.
void TApiStandin::Stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

int TApiStandin::Port() const { return impl_->port; }
std::string TApiStandin::Host() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Wraps the answer in a responder that returns a copy on each call, so it serves any number of
// requests.
void TApiStandin::Script(std::string path, TStandinAnswer answer) {
  Script(std::move(path), [answer = std::move(answer)](const TRecordedCall&) { return answer; });
}

// Replaces the standing responder only; answers queued for the path are still served first.
void TApiStandin::Script(std::string path, TStandinResponder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(path)].standing = std::move(responder);
}

void TApiStandin::ScriptOnce(std::string path, TStandinAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(path)].once.push_back(std::move(answer));
}

void TApiStandin::ClearScripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

// An empty PIN turns the check off.
void TApiStandin::SetMasterPin(std::string pin) {
  std::lock_guard lock(impl_->mutex);
  impl_->master_pin = std::move(pin);
}

void TApiStandin::SetRequireToken(bool require) {
  std::lock_guard lock(impl_->mutex);
  impl_->require_token = require;
}

void TApiStandin::SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->sink = std::move(sink);
}

std::vector<TRecordedCall> TApiStandin::Calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

// Compares the whole path without the query, so a prefix does not match.
std::vector<TRecordedCall> TApiStandin::CallsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<TRecordedCall> result;
  for (const auto& call : impl_->calls) {
    if (call.path == path) result.push_back(call);
  }
  return result;
}

// Only the call record is emptied; scripts and issued tokens stay.
void TApiStandin::ClearCalls() {
  std::lock_guard lock(impl_->mutex);
  impl_->calls.clear();
}

std::vector<std::string> TApiStandin::IssuedTokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}

}  // namespace brulon
