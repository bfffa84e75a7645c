#pragma once
// A double of one PAC's web services (or of the tax authority's status
// service) for tests and the demo run: it listens on 127.0.0.1 over HTTP or
// TLS, answers each path with a scripted answer or one computed from the
// call, and records every call (path, action, headers, body). It is a test
// double, not the PAC.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brulon {

struct TPacDoubleCall {
  std::string method;
  std::string path;    // without the query
  std::string query;   // without "?"
  std::string action;  // the SOAPAction header unquoted, or the action parameter of a SOAP 1.2 content type
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(std::string_view name) const;
};

struct TPacDoubleAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "text/xml; charset=utf-8";
  std::chrono::milliseconds delay{0};  // wait before answering (a slow PAC)

  static TPacDoubleAnswer Xml(std::string body, int status = 200);
  // A SOAP 1.1 fault with that fault string and code, status 500.
  static TPacDoubleAnswer Fault(std::string_view fault_string, std::string_view fault_code = "soap:Server");
};

using TPacResponder = std::function<TPacDoubleAnswer(const TPacDoubleCall&)>;

// A SOAP 1.1 envelope around `body` (text/xml answers of the doubles).
std::string SoapEnvelope11(std::string_view body);
std::string SoapEnvelope12(std::string_view body);

class TPacDouble {
 public:
  explicit TPacDouble(std::string name);
  ~TPacDouble();  // stops
  TPacDouble(const TPacDouble&) = delete;
  TPacDouble& operator=(const TPacDouble&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one); over TLS with that PEM
  // certificate and key when both are given. Once per object.
  void Start(int port = 0, const std::string& cert_file = "", const std::string& key_file = "");
  void Stop();
  int Port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string Address() const;
  const std::string& Name() const;

  // The answer for every later call of `path`; one-shot answers queue up
  // and are used first. An unscripted path answers 404.
  void Script(std::string path, TPacResponder responder);
  void Script(std::string path, TPacDoubleAnswer answer);
  void ScriptOnce(std::string path, TPacDoubleAnswer answer);
  // The next call of `path` is worked by its standing script (a stamp is
  // made, a cancellation taken) and then answered with `answer` instead: a
  // PAC that did the work and failed in its answer.
  void ScriptOnceAfterWork(std::string path, TPacDoubleAnswer answer);
  // The next call of `path` is worked by its standing script and its own
  // answer sent `delay` later: a PAC that answers after its client gave up.
  void ScriptOnceLate(std::string path, std::chrono::milliseconds delay);
  void ClearScripts();
  // POST calls whose body has no text between `start` and `end` (an API
  // key header, say) are refused with a SOAP fault before any script runs.
  void RequireText(std::string start, std::string end);

  std::vector<TPacDoubleCall> Calls() const;
  void ClearCalls();
  // Off: calls are answered but not recorded, so that a benchmark's double
  // frees each call on its own thread as it ends, whatever its client does
  // meanwhile.
  void RecordCalls(bool record);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brulon
