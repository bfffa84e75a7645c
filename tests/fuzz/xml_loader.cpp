// Fuzz target: arbitrary bytes through the XML loader of the bindings, then
// the generic node operations the callers use, and the document written
// out. Only the loader's own errors may escape; what it accepted and wrote
// must load again.

#include <cctype>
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

// True unless the XML declaration names an encoding other than UTF-8.
bool DeclaredEncodingIsUtf8(std::string_view xml) {
  if (!xml.starts_with("<?xml")) return true;
  std::string_view head = xml.substr(0, xml.find("?>"));
  size_t at = head.find("encoding");
  if (at == std::string_view::npos) return true;
  at = head.find_first_of("\"'", at);
  if (at == std::string_view::npos) return true;
  size_t end = head.find(head[at], at + 1);
  std::string name(head.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "UTF-8" || name == "UTF8";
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
  // What the loader accepted and wrote must load again; written again it
  // must be stable. (The first pass may normalise: a CR of element text is
  // written as it stands and reads back as LF, "--" in a comment is split;
  // a document declared in another encoding is written in UTF-8 under its
  // own declaration, so it is left out.)
  std::string saved = document.SaveToXML();
  std::string second, third;
  try {
    TXMLDocument again;
    again.LoadFromXML(saved);
    second = again.SaveToXML();
    TXMLDocument once_more;
    once_more.LoadFromXML(second);
    third = once_more.SaveToXML();
  } catch (const EDOMParseError&) {
    std::abort();  // the loader wrote what it refuses
  }
  if (DeclaredEncodingIsUtf8(saved) && third != second) std::abort();
  return 0;
}
