#pragma once
// Walks a bound document through its binding tables the way a reader does:
// every attribute of every class, every registered child (single children
// are created when missing), every item. Shared by the tests, the fuzz
// target and the benchmark.

#include <string>

#include "cfdi/xml/xml_node.h"

namespace brulon::test {

// Calls visit(path, node) for every node reached and returns the number of
// attribute values read. `max_nodes` bounds the walk of hostile documents.
template <class Visit>
int WalkBinding(const TXMLNode& node, const std::string& path, Visit&& visit, int& budget) {
  if (--budget < 0) return 0;
  visit(path, node);
  const TXMLBindingClass& cls = node.BindingClass();
  int values = 0;
  for (size_t i = 0; i < cls.attribute_count; ++i) {
    node.AttributeText(cls.attributes[i].name);
    ++values;
  }
  if (cls.kind == TXMLClassKind::Collection) {
    TXMLNodeCollection items(node);
    for (int i = 0; i < items.Count(); ++i)
      values += WalkBinding(items.Nodes(i), path + "/" + items.ItemTag() + "[" + std::to_string(i) + "]",
                            visit, budget);
    return values;
  }
  for (size_t r = 0; r < cls.child_count; ++r) {
    const TXMLChildInfo& child = cls.children[r];
    if (!child.repeated) {
      values += WalkBinding(node.ChildNode(child.tag), path + "/" + child.tag, visit, budget);
      continue;
    }
    TXMLNodeCollection list = node.ChildList(child.tag);
    for (int i = 0; i < list.Count(); ++i)
      values +=
          WalkBinding(list.Nodes(i), path + "/" + child.tag + "[" + std::to_string(i) + "]", visit, budget);
  }
  return values;
}

}  // namespace brulon::test
