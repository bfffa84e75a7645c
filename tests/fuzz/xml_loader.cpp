// Fuzz target: arbitrary bytes through the XML loader of the bindings, then
// the generic node operations the callers use, and the document written
// out. Only the loader's own errors may escape; what it accepted and wrote
// must load again and be written the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"

using namespace brulon;

namespace {

// Visits every element without recursion limits of its own: the loader
// bounds the depth.
void Walk(const TXMLNode& node, int& budget) {
  if (--budget < 0) return;
  node.NodeName();
  node.LocalName();
  node.NamespaceURI();
  for (int i = 0; i < node.AttributeCount(); ++i) node.GetAttribute(node.AttributeName(i));
  TXMLNodeList children = node.ChildNodes();
  for (int i = 0; i < children.Count(); ++i) {
    TXMLNode child = children[i];
    if (child.NodeType() == TXMLNodeType::Element) Walk(child, budget);
    else child.Text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TXMLDocument document;
  try {
    document.LoadFromXML(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EDOMParseError&) {
    return 0;
  }
  int budget = 20000;
  TXMLNode root = document.DocumentElement();
  if (!root.IsNull()) Walk(root, budget);
  std::string saved = document.SaveToXML();
  TXMLDocument again;
  try {
    again.LoadFromXML(saved);
  } catch (const EDOMParseError&) {
    std::abort();  // the loader wrote what it refuses
  }
  if (again.SaveToXML() != saved) std::abort();
  return 0;
}
