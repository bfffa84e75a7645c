#pragma once
// The one SOAP transport of the PAC engines, over SendHttpRequest: SOAP 1.1
// (text/xml with a SOAPAction header) or 1.2 (application/soap+xml with the
// action as a parameter), the engine's hooks over the request as sent and
// the response as received, and a raise on a transport error, on a SOAP
// fault and on an answer that is no SOAP envelope. Also the endpoint rule
// every engine follows: TLS always verified; a plain http:// address only
// where the PAC serves no TLS or on the loopback, with one log warning per
// run.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace brulon {

class TPacEnvironment;

// A SOAP fault of the peer; the text is its fault string. A fault of the
// sender (code Client in SOAP 1.1, Sender in 1.2) refuses the request as
// sent; any other (Server, Receiver) is the peer's own failure, after which
// it may or may not have done what was asked.
class ESoapFault : public std::runtime_error {
 public:
  explicit ESoapFault(const std::string& text, bool refuses_the_request = false)
      : std::runtime_error(text), refuses_the_request_(refuses_the_request) {}
  bool RefusesTheRequest() const { return refuses_the_request_; }

 private:
  bool refuses_the_request_;
};
// An answer that is no SOAP envelope: a status other than 200 without a
// fault, an empty, truncated or non-XML body.
class ESoapHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSoapVersion { k11, k12 };

inline constexpr std::string_view kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";

// The largest SOAP answer a PAC call takes: a stamped document with its
// envelope fits many times over, and the answer is held a few times while
// it is parsed and captured, so the general HTTP cap would cost far more.
inline constexpr size_t kSoapAnswerMaxBytes = 32u * 1024 * 1024;
// A status query answers a few short elements.
inline constexpr size_t kSoapStatusAnswerMaxBytes = 1024 * 1024;

// One address of a PAC for one mode, with the trust anchors to verify it.
struct TPacEndpoint {
  std::string url;
  std::string ca_file;  // empty: the system's
  std::chrono::milliseconds timeout{60000};
  size_t max_answer_bytes = kSoapAnswerMaxBytes;
};

// The endpoint `address_key` (a mode key such as "ProductionAddress") of
// `section` + `path`, with the mode's CA file ("ProductionCAFile",
// "TestCAFile") and the environment's time-out. Raises EPacSetting when the
// address is missing or its scheme is not taken (see above).
// `plain_http_served`: the PAC offers this service without TLS only.
TPacEndpoint PacEndpoint(const TPacEnvironment& environment, std::string_view section, bool production,
                         std::string_view address_key, std::string_view path, bool plain_http_served = false);

struct TSoapMessage {
  TSoapVersion version = TSoapVersion::k11;
  std::string action;    // SOAPAction (1.1, sent quoted, also when empty) or the 1.2 action parameter
  std::string envelope;  // the whole envelope, UTF-8
};

class TSoapTransport {
 public:
  explicit TSoapTransport(TPacEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  // Called with the request text just before it is sent, and with the
  // response text when an answer arrived (any status).
  std::function<void(const std::string&)> BeforeExecute;
  std::function<void(const std::string&)> AfterExecute;

  const TPacEndpoint& Endpoint() const { return endpoint_; }

  // Posts the envelope and answers the response envelope. Raises THttpError
  // when no answer came, ESoapFault for a fault, ESoapHttpError for an
  // answer that is no envelope.
  std::string Call(const TSoapMessage& message) const;

 private:
  TPacEndpoint endpoint_;
};

// A plain POST of a hand-built message to the endpoint with the endpoint's
// time-out and CA file; raises THttpError only.
THttpResponse PostToEndpoint(const TPacEndpoint& endpoint, std::vector<THttpHeader> headers, std::string body);
// The same with the body lent for the call and given back after it, also
// when it raises: the caller may make its logged copy of a large message
// from the posted text itself.
THttpResponse PostLentBody(const TPacEndpoint& endpoint, std::vector<THttpHeader> headers, std::string& body);

// The fault string of a SOAP 1.1 or 1.2 fault in `envelope`; "" when the
// text holds none.
std::string SoapFaultText(std::string_view envelope);

// The text of the element reached from the envelope's Body through `path`,
// each a child (by local name) of the one before; nullopt when the envelope
// is no XML or the element is missing. Read from the parsed document, so a
// comment or a CDATA text that looks like the element never answers.
std::optional<std::string> SoapBodyText(std::string_view envelope, std::initializer_list<std::string_view> path);
// The texts of the first elements (in document order, anywhere below the
// Body) of each local name, from one parse; "" for a name not found or an
// envelope that is no XML. For answers whose nesting varies by peer.
std::vector<std::string> SoapBodyElementTexts(std::string_view envelope, std::initializer_list<std::string_view> names);

}  // namespace brulon
