// Fuzz target: the XML loader held to libxml2. Whatever the loader accepts,
// libxml2 must find well-formed and namespace-well-formed: the loader may
// refuse more, never less. Documents with a document type declaration are
// left aside (the loader refuses them, libxml2 reads their DTD).

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"

using namespace brulon;

namespace {

// libxml2's messages are for the report of a finding only.
void Quiet(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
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
  // No network, no DTD loaded, no entity expanded; the loader's own limits
  // on size and depth are its own, so libxml2's are lifted.
  xmlDocPtr parsed = xmlCtxtReadMemory(context, reinterpret_cast<const char*>(data), static_cast<int>(size),
                                       nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING);
  const bool well_formed = parsed && context->wellFormed;
  bool namespaces_well_formed = context->nsWellFormed;
  // libxml2 checks a namespace name as a URI with its "&" still written
  // "&#38;" when the value holds more than one reference, and so refuses
  // "a&amp;b&amp;c", a sound URI: its own fault, not the loader's.
  if (const xmlError* error = xmlCtxtGetLastError(context);
      !namespaces_well_formed && error && error->code == XML_WAR_NS_URI && error->message &&
      std::strstr(error->message, "&#38;"))
    namespaces_well_formed = true;
  const bool doctype = parsed && parsed->intSubset;
  if (!well_formed || !namespaces_well_formed) {
    const xmlError* error = xmlCtxtGetLastError(context);
    std::fprintf(stderr, "libxml2 refuses what the loader accepted: %s", error && error->message ? error->message : "?\n");
  }
  if (parsed) xmlFreeDoc(parsed);
  xmlFreeParserCtxt(context);
  if (!doctype && (!well_formed || !namespaces_well_formed)) std::abort();
  return 0;
}
