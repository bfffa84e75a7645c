#pragma once
// A stand-in of the maker's API server for tests and the demo run: it issues
// bearer tokens, answers the service contracts with scripted, computed or
// default answers (a small valid PDF for the CFDI PDF requests) and records
// every call. Loopback only; it is a test double, not the API server.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

struct TStandinAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering (slow server)

  // 200 with a JSON body.
  static TStandinAnswer Json(std::string body);
  // 200 with {"value": <value_json>}.
  static TStandinAnswer Value(std::string value_json);
  // `status` with {"error": {"code": "<status>", "message": <message>}}.
  static TStandinAnswer Error(int status, std::string_view message);
};

struct TRecordedCall {
  std::string method;         // "GET", "POST", ...
  std::string path;           // without the query
  std::string query;          // without "?"
  bool has_authorization = false;
  std::string bearer_token;   // the Authorization header without "Bearer "
  std::string content_type;
  std::string body;
  // The query's parameters (decoded) and the members of a JSON object body:
  // strings as their text, other values as JSON.
  std::map<std::string, std::string, std::less<>> parameters;
  // The entity and company that the call's token was issued for; empty when
  // the call carries no token this stand-in issued.
  std::string token_entity;
  std::string token_company;
};

// Computes the answer of one call from its request. It runs on the
// stand-in's thread before the answer goes out, so it may also do what the
// real server does besides answering (write rows, files). An exception
// becomes a 500 answer with its message.
using TStandinResponder = std::function<TStandinAnswer(const TRecordedCall& call)>;

// The PDF of the stand-in's default answer to the CFDI PDF requests: one
// page that names `id_document`.
std::string StandinPdf(std::string_view id_document);

class TApiStandin {
 public:
  TApiStandin();
  ~TApiStandin();  // stops
  TApiStandin(const TApiStandin&) = delete;
  TApiStandin& operator=(const TApiStandin&) = delete;

  // Listens on 127.0.0.1; port 0 takes a free one. Once per object; throws
  // std::runtime_error when the port cannot be bound.
  void Start(int port = 0);
  // Stops listening; slow answers in progress are cut short.
  void Stop();
  int Port() const;
  // "http://127.0.0.1:<port>", the value for APIRestServer_uriFull.
  std::string Host() const;

  // The answer for every later call of `path` ("/Services/ServicePS/DocumentApprove").
  void Script(std::string path, TStandinAnswer answer);
  // The answer of every later call of `path` computed by `responder`.
  void Script(std::string path, TStandinResponder responder);
  // An answer for the next call of `path` only; one-shot answers queue up
  // and are used before the standing one.
  void ScriptOnce(std::string path, TStandinAnswer answer);
  void ClearScripts();

  // Token requests must carry this master PIN (empty: any PIN is taken).
  void SetMasterPin(std::string pin);
  // Contracts that need an authenticated caller answer 401 unless the
  // request carries a token this stand-in issued. Off by default.
  void SetRequireToken(bool require);
  // Receives one line per call (method, path, status) and one per
  // IServiceDebug.Log call; tokens and PINs never appear in them.
  void SetLogSink(std::function<void(const std::string&)> sink);

  std::vector<TRecordedCall> Calls() const;
  // The calls of one path, in order.
  std::vector<TRecordedCall> CallsTo(std::string_view path) const;
  void ClearCalls();
  // The tokens issued so far, in order.
  std::vector<std::string> IssuedTokens() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brulon
