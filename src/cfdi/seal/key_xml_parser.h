#pragma once
// libxml2 for the XML forms of keys and the cancellation request: the
// parser's one-time set-up (its first initialisation is not safe against a
// second thread doing the same) and the document handle. Included by the
// .cpp files of this folder only.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace brulon {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

inline void InitXmlParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace brulon
