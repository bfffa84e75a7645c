/*
 * Parses one XML text twice, through a module's binding and with pugixml, and reports where the
 * two readings differ. The two trees share no node identity, so elements are matched by position:
 * IndexPath turns a binding node into element indices, Follow walks the same indices in the
 * pugixml tree, and Key turns them into text for the set of reached elements. CompareWithPlainWalk
 * compares the attributes while WalkBinding visits the nodes, then lists the elements from
 * AllElements that the visit did not reach.
 */
#include "plain_walk.h"

#include <cstdlib>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "cfdi/bindings/binding_walk.h"
#include "cfdi/xml/xml_errors.h"

namespace brulon::test {
namespace {

// Gives the tests the typed reads the accessors use.
class TypedReader : public TXMLNode {
 public:
  explicit TypedReader(TXMLNode node) : TXMLNode(std::move(node)) {}
  std::string Read(const TXMLAttributeInfo& a) const {
    switch (a.type) {
      case TXMLValueType::Text:
        return AttributeText(a.name);
      case TXMLValueType::TextValue:
        return ReadTextValue(a.name);
      case TXMLValueType::Integer:
        return std::to_string(ReadInteger(a.name, a.flags));
      case TXMLValueType::ShortInteger:
        return std::to_string(ReadShortInteger(a.name, a.flags));
      case TXMLValueType::IntegerOrZero:
        return std::to_string(ReadIntegerOrZero(a.name));
      case TXMLValueType::Decimal:
        return std::to_string(ReadDecimal(a.name, a.flags));
      case TXMLValueType::DecimalOrZero:
        return std::to_string(ReadDecimalOrZero(a.name));
    }
    return {};
  }
};

constexpr const char* kConversionError = "<conversion error>";

// The value the same read kind gives for `text`, computed without the binding:
// the value reads fail on a missing or empty attribute, the others never do.
std::string Expected(TXMLValueType type, const std::string& text) {
  // pugixml gives an empty string for a missing attribute as well as for an empty one, so both
  // take the same way here. Empty text gives the error marker for Integer, but 0.000000 for
  // Decimal, since strtod reads it as 0.
  const bool value_read = type == TXMLValueType::TextValue || type == TXMLValueType::Integer ||
                          type == TXMLValueType::ShortInteger;
  if (value_read && text.empty()) return kConversionError;
  switch (type) {
    case TXMLValueType::Integer:
    case TXMLValueType::ShortInteger:
    case TXMLValueType::IntegerOrZero:
      return std::to_string(std::strtol(text.c_str(), nullptr, 10));
    case TXMLValueType::Decimal:
    case TXMLValueType::DecimalOrZero:
      // Both readings go through std::to_string, which prints six decimals, so 0.16 and 0.160000
      // compare equal.
      return std::to_string(std::strtod(text.c_str(), nullptr));
    default:
      return text;
  }
}

// Element indices from the document element down to `node`.
std::vector<int> IndexPath(const TXMLNode& node) {
  std::vector<int> path;
  // Climbs from the node to the top, so each index goes in at the front of the path. An empty path
  // stands for the document element, in Follow and AllElements too.
  for (TXMLNode n = node, parent = n.ParentNode(); parent; n = parent, parent = n.ParentNode()) {
    TXMLNodeList children = parent.ChildNodes();
    int index = 0;
    for (int i = 0; i < children.Count(); ++i) {
      TXMLNode c = children[i];
      if (c == n) break;
      // Counting elements alone keeps the index the same when one parser holds whitespace text or
      // comments as nodes and the other drops them.
      if (c.NodeType() == TXMLNodeType::Element) ++index;
    }
    path.insert(path.begin(), index);
  }
  return path;
}

pugi::xml_node Follow(const pugi::xml_document& doc, const std::vector<int>& path) {
  pugi::xml_node n = doc.document_element();
  for (int index : path) {
    pugi::xml_node c = n.find_child([](pugi::xml_node x) { return x.type() == pugi::node_element; });
    // Index 0 is the first element child already found; index 2 moves on twice, skipping whatever
    // is not an element.
    for (int i = 0; i < index && c; ++i) {
      c = c.next_sibling();
      while (c && c.type() != pugi::node_element) c = c.next_sibling();
    }
    if (!c) return {};  // an element the binding created while reading
    n = c;
  }
  return n;
}

std::string Key(const std::vector<int>& path) {
  // The path 0, 2 becomes /0/2. The slash keeps 1, 12 apart from 11, 2.
  std::string key;
  for (int i : path) key += "/" + std::to_string(i);
  return key;
}

void AllElements(pugi::xml_node n, std::vector<int>& path, std::set<std::string>& out) {
  out.insert(Key(path));
  int index = 0;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element) {
      // The one path vector serves the whole recursion: the pop after each child puts it back
      // before the next sibling is numbered.
      path.push_back(index++);
      AllElements(c, path, out);
      path.pop_back();
    }
}

}  // namespace

std::string CompareWithPlainWalk(const ComplementModule& module, const std::string& xml) {
  pugi::xml_document plain;
  if (!plain.load_string(xml.c_str())) return "pugixml cannot read the text\n";
  TXMLDocument document;
  document.LoadFromXML(xml);
  std::string report;
  std::set<std::string> reached;
  int budget = 100000;
  try {
    TXMLNode root = module.bind(document);
    WalkBinding(
        root, module.root,
        [&](const std::string& where, const TXMLNode& node) {
          const std::vector<int> path = IndexPath(node);
          pugi::xml_node element = Follow(plain, path);
          if (!element) return;
          reached.insert(Key(path));
          const TXMLBindingClass& cls = node.BindingClass();
          for (size_t i = 0; i < cls.attribute_count; ++i) {
            const TXMLAttributeInfo& a = cls.attributes[i];
            const std::string text = element.attribute(a.name).value();
            std::string got;
            try {
              // A failed conversion is caught for each attribute, so it becomes a value to compare
              // with the expected marker and the walk goes on.
              got = TypedReader(node).Read(a);
            } catch (const EConvertError&) {
              got = kConversionError;
            }
            if (got != Expected(a.type, text))
              report += where + "@" + a.name + ": binding " + got + ", text \"" + text + "\"\n";
          }
        },
        budget);
  } catch (const EXMLError& e) {
    // The walk broke off, so the differences found so far are returned with the reason. The check
    // for unreached elements is left out, as it would list what the walk had no chance to visit.
    return report + "walk failed: " + e.what() + "\n";
  }
  std::set<std::string> all;
  std::vector<int> path;
  AllElements(plain.document_element(), path, all);
  for (const std::string& key : all)
    if (!reached.count(key)) report += "element " + key + " was not reached through the binding\n";
  return report;
}

}  // namespace brulon::test
