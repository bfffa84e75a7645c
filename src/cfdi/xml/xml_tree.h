#pragma once
// Private to the XML layer: the DOM tree behind a document and its handles,
// the namespace and name matching rules, and the cache of item lists.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cfdi/xml/xml_binding_class.h"
#include "cfdi/xml/xml_node.h"
#include "cfdi/xml/xml_well_formed.h"

namespace brulon::xml_detail {

// pugixml's handles wrap one pointer each, and even their constructors and
// null tests are calls into the library: on the hot paths a handle is made
// from its pointer, and tested, without one.
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*) &&
              std::is_trivially_copyable_v<pugi::xml_node>);
static_assert(sizeof(pugi::xml_attribute) == sizeof(pugi::xml_attribute_struct*) &&
              std::is_trivially_copyable_v<pugi::xml_attribute>);
inline pugi::xml_node DomNode(pugi::xml_node_struct* node) { return std::bit_cast<pugi::xml_node>(node); }
inline pugi::xml_node_struct* DomPointer(pugi::xml_node node) { return std::bit_cast<pugi::xml_node_struct*>(node); }
inline bool Found(pugi::xml_attribute attribute) {
  return std::bit_cast<pugi::xml_attribute_struct*>(attribute) != nullptr;
}
inline bool Found(pugi::xml_node node) { return DomPointer(node) != nullptr; }

// Index access to a long list of children would scan the list each time;
// the lists asked for are kept here until their parent changes. Long lists
// are evicted last, so that walking the items of a big collection while
// touching small lists inside each item stays linear.
class ItemCache {
 public:
  // A list of nodes that holds a short one in place: most lists asked for
  // (the taxes of a concept) have a few items, and a tree lives for one document.
  class Nodes {
   public:
    size_t size() const { return size_; }
    pugi::xml_node_struct* operator[](size_t i) const { return data()[i]; }
    pugi::xml_node_struct* const* begin() const { return data(); }
    pugi::xml_node_struct* const* end() const { return data() + size_; }
    void clear() {
      size_ = 0;
      spilled_.clear();
    }
    void push_back(pugi::xml_node_struct* node) {
      if (size_ < kInPlace) {
        in_place_[size_++] = node;
        return;
      }
      if (size_ == kInPlace) spilled_.assign(in_place_.begin(), in_place_.end());
      spilled_.push_back(node);
      ++size_;
    }

   private:
    pugi::xml_node_struct* const* data() const { return size_ <= kInPlace ? in_place_.data() : spilled_.data(); }
    static constexpr size_t kInPlace = 6;
    std::array<pugi::xml_node_struct*, kInPlace> in_place_{};
    std::vector<pugi::xml_node_struct*> spilled_;
    size_t size_ = 0;
  };
  // `key` tells which children: a registration, or null for all child nodes.
  const Nodes* Find(pugi::xml_node_struct* parent, const void* key) {
    // A list is mostly asked for again right away (its Count, then its items).
    Entry& last = entries_[last_];
    if (last.parent == parent && last.key == key) {
      last.used = ++clock_;
      return &last.nodes;
    }
    return FindOther(parent, key);
  }
  Nodes& Store(pugi::xml_node_struct* parent, const void* key);
  void Forget(pugi::xml_node_struct* parent);
  void Clear();

 private:
  const Nodes* FindOther(pugi::xml_node_struct* parent, const void* key);
  struct Entry {
    pugi::xml_node_struct* parent = nullptr;
    const void* key = nullptr;
    Nodes nodes;
    uint64_t used = 0;
  };
  static constexpr size_t kLongList = 32;
  std::array<Entry, 8> entries_;
  size_t last_ = 0;
  uint64_t clock_ = 0;
};

// The elements that carry a prefixed attribute or a default-namespace
// declaration. Any other element is searched by exact attribute name alone,
// in one call into the DOM, and declares no namespace; these few (in a CFDI
// the root and the stamp) need the full matching rule. Each keeps the set of
// the local names of its prefixed attributes (LocalNameBits): a name that
// none of them has is found by exact name on these elements too.
class SpecialElements {
 public:
  static bool IsSpecialName(const char* attribute_name);
  bool Contains(pugi::xml_node_struct* element) const {
    // Read on every attribute lookup: the few elements are scanned inline.
    if (many_.empty()) {
      for (size_t i = 0; i < few_count_; ++i)
        if (few_[i] == element) return true;
      return false;
    }
    return many_.count(element) != 0;
  }
  // Notes an attribute added to `element` whose name IsSpecialName.
  void Add(pugi::xml_node_struct* element, const char* attribute_name);
  // Notes `element` with all its attributes.
  void AddWithAttributes(pugi::xml_node element);
  // Notes `element` with the local names of its prefixed attributes, as
  // the text it was parsed from has them.
  void AddWithLocalNames(pugi::xml_node_struct* element, uint64_t locals) { Entry(element) |= locals; }
  // Whether a prefixed attribute of `element` may have the local name
  // `local`: one noted so, even if removed since.
  bool MayHaveLocalName(pugi::xml_node_struct* element, std::string_view local) const;

 private:
  const uint64_t* Find(pugi::xml_node_struct* element) const;
  uint64_t& Entry(pugi::xml_node_struct* element);
  static constexpr size_t kFew = 16;
  std::array<pugi::xml_node_struct*, kFew> few_{};
  std::array<uint64_t, kFew> few_locals_{};  // beside few_
  size_t few_count_ = 0;
  std::unordered_map<pugi::xml_node_struct*, uint64_t> many_;
};

// The tag and namespace a document element is bound by, kept in place: they
// are set once a document, and are mostly short.
class RootBinding {
 public:
  void Assign(std::string_view tag, std::string_view namespace_uri);
  std::string_view Tag() const { return tag_; }
  std::string_view Namespace() const { return namespace_; }

 private:
  std::string_view tag_, namespace_;
  char in_place_[128];
  std::string spilled_;
};

struct TXMLTree : TreeCounted {
  // The text the DOM is parsed in, followed by room for `source`: one
  // allocation for both. Declared first, as it outlives the DOM.
  std::unique_ptr<char[]> text;
  pugi::xml_document doc;
  // Removed nodes move here rather than being freed, so that handles on
  // them (and on their descendants) stay valid for the tree's lifetime.
  pugi::xml_node holder;
  // The binding of the document element, as GetDocBinding recorded it.
  RootBinding root;
  const TXMLBindingClass* root_class = nullptr;
  ItemCache cache;
  SpecialElements special;
  // The UTF-8 text the tree was parsed from, where it holds whitespace-only
  // text, which the DOM drops and a few readers need: such an element is
  // parsed again from its own text with that text kept (its twin), once.
  std::string_view source;
  std::vector<std::unique_ptr<pugi::xml_document>> fragments;
  std::unordered_map<pugi::xml_node_struct*, pugi::xml_node_struct*> twins;

  // To be called for every attribute added to an element.
  void NoteAttribute(pugi::xml_node element, const char* name);
  pugi::xml_node Holder();
  pugi::xml_node DocumentElement() const;
};

inline TXMLTree* TreeOf(const TreeRef& ref) { return static_cast<TXMLTree*>(ref.get()); }

// Names. Where the colon of a name stands, without a call: names are a few bytes long.
inline size_t ColonIn(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == ':') return i;
  return std::string_view::npos;
}
inline const char* ColonIn(const char* name) {
  for (; *name != '\0'; ++name)
    if (*name == ':') return name;
  return nullptr;
}
std::string_view PrefixOf(std::string_view qualified_name);
std::string_view LocalOf(std::string_view qualified_name);
// Whether `text` equals the C string `name`, without measuring it first.
inline bool SameName(std::string_view text, const char* name) {
  for (char c : text)
    if (*name++ != c) return false;
  return *name == '\0';
}
// The qualified name equals `tag`, or else the local name does.
bool NameMatches(std::string_view qualified_name, std::string_view tag);
// A tag to match, with whether it is prefixed.
struct TagName {
  explicit TagName(std::string_view tag) : text(tag), prefixed(ColonIn(tag) != std::string_view::npos) {}
  TagName(std::string_view tag, bool has_prefix) : text(tag), prefixed(has_prefix) {}
  std::string_view text;
  bool prefixed;
};
// The same on a DOM name, in one pass and without measuring it first: this
// runs for every attribute of every lookup. `prefix` receives the name's
// prefix when it matches.
inline bool NameMatches(const char* name, const TagName& tag, std::string_view* prefix) {
  const std::string_view text = tag.text;
  size_t i = 0;
  while (i < text.size() && name[i] == text[i]) ++i;
  if (i == text.size() && name[i] == '\0') {
    if (prefix) *prefix = tag.prefixed ? PrefixOf(text) : std::string_view();
    return true;
  }
  // A local name holds no colon, and the part that matched holds none either.
  if (tag.prefixed) return false;
  const char* colon = name + i;
  while (*colon != '\0' && *colon != ':') ++colon;
  if (*colon != ':') return false;
  const char* local = colon + 1;
  for (size_t k = 0; k < text.size(); ++k)
    if (local[k] != text[k]) return false;
  if (local[text.size()] != '\0') return false;
  if (prefix) *prefix = std::string_view(name, static_cast<size_t>(colon - name));
  return true;
}
// Equal short texts, compared in place.
inline bool SameShortText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
bool SameNamespace(std::string_view a, std::string_view b);

// Namespaces. The one bound to the node's prefix (or the default one) by a
// declaration on it or an ancestor, "" when none.
std::string_view OwnNamespace(pugi::xml_node node);
// The same, reading the declarations of the elements that can hold them only.
std::string_view OwnNamespace(const TXMLTree& tree, pugi::xml_node node);
// The node's own namespace, or that of its nearest ancestor that has one.
std::string_view EffectiveNamespace(pugi::xml_node node);
bool IsNamespaceDeclaration(std::string_view attribute_name);
bool IsNamespaceDeclaration(const char* attribute_name);
// The prefix that a declaration in scope at `element` binds to `uri` ("" for
// a default-namespace declaration); false when no declaration does.
bool FindPrefixFor(pugi::xml_node element, std::string_view uri, std::string& prefix);

// The matching rule for child elements: `child` matches `tag` in the
// namespace of `parent`. `parent_namespace` caches that namespace lazily.
class ParentNamespace {
 public:
  ParentNamespace(const TXMLTree& tree, pugi::xml_node parent) : tree_(tree), parent_(parent) {}
  std::string_view Get();
  std::string_view Prefix();
  const TXMLTree& Tree() const { return tree_; }

 private:
  const TXMLTree& tree_;
  pugi::xml_node parent_;
  std::string_view namespace_;
  std::string_view prefix_;
  bool known_ = false;
  bool prefix_known_ = false;
};
inline std::string_view ParentNamespace::Prefix() {
  if (!prefix_known_) {
    const char* name = parent_.name();
    const char* colon = ColonIn(name);
    prefix_ = colon ? std::string_view(name, static_cast<size_t>(colon - name)) : std::string_view();
    prefix_known_ = true;
  }
  return prefix_;
}
bool ChildMatches(ParentNamespace& parent, pugi::xml_node child, const TagName& tag);

// The class of the first registration of `owner` that `child` matches;
// `matched` is a tag the child is known to match, so it is not tested again.
const TXMLBindingClass* ClassForChild(const TXMLBindingClass& owner, ParentNamespace& parent,
                                      pugi::xml_node child, const TagName* matched = nullptr);

// The attribute matching `name` (qualified or local name, no namespace test).
// On an element that declares namespaces: all attributes by the rule.
pugi::xml_attribute FindDeclaringElementAttribute(const TXMLTree& tree, pugi::xml_node element, const char* name);
// `node` is the element's own, where the caller has it at hand: any other
// element is searched by exact name in one call into the DOM.
inline pugi::xml_attribute FindAttribute(const TXMLTree& tree, pugi::xml_node element, pugi::xml_node_struct* node,
                                         const char* name) {
  return tree.special.Contains(node) ? FindDeclaringElementAttribute(tree, element, name) : element.attribute(name);
}
inline pugi::xml_attribute FindAttribute(const TXMLTree& tree, pugi::xml_node element, const char* name) {
  return FindAttribute(tree, element, DomPointer(element), name);
}

// Serialisation of one node without XML declaration, attributes in order.
// An element carries the namespace declarations it inherits from its
// ancestors, so that its text binds the same prefixes when parsed on its own.
std::string NodeXml(pugi::xml_node node);

}  // namespace brulon::xml_detail
