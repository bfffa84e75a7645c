#pragma once
// Compares a binding table with the tax authority's schema: every element
// and attribute of the binding exists under the same parent (by local name,
// so prefixed registrations compare with the schema's names), every one of
// the schema is bound, collections are what the schema makes collections,
// lists bind only elements that may repeat, and with `strict` the
// attributes and children come in the schema's order and single children
// bind only elements that cannot repeat (unless listed as "path/name*").
//
// Header only: the tests that use it link pugixml themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cfdi/xml/xml_binding_class.h"

namespace brulon::test {

inline std::string_view SchemaLocal(std::string_view name) { return name.substr(name.find(':') + 1); }

struct SchemaChild {
  std::string name;
  bool repeatable;
  pugi::xml_node declaration;
};

// The parts of an XSD the bindings follow: element declarations with
// anonymous or named complex types, nested sequences and choices, attributes.
class BindingSchema {
 public:
  explicit BindingSchema(const std::string& path) {
    EXPECT_TRUE(doc_.load_file(path.c_str())) << path;
    root_ = doc_.document_element();
  }
  std::string TargetNamespace() const { return root_.attribute("targetNamespace").value(); }
  pugi::xml_node TopElement(std::string_view name) const { return Named(root_, "element", name); }

  pugi::xml_node ComplexType(pugi::xml_node element) const {
    for (pugi::xml_node c : element.children())
      if (SchemaLocal(c.name()) == "complexType") return c;
    std::string_view type = element.attribute("type").value();
    return type.empty() ? pugi::xml_node() : Named(root_, "complexType", SchemaLocal(type));
  }

  std::vector<std::string> Attributes(pugi::xml_node type) const {
    std::vector<std::string> names;
    for (pugi::xml_node c : type.children())
      if (SchemaLocal(c.name()) == "attribute") names.push_back(c.attribute("name").value());
    return names;
  }

  std::vector<SchemaChild> Children(pugi::xml_node type) const {
    std::vector<SchemaChild> found;
    Collect(type, false, found);
    return found;
  }

 private:
  static bool Repeats(pugi::xml_node particle) {
    std::string_view max = particle.attribute("maxOccurs").value();
    return max == "unbounded" || (!max.empty() && std::stoi(std::string(max)) > 1);
  }
  static pugi::xml_node Named(pugi::xml_node parent, std::string_view kind, std::string_view name) {
    for (pugi::xml_node c : parent.children())
      if (SchemaLocal(c.name()) == kind && c.attribute("name").value() == name) return c;
    return {};
  }
  void Collect(pugi::xml_node group, bool repeated, std::vector<SchemaChild>& found) const {
    for (pugi::xml_node c : group.children()) {
      std::string_view kind = SchemaLocal(c.name());
      if (kind == "element")
        found.push_back({c.attribute("name").value(), repeated || Repeats(c), c});
      else if (kind == "sequence" || kind == "choice" || kind == "all")
        Collect(c, repeated || Repeats(c), found);
    }
  }

  pugi::xml_document doc_;
  pugi::xml_node root_;
};

// Whether the names of `bound` that `schema` also holds come in its order.
inline bool InSchemaOrder(const std::vector<std::string>& bound, const std::vector<std::string>& schema) {
  size_t last = 0;
  for (const std::string& name : bound) {
    auto it = std::find(schema.begin(), schema.end(), name);
    if (it == schema.end()) continue;
    const size_t at = static_cast<size_t>(it - schema.begin());
    if (at < last) return false;
    last = at;
  }
  return true;
}

inline void CheckBindingClass(const BindingSchema& schema, const TXMLBindingClass& cls, pugi::xml_node declaration,
                              const std::string& path, const std::set<std::string>& not_in_schema,
                              bool strict = false) {
  pugi::xml_node type = schema.ComplexType(declaration);
  ASSERT_TRUE(type) << path << " has no complex type in the schema";
  const std::vector<std::string> attributes = schema.Attributes(type);
  const std::vector<SchemaChild> children = schema.Children(type);
  std::vector<std::string> bound_attributes;
  for (size_t i = 0; i < cls.attribute_count; ++i) {
    const std::string name = cls.attributes[i].name;
    bound_attributes.push_back(name);
    const bool in_schema = std::find(attributes.begin(), attributes.end(), name) != attributes.end();
    EXPECT_TRUE(in_schema || not_in_schema.count(path + "@" + name))
        << path << "@" << name << " is not in the schema";
  }
  for (const std::string& name : attributes)
    EXPECT_TRUE(std::find(bound_attributes.begin(), bound_attributes.end(), name) != bound_attributes.end())
        << path << "@" << name << " of the schema is not bound";
  if (strict) {
    EXPECT_TRUE(InSchemaOrder(bound_attributes, attributes)) << path << ": attribute order";
  }

  const bool one_repeating_child = children.size() == 1 && children[0].repeatable;
  if (cls.kind == TXMLClassKind::Collection) {
    ASSERT_TRUE(one_repeating_child) << path << " is bound as a collection";
    ASSERT_EQ(cls.child_count, 1u);
    EXPECT_EQ(children[0].name, SchemaLocal(cls.children[0].tag)) << path;
    if (cls.children[0].item_tag) {
      EXPECT_EQ(children[0].name, SchemaLocal(cls.children[0].item_tag)) << path << " item tag";
    }
    CheckBindingClass(schema, *cls.children[0].cls, children[0].declaration, path + "/" + children[0].name,
                      not_in_schema, strict);
    return;
  }
  EXPECT_FALSE(one_repeating_child) << path << " should be a collection";
  std::vector<std::string> bound_children;
  std::vector<std::string> schema_children;
  for (const SchemaChild& c : children) schema_children.push_back(c.name);
  for (size_t r = 0; r < cls.child_count; ++r) {
    const TXMLChildInfo& child = cls.children[r];
    const std::string name(SchemaLocal(child.tag));
    bound_children.push_back(name);
    if (child.item_tag) {
      EXPECT_EQ(name, SchemaLocal(child.item_tag)) << path << "/" << name << " item tag";
    }
    if (child.read_tag) {
      EXPECT_EQ(name, child.read_tag) << path << "/" << name << " read tag";
    }
    auto it = std::find_if(children.begin(), children.end(), [&](const SchemaChild& c) { return c.name == name; });
    if (it == children.end()) {
      ADD_FAILURE() << path << "/" << name << " is not in the schema";
      continue;
    }
    if (child.repeated) {
      EXPECT_TRUE(it->repeatable) << path << "/" << name << " is a List but cannot repeat";
    } else {
      // A Part may bind a repeatable element as a single child: listed as "path/name*".
      EXPECT_TRUE(!strict || !it->repeatable || not_in_schema.count(path + "/" + name + "*"))
          << path << "/" << name << " repeats but is bound as a single child";
    }
    CheckBindingClass(schema, *child.cls, it->declaration, path + "/" + name, not_in_schema, strict);
  }
  for (const std::string& name : schema_children)
    EXPECT_TRUE(std::find(bound_children.begin(), bound_children.end(), name) != bound_children.end())
        << path << "/" << name << " of the schema is not bound";
  if (strict) {
    EXPECT_TRUE(InSchemaOrder(bound_children, schema_children)) << path << ": child order";
  }
}

}  // namespace brulon::test
