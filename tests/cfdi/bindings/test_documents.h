#pragma once
// Small helpers of the binding tests.

#include <set>
#include <string>

#include "cfdi/xml/xml_node.h"

namespace brulon::test {

inline TXMLDocument LoadDocument(const std::string& text) {
  TXMLDocument document;
  document.LoadFromXML(text);
  return document;
}

// A fragment written with prefixes but without their declarations, as the
// tests write complements for short, with each such prefix declared on its
// root (to a namespace of its own): the loader refuses undeclared prefixes.
inline std::string DeclaringPrefixes(const std::string& fragment) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  std::set<std::string> prefixes;
  for (size_t colon = fragment.find(':'); colon != std::string::npos; colon = fragment.find(':', colon + 1)) {
    size_t start = colon;
    while (start > 0 && name_char(fragment[start - 1])) --start;
    if (start == colon || start == 0) continue;
    const char before = fragment[start - 1];
    if (before != '<' && before != '/' && before != ' ') continue;
    const std::string prefix = fragment.substr(start, colon - start);
    if (prefix != "xmlns" && prefix != "xml" && fragment.find("xmlns:" + prefix + "=") == std::string::npos)
      prefixes.insert(prefix);
  }
  const size_t root = fragment.find('<');
  const size_t name_end = fragment.find_first_of(" />", root);
  std::string declarations;
  for (const std::string& prefix : prefixes) declarations += " xmlns:" + prefix + "=\"urn:test:" + prefix + "\"";
  return fragment.substr(0, name_end) + declarations + fragment.substr(name_end);
}

}  // namespace brulon::test
