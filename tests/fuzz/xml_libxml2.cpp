// Fuzz target: the XML loader held to libxml2. Whatever the loader accepts,
// libxml2 must find well-formed and namespace-well-formed: the loader may
// refuse more, never less. Documents with a document type declaration are
// left aside (the loader refuses them, libxml2 reads their DTD).

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"

using namespace brulon;

namespace {

// libxml2's messages are for the report of a finding only.
void Quiet(void*, const char*, ...) {}

// What breaks the namespaces rules in libxml2's judgement: its namespace
// errors, not its warnings (a relative namespace name is deprecated, not
// wrong), and not its refusal of a namespace name with two escaped
// ampersands, which it checks still written "&#38;" ("a&amp;b&amp;c" is a
// sound URI).
bool g_namespace_error = false;
std::string g_namespace_message;

void Record(void*, xmlErrorPtr error) {
  if (error == nullptr || error->domain != XML_FROM_NAMESPACE || error->level < XML_ERR_ERROR) return;
  const char* message = error->message ? error->message : "?\n";
  if (error->code == XML_WAR_NS_URI && std::strstr(message, "&#38;")) return;
  g_namespace_error = true;
  g_namespace_message = message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
  xmlSetStructuredErrorFunc(nullptr, Record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    TXMLDocument document;
    document.LoadFromXML(text);
  } catch (const EDOMParseError&) {
    return 0;
  }
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return 0;
  g_namespace_error = false;
  // No network, no DTD loaded, no entity expanded; the loader's own limits
  // on size and depth are its own, so libxml2's are lifted.
  xmlDocPtr parsed = xmlCtxtReadMemory(context, reinterpret_cast<const char*>(data), static_cast<int>(size),
                                       nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING);
  const bool well_formed = parsed && context->wellFormed;
  const bool namespaces_well_formed = !g_namespace_error;
  const bool doctype = parsed && parsed->intSubset;
  if (!well_formed || !namespaces_well_formed) {
    const xmlError* error = xmlCtxtGetLastError(context);
    std::fprintf(stderr, "libxml2 refuses what the loader accepted: %s",
                 !namespaces_well_formed ? g_namespace_message.c_str()
                 : error && error->message ? error->message : "?\n");
  }
  if (parsed) xmlFreeDoc(parsed);
  xmlFreeParserCtxt(context);
  if (!doctype && (!well_formed || !namespaces_well_formed)) std::abort();
  return 0;
}
