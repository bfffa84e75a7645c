#pragma once
// Private to the original-string builders: complements whose stylesheet is a
// plain tree of templates (attributes in a fixed order, then each kind of
// child element in turn) are described by tables of rules and written by
// one walk. Each rule is what the stylesheet's template for that element
// writes; every kind of child is visited over all its elements in document
// order before the next kind, as the stylesheet's for-each does.

#include <span>
#include <string>
#include <string_view>

#include "cfdi/strings/original_string_rules.h"

namespace brulon::original_string {

struct TFieldRule {
  const char* attribute;
  bool required;  // "|" even when absent; otherwise only when present
};

constexpr TFieldRule Req(const char* attribute) { return {attribute, true}; }
constexpr TFieldRule Opt(const char* attribute) { return {attribute, false}; }

struct TElementRule {
  std::string_view local_name;
  std::span<const TFieldRule> fields;
  std::span<const TElementRule> children;  // in the stylesheet's order
};

// Writes `element` by `rule`; its children are matched in `namespace_uri`.
void WriteByRule(TOriginalStringWriter& writer, const TXMLNode& element, std::string_view namespace_uri,
                 const TElementRule& rule);

}  // namespace brulon::original_string
