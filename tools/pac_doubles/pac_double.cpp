/*
 * Serves scripted HTTP or HTTPS answers on a loopback port and records the calls it receives.
 * Start binds the port and runs the server on its own thread; GET and POST requests go to Handle,
 * which picks an answer under the mutex, runs a responder outside it and then waits out any delay.
 * The scripting methods fill the per-path queues and responders that Handle reads, under the same
 * mutex, so they can be used while the server runs. Stop wakes delayed answers before it shuts the
 * server down and joins the thread.
 */
#include "pac_doubles/pac_double.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/text_case.h"
#include "cfdi/model/raw_xml_text.h"
#include "exclusive_port.h"

namespace brulon {

// Of a repeated header the first one counts. A missing header and one with an empty value give the
// same result.
std::string TPacDoubleCall::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameText(key, name)) return value;
  return {};
}

TPacDoubleAnswer TPacDoubleAnswer::Xml(std::string body, int status) {
  TPacDoubleAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

TPacDoubleAnswer TPacDoubleAnswer::Fault(std::string_view fault_string, std::string_view fault_code) {
  // Both texts are escaped because they may hold markup: RequireText's start text, for instance,
  // can be a tag and ends up in the fault string. SOAP 1.1 over HTTP sends faults with status 500.
  return Xml(SoapEnvelope11("<soap:Fault><faultcode>" + XmlEscapeText(fault_code) + "</faultcode><faultstring>" +
                            XmlEscapeText(fault_string) + "</faultstring></soap:Fault>"),
             500);
}

// The body goes in as it is, so the caller must pass well-formed XML with its values already
// escaped.
std::string SoapEnvelope11(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         std::string(body) + "</soap:Body></soap:Envelope>";
}

std::string SoapEnvelope12(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" +
         std::string(body) + "</soap:Body></soap:Envelope>";
}

namespace {

// SOAP 1.1 names the action in the SOAPAction header, SOAP 1.2 in a parameter of Content-Type.
// From `application/soap+xml; action="urn:x"; charset=utf-8` the code takes what follows
// "action=", cuts it at the next semicolon and strips the quotes, which leaves urn:x.
std::string ActionOf(const httplib::Request& request) {
  std::string action = request.get_header_value("SOAPAction");
  if (action.empty()) {
    std::string type = request.get_header_value("Content-Type");
    size_t at = type.find("action=");
    if (at != std::string::npos) {
      action = type.substr(at + 7);
      action = action.substr(0, action.find(';'));
    }
  }
  if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
  return action;
}

}  // namespace

struct TPacDouble::Impl {
  std::string name;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  // A queued `once` answer goes before the standing responder and keeps it from running.
  // `after_work` is used only together with a standing responder, since that one does the work.
  struct Script {
    std::optional<TPacResponder> standing;
    std::deque<TPacDoubleAnswer> once;
    // Status 0: the worked answer itself, only delayed (ScriptOnceLate).
    std::deque<TPacDoubleAnswer> after_work;
  };
  std::map<std::string, Script> scripts;
  std::vector<std::pair<std::string, std::string>> required_texts;
  std::vector<TPacDoubleCall> calls;
  bool record_calls = true;

  void Handle(const httplib::Request& request, httplib::Response& response) {
    TPacDoubleCall call;
    call.method = request.method;
    call.path = request.path;
    // Taken from target, because path comes without the query. The text stays undecoded.
    if (auto mark = request.target.find('?'); mark != std::string::npos) call.query = request.target.substr(mark + 1);
    call.action = ActionOf(request);
    call.content_type = request.get_header_value("Content-Type");
    for (const auto& [key, value] : request.headers) call.headers.emplace_back(key, value);
    call.body = request.body;

    std::optional<TPacDoubleAnswer> answer;
    std::optional<TPacResponder> responder;
    std::optional<TPacDoubleAnswer> replacement;
    {
      // Held only while choosing. The responder is copied out, so a Script or ClearScripts on
      // another thread cannot destroy it while it runs, and it may call this double's methods
      // without a deadlock.
      std::lock_guard lock(mutex);
      // Recorded before the checks below, so refused and unscripted calls show up too.
      if (record_calls) calls.push_back(call);
      for (const auto& [start, end] : required_texts) {
        size_t from = call.body.find(start);
        size_t to = from == std::string::npos ? from : call.body.find(end, from + start.size());
        // A missing start, a missing end and nothing between them all count as empty. With "<U>"
        // and "</U>", the body "<U></U>" gives from 0 and to 3, which equals 0 + 3, so it is
        // refused; "<U>a</U>" gives to 4 and passes. If several texts are missing, the fault names
        // the last one. A refused call uses up no queued answer.
        bool empty = to == std::string::npos || to == from + start.size();
        if (call.method == "POST" && empty) answer = TPacDoubleAnswer::Fault("The call carries no " + start, "soap:Client");
      }
      if (!answer) {
        auto found = scripts.find(call.path);
        if (found != scripts.end() && !found->second.once.empty()) {
          answer = std::move(found->second.once.front());
          found->second.once.pop_front();
        } else if (found != scripts.end() && found->second.standing) {
          responder = found->second.standing;
          if (!found->second.after_work.empty()) {
            replacement = std::move(found->second.after_work.front());
            found->second.after_work.pop_front();
          }
        }
      }
    }
    if (!answer && responder) answer = (*responder)(call);
    // Status 0 keeps the responder's answer and only delays it. Any other replacement discards
    // that answer, but what the responder did remains done, like a reply lost after the work.
    if (replacement && replacement->status == 0 && answer)
      answer->delay = replacement->delay;
    else if (replacement)
      answer = std::move(replacement);
    if (!answer) answer = TPacDoubleAnswer::Xml("no script for " + call.path, 404);
    if (answer->delay.count() > 0) {
      std::unique_lock lock(mutex);
      // Waits on the condition instead of sleeping, so Stop need not sit out a delay of several
      // seconds. When stopping, the handler returns without filling the response.
      if (stop_signal.wait_for(lock, answer->delay, [this] { return stopping; })) return;
    }
    response.status = answer->status;
    response.set_content(answer->body, answer->content_type.c_str());
  }
};

TPacDouble::TPacDouble(std::string name) : impl_(std::make_unique<Impl>()) { impl_->name = std::move(name); }

TPacDouble::~TPacDouble() { Stop(); }

void TPacDouble::Start(int port, const std::string& cert_file, const std::string& key_file) {
  // The server object stays after Stop and after a failed Start, so a second Start throws in those
  // cases as well.
  if (impl_->server) throw std::runtime_error("The " + impl_->name + " double starts once");
  impl_->tls = !cert_file.empty() && !key_file.empty();
  if (impl_->tls)
    impl_->server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  else
    impl_->server = std::make_unique<httplib::Server>();
  if (!impl_->server->is_valid()) throw std::runtime_error("The " + impl_->name + " double cannot load its TLS files");
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->Handle(request, response);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  // Must be set before binding, since httplib applies the options when it creates the socket.
  impl_->server->set_socket_options(ExclusivePortOptions);
  const std::string loopback = "127.0.0.1";
  if (port == 0) {
    impl_->port = impl_->server->bind_to_any_port(loopback);
  } else {
    impl_->port = impl_->server->bind_to_port(loopback, port) ? port : -1;
  }
  if (impl_->port <= 0) throw std::runtime_error("The " + impl_->name + " double cannot listen on 127.0.0.1");
  // Start returns only once the server runs. httplib's stop() acts on a running server, so a Stop
  // that came too early would have no effect and then hang in join.
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TPacDouble::Stop() {
  // Covers a double that never started and one already stopped, so the destructor may follow an
  // explicit Stop.
  if (!impl_->thread.joinable()) return;
  {
    // Set under the mutex, so a handler that has just tested the flag and is about to wait cannot
    // miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

int TPacDouble::Port() const { return impl_->port; }
std::string TPacDouble::Address() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
const std::string& TPacDouble::Name() const { return impl_->name; }

void TPacDouble::Script(std::string path, TPacResponder responder) {
  std::lock_guard lock(impl_->mutex);
  // Replaces only the standing responder; answers already queued for the path stay.
  impl_->scripts[std::move(path)].standing = std::move(responder);
}

void TPacDouble::Script(std::string path, TPacDoubleAnswer answer) {
  // Takes no lock here: the other overload locks the same mutex, which is not recursive.
  Script(std::move(path), [answer](const TPacDoubleCall&) { return answer; });
}

void TPacDouble::ScriptOnce(std::string path, TPacDoubleAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(path)].once.push_back(std::move(answer));
}

void TPacDouble::ScriptOnceAfterWork(std::string path, TPacDoubleAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(path)].after_work.push_back(std::move(answer));
}

void TPacDouble::ScriptOnceLate(std::string path, std::chrono::milliseconds delay) {
  TPacDoubleAnswer late;
  late.status = 0;
  late.delay = delay;
  ScriptOnceAfterWork(std::move(path), std::move(late));
}

void TPacDouble::ClearScripts() {
  std::lock_guard lock(impl_->mutex);
  // Drops queued answers along with the standing ones; required texts and recorded calls stay.
  impl_->scripts.clear();
}

void TPacDouble::RequireText(std::string start, std::string end) {
  std::lock_guard lock(impl_->mutex);
  impl_->required_texts.emplace_back(std::move(start), std::move(end));
}

std::vector<TPacDoubleCall> TPacDouble::Calls() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, which later calls do not change.
  return impl_->calls;
}

void TPacDouble::ClearCalls() {
  std::lock_guard lock(impl_->mutex);
  impl_->calls.clear();
}

void TPacDouble::RecordCalls(bool record) {
  std::lock_guard lock(impl_->mutex);
  impl_->record_calls = record;
}

}  // namespace brulon
