#pragma once
// Small helpers of the binding tests.

#include <string>

#include "cfdi/xml/xml_node.h"

namespace brulon::test {

inline TXMLDocument LoadDocument(const std::string& text) {
  TXMLDocument document;
  document.LoadFromXML(text);
  return document;
}

}  // namespace brulon::test
