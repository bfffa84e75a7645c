#pragma once
// libxml2 for the XML forms of keys and the cancellation request: the
// parser's one-time set-up (its first initialisation is not safe against a
// second thread doing the same) and the document handle. Included by the
// .cpp files of this folder only.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace brulon {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

inline void InitXmlParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Outside XML (a CFDI, a key's XML form), parsed without network access and
// without any document type declaration: the entities a DTD declares would
// be expanded wherever a value is read (Rfc="&x;"). Null, with `dtd` set,
// when the text carries one; null when it is not well-formed.
inline XmlDoc ReadOutsideXml(std::string_view xml, bool* dtd = nullptr) {
  InitXmlParserOnce();
  if (dtd != nullptr) *dtd = false;
  XmlDoc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) {
    if (dtd != nullptr) *dtd = true;
    doc.reset();
  }
  return doc;
}

}  // namespace brulon
