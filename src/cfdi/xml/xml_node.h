#pragma once
// The generic XML layer under the data bindings: a document that owns a DOM
// tree, and node handles that are live views over one DOM node each, paired
// with the static descriptor of their binding class. A handle keeps the tree
// it points into alive; it holds no data of its own, so every read and write
// goes to the DOM at the moment it is made.
//
// Lookups follow one matching rule: a node matches a tag in a namespace when
// the namespace is empty or equals the node's (ignoring letter case, a node
// without a namespace of its own taking its nearest ancestor's), and the
// node's qualified name or else its local name equals the tag. Reading an
// attribute or a single child that is missing creates it.
//
// A document and its handles belong to the thread that made them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfdi/xml/xml_binding_class.h"

namespace pugi {
struct xml_node_struct;
}

namespace brulon {

namespace xml_detail {

// The reference count of a DOM tree; the tree itself lives in the .cpp.
struct TreeCounted {
  int references = 0;
};
void DestroyTree(TreeCounted* tree);

class TreeRef {
 public:
  TreeRef() = default;
  explicit TreeRef(TreeCounted* tree) : tree_(tree) { Retain(); }
  TreeRef(const TreeRef& other) : tree_(other.tree_) { Retain(); }
  TreeRef(TreeRef&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}
  TreeRef& operator=(TreeRef other) noexcept {
    std::swap(tree_, other.tree_);
    return *this;
  }
  ~TreeRef() {
    if (tree_ && --tree_->references == 0) DestroyTree(tree_);
  }
  TreeCounted* get() const { return tree_; }

 private:
  void Retain() {
    if (tree_) ++tree_->references;
  }
  TreeCounted* tree_ = nullptr;
};

}  // namespace xml_detail

enum class TXMLNodeType { Element, Text, CData, Comment, ProcessingInstruction, Declaration, Other };

class TXMLNodeList;
class TXMLNodeCollection;

class TXMLNode {
 public:
  TXMLNode() = default;  // a null node

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(const TXMLNode& a, const TXMLNode& b) { return a.node_ == b.node_; }

  // Generic node operations.
  TXMLNodeType NodeType() const;
  std::string NodeName() const;  // qualified: "cfdi:Emisor"
  std::string LocalName() const;
  std::string Prefix() const;
  // The namespace bound to the node's prefix (or the default one), "" if none.
  std::string NamespaceURI() const;
  TXMLNode ParentNode() const;
  TXMLNodeList ChildNodes() const;
  bool HasChildNodes() const;
  // Text of an attribute-free text node, or of an element that holds only
  // text; an element with element children fails.
  std::string Text() const;
  // The node serialised without an XML declaration: attributes in the order
  // they were added, empty elements in the short form ("<cfdi:Addenda/>").
  // An element's text first declares the namespaces it inherits from its
  // ancestors, so that it reads the same when parsed on its own.
  std::string XML() const;

  // Adds a child element at `index` among the child nodes (-1 or the number
  // of child nodes: last). A prefixed tag keeps its prefix and the namespace
  // bound to it; an unprefixed one takes this element's prefix and namespace.
  TXMLNode AddChild(std::string_view tag, int index = -1) const;
  // Declares `uri` for `prefix` on this element ("" declares the default namespace).
  void DeclareNamespace(std::string_view prefix, std::string_view uri) const;
  // Sets attribute `name` (exact name, no namespace) to `value`; std::nullopt removes it.
  void SetAttribute(std::string_view name, std::string_view value) const;
  void SetAttribute(std::string_view name, std::nullopt_t) const;
  // The attribute matching `name`, without creating it.
  std::optional<std::string> GetAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const { return GetAttribute(name).has_value(); }
  int AttributeCount() const;
  std::string AttributeName(int index) const;
  std::string AttributeValue(int index) const;

  // Reads for hot paths (the original strings) that neither create nor copy:
  // views into the DOM, valid while the tree keeps the node unchanged.
  // The local name of an element ("" for any other node); its namespace as NamespaceURI.
  std::string_view LocalNameView() const;
  std::string_view NamespaceURIView() const;
  bool IsElement() const;
  // The attribute matching `name` as GetAttribute finds it.
  std::optional<std::string_view> AttributeView(const char* name) const;
  // The first child element and the next sibling element, as generic nodes;
  // null when there is none.
  TXMLNode FirstChildElement() const;
  TXMLNode NextSiblingElement() const;

  // The child nodes that carry text, as the document's text has them: the
  // DOM drops text that is only white space, which this gives back for an
  // element parsed from a UTF-8 text, while its child elements are still
  // those of that text. Elements come as nodes, text as its value.
  std::vector<struct TXMLChildPiece> ChildrenWithBlankText() const;

  // Binding layer. The attribute matching `name`; created empty when missing.
  std::string AttributeText(std::string_view name) const;
  std::string AttributeText(const char* name) const;
  // The first child element matching `tag` in this element's namespace;
  // created (as by AddChild(tag, -1)) when missing. Its class is the one the
  // first matching registration of this node's class gives.
  TXMLNode ChildNode(std::string_view tag) const;
  // The List of the repeating child `tag` registered on this node's class:
  // a collection over this element whose items are its `tag` children.
  TXMLNodeCollection ChildList(std::string_view tag) const;

  const TXMLBindingClass& BindingClass() const { return *class_; }
  bool Supports(const TXMLBindingClass& cls) const { return class_ == &cls && node_ != nullptr; }

 protected:
  TXMLNode(xml_detail::TreeRef tree, pugi::xml_node_struct* node, const TXMLBindingClass* cls)
      : tree_(std::move(tree)), node_(node), class_(cls) {}

  // The cast of a node to a binding interface.
  void CheckClass(const TXMLBindingClass& cls) const {
    if (class_ != &cls || node_ == nullptr) ThrowNotSupported(cls);
  }
  [[noreturn]] void ThrowNotSupported(const TXMLBindingClass& cls) const;

  // ChildNode and ChildList as a getter reads them: `registration` is the one
  // of this node's class that `tag` names (null, or another class's: by `tag`).
  TXMLNode ChildNode(const TXMLChildInfo* registration, std::string_view tag) const;
  TXMLNodeCollection ChildList(const TXMLChildInfo* registration, std::string_view tag) const;

  int32_t ReadInteger(const char* name, unsigned flags) const;
  int16_t ReadShortInteger(const char* name, unsigned flags) const;
  double ReadDecimal(const char* name, unsigned flags) const;
  // The text of an attribute that must have a value: EConvertError when it is missing or empty.
  std::string ReadTextValue(const char* name) const;
  // Reads that never fail: what does not convert reads 0.
  int32_t ReadIntegerOrZero(const char* name) const;
  double ReadDecimalOrZero(const char* name) const;
  void WriteText(const char* name, std::string_view value, unsigned flags) const;
  void WriteInteger(const char* name, int64_t value, unsigned flags) const;
  void WriteDecimal(const char* name, double value, unsigned flags) const;

  // AddChild where the class of the child is known (null: found by the registrations).
  TXMLNode AddChildOfClass(std::string_view tag, int index, const TXMLBindingClass* cls) const;
  // ChildNode where the class of a matching child is known (null: found by the registrations).
  TXMLNode FindOrAddChild(std::string_view tag, const TXMLBindingClass* cls) const;

  // The node, or EXMLDocError when null.
  pugi::xml_node_struct* Element() const {
    if (!node_) ThrowNullNode();
    return node_;
  }
  [[noreturn]] static void ThrowNullNode();

  xml_detail::TreeRef tree_;
  pugi::xml_node_struct* node_ = nullptr;
  const TXMLBindingClass* class_ = &kGenericNodeClass;

  friend class TXMLNodeList;
  friend class TXMLNodeCollection;
  friend class TXMLDocument;
};

struct TXMLChildPiece {
  TXMLNode element;       // null for a text piece
  std::string_view text;  // valid while the node's tree lives
};

// The child nodes of an element, in document order, text nodes included.
class TXMLNodeList {
 public:
  int Count() const;
  TXMLNode Nodes(int index) const;  // EListError outside 0..Count-1
  TXMLNode operator[](int index) const { return Nodes(index); }
  // By name, created when missing (as TXMLNode::ChildNode).
  TXMLNode Nodes(std::string_view name) const;
  // By name; a null node when missing.
  TXMLNode FindNode(std::string_view name) const;

 private:
  friend class TXMLNode;
  explicit TXMLNodeList(TXMLNode owner) : owner_(std::move(owner)) {}
  TXMLNode owner_;
};

// A collection element, or the List of a repeating child over its parent's
// element: its items are the children that match the item tag.
class TXMLNodeCollection : public TXMLNode {
 public:
  TXMLNodeCollection() = default;
  // Casts a node of a collection class; EIntfCastError for any other node.
  explicit TXMLNodeCollection(TXMLNode node);

  int Count() const;
  TXMLNode Nodes(int index) const;  // the item at `index`, EListError outside 0..Count-1
  void Clear() const;
  void Delete(int index) const;
  int Remove(const TXMLNode& item) const;  // the index it had, or -1
  const char* ItemTag() const { return items_ ? items_->tag : ""; }
  const TXMLBindingClass& ItemClass() const { return items_ ? *items_->cls : kGenericNodeClass; }

 protected:
  TXMLNodeCollection(TXMLNode node, const TXMLBindingClass& cls);
  TXMLNodeCollection(TXMLNode node, const TXMLChildInfo* items) : TXMLNode(std::move(node)), items_(items) {}
  // Creates an item element at child position `index` of the element (-1 or
  // the number of child nodes: last), with the prefix that a declaration in
  // scope binds to the item namespace, or a declaration of its own.
  TXMLNode AddItem(int index) const;

  const TXMLChildInfo* items_ = nullptr;

  friend class TXMLNode;
};

// Typed Add and Insert of a collection or List of `Item`.
template <class Item>
class TXMLTypedCollection : public TXMLNodeCollection {
 public:
  TXMLTypedCollection() = default;
  Item Add() const { return Item(AddItem(-1)); }
  Item Insert(int Index) const { return Item(AddItem(Index)); }

 protected:
  TXMLTypedCollection(TXMLNode node, const TXMLBindingClass& cls)
      : TXMLNodeCollection(std::move(node), cls) {}
  explicit TXMLTypedCollection(TXMLNodeCollection list) : TXMLNodeCollection(std::move(list)) {}
  Item TypedItem(int Index) const { return Item(Nodes(Index)); }
};

// The List of a repeating child element of a plain node.
template <class Item>
class TXMLBindingList : public TXMLTypedCollection<Item> {
 public:
  TXMLBindingList() = default;
  explicit TXMLBindingList(TXMLNodeCollection list) : TXMLTypedCollection<Item>(std::move(list)) {
    if (&this->ItemClass() != &Item::kClass) this->ThrowNotSupported(Item::kClass);
  }
  Item Get_Item(int Index) const { return this->TypedItem(Index); }
};

// Limits for XML that comes from outside.
struct TXMLParseLimits {
  size_t max_bytes = 64u << 20;
  int max_depth = 256;
};

class TXMLDocument {
 public:
  TXMLDocument();  // empty: no declaration, no element
  TXMLDocument(TXMLDocument&&) noexcept = default;
  TXMLDocument& operator=(TXMLDocument&&) noexcept = default;
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Replaces the tree by the parsed text. A DTD, more than one top-level
  // element, a text beyond `limits` or malformed XML fail with
  // EDOMParseError. Handles into the former tree stay valid on that tree.
  void LoadFromXML(std::string_view text, const TXMLParseLimits& limits = {});
  // The document serialised: its top-level nodes, one a line.
  std::string SaveToXML() const;
  std::string XML() const { return SaveToXML(); }

  // The document element, bound as the last GetDocBinding said; null when none.
  TXMLNode DocumentElement() const;
  // Binds the document element to `cls` when it matches `tag` in `namespace_uri`
  // (else it stays a generic node); an empty document gets the element first,
  // with a declaration of the namespace for the tag's prefix (or as default).
  TXMLNode GetDocBinding(std::string_view tag, const TXMLBindingClass& cls, std::string_view namespace_uri);

 private:
  friend TXMLDocument NewXMLDocument(std::string_view version);
  // The document element `root` (null when none), bound as the tree says.
  static TXMLNode BoundRoot(const xml_detail::TreeRef& tree, pugi::xml_node_struct* root);
  xml_detail::TreeRef tree_;
};

// A new empty document whose XML declaration carries `version`.
TXMLDocument NewXMLDocument(std::string_view version = "1.0");

using IXMLNode = TXMLNode;
using IXMLNodeList = TXMLNodeList;
using IXMLNodeCollection = TXMLNodeCollection;
using IXMLDocument = TXMLDocument;

}  // namespace brulon
