#pragma once
// Static descriptors of XML data binding classes: what a binding class
// registers for its element (attributes with their value types, child
// elements with their classes, the item of a collection). A binding handle
// pairs one of these with a live DOM node; the descriptors themselves are
// constant data, generated from each binding's table.

#include <cstddef>
#include <cstdint>

namespace brulon {

enum class TXMLValueType : uint8_t {
  Text,
  Integer,
  ShortInteger,
  Decimal,
  // Text that has no value when empty: a missing or empty attribute fails the read.
  TextValue,
  // Whole number that reads 0 for anything it cannot convert, never failing.
  IntegerOrZero,
  // Decimal that reads 0 for text that is no number, never failing.
  DecimalOrZero,
};

// Attribute flags for the bindings whose accessors differ from the pattern.
enum : unsigned {
  // Text setter rewrites the value as an amount with two decimals.
  kXmlAmount = 1u << 0,
  // Text setter writes empty text even where the module ignores it.
  kXmlWritesEmpty = 1u << 1,
  // Integer getter reads a missing or empty attribute as 0.
  kXmlNullReadsZero = 1u << 2,
  // Integer setter writes nothing for 0.
  kXmlZeroNotWritten = 1u << 3,
};

// Module flags.
enum : unsigned {
  // Text setters ignore empty text: the attribute keeps its value or stays missing.
  kXmlTextSettersIgnoreEmpty = 1u << 0,
};

struct TXMLBindingModule {
  const char* name;
  unsigned flags;
};

struct TXMLAttributeInfo {
  const char* name;      // as the schema spells it ("Año")
  const char* cpp_name;  // as the accessors spell it ("Anio")
  TXMLValueType type;
  unsigned flags;
};

struct TXMLBindingClass;

// One child registration: elements matching `tag` get `cls`.
struct TXMLChildInfo {
  const char* tag;
  const TXMLBindingClass* cls;
  bool repeated;  // reached through a List of the parent (or as a collection's item)
  // Where the items of a List or collection carry another tag than the
  // registration: items are then the children that get `cls` and whose local
  // name is that of `item_tag`; new items are written with `item_tag`.
  const char* item_tag = nullptr;
  // Where a single child is read by another tag than the registration.
  const char* read_tag = nullptr;
  // Whether `tag` carries a prefix, known when the table is built: lookups
  // test it for every registration they pass.
  bool tag_prefixed = HasColon(tag);

  static constexpr bool HasColon(const char* text) {
    for (; text && *text != '\0'; ++text)
      if (*text == ':') return true;
    return false;
  }
};

// Whether no two of `count` registrations share a local name: a child that
// matches one registration's tag then matches no other's.
constexpr bool LocalNamesDistinct(const TXMLChildInfo* children, size_t count) {
  auto local = [](const char* tag) {
    for (const char* at = tag; *at != '\0'; ++at)
      if (*at == ':') return at + 1;
    return tag;
  };
  for (size_t i = 0; i < count; ++i)
    for (size_t k = i + 1; k < count; ++k) {
      const char* a = local(children[i].tag);
      const char* b = local(children[k].tag);
      while (*a != '\0' && *a == *b) ++a, ++b;
      if (*a == *b) return false;
    }
  return true;
}

enum class TXMLClassKind : uint8_t { Node, Collection };

struct TXMLBindingClass {
  const char* name;  // "TXMLComprobante_Emisor"; "" for the generic node
  const char* tag;   // the element the class is made for (informative: registrations decide)
  const TXMLBindingModule* module;
  TXMLClassKind kind;
  const TXMLAttributeInfo* attributes;
  size_t attribute_count;
  // Registrations in schema order; a collection has exactly one, its item.
  const TXMLChildInfo* children;
  size_t child_count;
  // LocalNamesDistinct of the registrations, known when the table is built.
  bool children_distinct = false;

  const TXMLChildInfo* FindChild(const char* tag) const;
  // The registration a getter reads: the single child read by `name`, the
  // repeating child registered as `tag`; null when none is.
  const TXMLChildInfo* FindSingle(const char* name) const;
  const TXMLChildInfo* FindRepeated(const char* tag) const;
  bool Registers(const TXMLChildInfo* registration) const;
};

// The class of nodes that no registration covers: casting them fails.
extern const TXMLBindingClass kGenericNodeClass;

}  // namespace brulon
