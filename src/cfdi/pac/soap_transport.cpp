/*
 * Resolves a PAC's address into a checked endpoint, posts SOAP messages to it and reads the
 * answers. A call runs through the hooks and PostToEndpoint to SendHttpRequest, and the answer is
 * parsed once to tell a fault, a non-envelope and an HTTP error apart. Elements are matched by
 * local name, so the prefixes a peer chooses do not matter. The reading functions work on the
 * answer text alone and parse it anew for each call.
 */
#include "cfdi/pac/soap_transport.h"

#include <pugixml.hpp>

#include "base/text_case.h"
#include "cfdi/pac/pac_environment.h"

namespace brulon {

namespace {

std::string_view LocalName(const char* name) {
  std::string_view text(name);
  size_t colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Gives a null node when nothing matches. A null pugixml node has no children, so calls can be
// nested without checking each step.
pugi::xml_node LocalChild(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child.name()) == local) return child;
  return {};
}

// The host part of "scheme://host[:port]/...".
std::string HostOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  // The path is cut off before the "@" is looked for, since a path or query may hold one too.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host keeps its brackets and is cut at "]": "[::1]:8080" gives "[::1]", where a cut at
  // the first colon would leave "[".
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

TPacEndpoint PacEndpoint(const TPacEnvironment& environment, std::string_view section, bool production,
                         std::string_view address_key, std::string_view path, bool plain_http_served) {
  TPacEndpoint endpoint;
  std::string address = environment.Require(section, address_key);
  while (!address.empty() && address.back() == '/') address.pop_back();
  endpoint.url = address + std::string(path);
  std::string lower = LowerCase(endpoint.url.substr(0, 8));
  if (lower.rfind("http://", 0) == 0) {
    if (!plain_http_served && !IsLoopbackHost(HostOf(endpoint.url)))
      throw EPacSetting("Error: setting [" + std::string(section) + "] " + std::string(address_key) +
                        " must be an https:// address");
    // Also reached for a loopback address. Section and key identify the warning, so each setting
    // has its own.
    environment.WarnOnce(std::string(section) + "/" + std::string(address_key),
                         "Warning: PAC " + std::string(section) + " " + std::string(address_key) +
                             " is reached without TLS: " + address);
  } else if (lower.rfind("https://", 0) != 0) {
    throw EPacSetting("Error: setting [" + std::string(section) + "] " + std::string(address_key) +
                      " is no http(s) address");
  }
  endpoint.ca_file = environment.Optional(section, ModeKey(production, "CAFile"));
  endpoint.timeout = environment.TimeOut();
  return endpoint;
}

THttpResponse PostLentBody(const TPacEndpoint& endpoint, std::vector<THttpHeader> headers, std::string& body) {
  THttpRequest request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers = std::move(headers);
  // The body is moved, not copied, to avoid holding a large message twice; both ways out below
  // move it back to the caller.
  request.body = std::move(body);
  request.connect_timeout = endpoint.timeout;
  // Both limits get the same value, so a slow connection uses up part of the total time rather
  // than adding to it.
  request.total_timeout = endpoint.timeout;
  request.verify_tls = true;
  request.ca_file = endpoint.ca_file;
  request.max_body_bytes = endpoint.max_answer_bytes;
  try {
    THttpResponse response = SendHttpRequest(request);
    body = std::move(request.body);
    return response;
  } catch (...) {
    // Without this the caller's text would be lost with the request when the send raises.
    body = std::move(request.body);
    throw;
  }
}

THttpResponse PostToEndpoint(const TPacEndpoint& endpoint, std::vector<THttpHeader> headers, std::string body) {
  return PostLentBody(endpoint, std::move(headers), body);
}

namespace {

std::string FaultText(pugi::xml_node fault) {
  // A SOAP 1.1 faultstring is returned even when empty; the fallback text below serves the 1.2
  // form and faults with neither.
  if (pugi::xml_node text = LocalChild(fault, "faultstring")) return text.text().get();
  pugi::xml_node reason = LocalChild(LocalChild(fault, "Reason"), "Text");
  std::string text = reason.text().get();
  return text.empty() ? "SOAP fault" : text;
}

// Whether the fault's code blames the request: "Client" (SOAP 1.1, also
// with a dotted subcode) or "Sender" (SOAP 1.2), with any prefix.
bool FaultRefusesTheRequest(pugi::xml_node fault) {
  // The view points into the parsed document, so it is valid while that document lives.
  std::string_view code = LocalChild(fault, "faultcode").text().get();
  if (code.empty()) code = LocalChild(LocalChild(fault, "Code"), "Value").text().get();
  // "soap:Client.Auth" becomes "Client.Auth" and counts as refused; "soap:Server" becomes "Server"
  // and does not.
  if (size_t colon = code.find(':'); colon != std::string_view::npos) code.remove_prefix(colon + 1);
  return code == "Sender" || code == "Client" || code.starts_with("Client.");
}

// Every text part of the element: a comment between two does not cut the value.
std::string ElementText(pugi::xml_node node) {
  // Takes direct text and CDATA children; text inside nested elements is not included.
  std::string text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

pugi::xml_node EnvelopeBody(const pugi::xml_document& document) {
  if (LocalName(document.document_element().name()) != "Envelope") return {};
  return LocalChild(document.document_element(), "Body");
}

}  // namespace

std::string SoapFaultText(std::string_view envelope) {
  pugi::xml_document document;
  if (!document.load_buffer(envelope.data(), envelope.size(), pugi::parse_default, pugi::encoding_utf8)) return {};
  pugi::xml_node fault = LocalChild(LocalChild(document.document_element(), "Body"), "Fault");
  return fault ? FaultText(fault) : std::string();
}

std::optional<std::string> SoapBodyText(std::string_view envelope, std::initializer_list<std::string_view> path) {
  pugi::xml_document document;
  if (!document.load_buffer(envelope.data(), envelope.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  pugi::xml_node node = EnvelopeBody(document);
  // Once a step finds nothing, the node stays null through the rest of the path.
  for (std::string_view local : path) node = LocalChild(node, local);
  if (!node) return std::nullopt;
  // An element that exists but is empty answers "", which differs from the nullopt of a missing
  // one.
  return ElementText(node);
}

std::vector<std::string> SoapBodyElementTexts(std::string_view envelope, std::initializer_list<std::string_view> names) {
  // One slot per name from the start, so texts[i] belongs to the i-th name even when earlier names
  // are not found or the parse fails.
  std::vector<std::string> texts(names.size());
  pugi::xml_document document;
  if (!document.load_buffer(envelope.data(), envelope.size(), pugi::parse_default, pugi::encoding_utf8)) return texts;
  const pugi::xml_node body = EnvelopeBody(document);
  size_t index = 0;
  for (std::string_view local : names) {
    // find_node goes depth first, a parent before its children, which gives document order.
    const pugi::xml_node found = body.find_node([&](pugi::xml_node node) {
      return node.type() == pugi::node_element && LocalName(node.name()) == local;
    });
    if (found) texts[index] = ElementText(found);
    ++index;
  }
  return texts;
}

std::string TSoapTransport::Call(const TSoapMessage& message) const {
  std::vector<THttpHeader> headers;
  if (message.version == TSoapVersion::k11) {
    headers.push_back({"Content-Type", "text/xml; charset=utf-8"});
    headers.push_back({"SOAPAction", "\"" + message.action + "\""});
  } else {
    std::string type = "application/soap+xml; charset=utf-8";
    if (!message.action.empty()) type += "; action=\"" + message.action + "\"";
    headers.push_back({"Content-Type", type});
  }
  if (BeforeExecute) BeforeExecute(message.envelope);
  THttpResponse response = PostToEndpoint(endpoint_, std::move(headers), message.envelope);
  // Runs before the answer is judged, so faults and unreadable answers are captured as well. When
  // the post raises, it is not called.
  if (AfterExecute) AfterExecute(response.body);

  pugi::xml_document document;
  pugi::xml_parse_result parsed =
      document.load_buffer(response.body.data(), response.body.size(), pugi::parse_default, pugi::encoding_utf8);
  pugi::xml_node body = parsed ? EnvelopeBody(document) : pugi::xml_node();
  // Judged before the status, as is the fault: SOAP faults usually come with HTTP 500, and
  // checking the status first would hide their text and whether the request was refused.
  if (!body) {
    throw ESoapHttpError("HTTP " + std::to_string(response.status) + " from " + endpoint_.url +
                         ": the answer is no SOAP envelope");
  }
  // The fault from the document already parsed: a large answer is not parsed twice.
  if (pugi::xml_node fault = LocalChild(body, "Fault")) throw ESoapFault(FaultText(fault), FaultRefusesTheRequest(fault));
  if (response.status != 200)
    throw ESoapHttpError("HTTP " + std::to_string(response.status) + " from " + endpoint_.url);
  return response.body;
}

}  // namespace brulon
