/*
 * Reads and edits a pugixml tree through handles that pair a DOM pointer with a binding class.
 * Methods turn the stored pointer back into a DOM node, act on it at once, and wrap the nodes they
 * find in new handles on the same tree. Child lists are cached in the tree by parent and
 * registration, so inserting or moving children must be followed by Forget for that parent, and
 * SetAttribute clears the whole cache when a namespace declaration changes. Getters built on
 * AttributeText and FindOrAddChild create what is missing, so a read can alter the document. Items
 * taken out of a collection move to a holder node in the same tree, which the parent and sibling
 * walks hide.
 */
#include "cfdi/xml/xml_node.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_tree.h"
#include "cfdi/xml/xml_values.h"
#include "cfdi/xml/xml_well_formed.h"

namespace brulon {

using xml_detail::DomNode;
using xml_detail::DomPointer;
using xml_detail::Found;
using xml_detail::ParentNamespace;
using xml_detail::TreeOf;
using xml_detail::TXMLTree;

namespace {

[[noreturn]] void ThrowIndex(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Counts nodes of all kinds, text and comments included, because insert positions are counted
// among child nodes and not among elements.
int ChildNodeCount(pugi::xml_node element) {
  int count = 0;
  for (pugi::xml_node n = element.first_child(); Found(n); n = n.next_sibling()) ++count;
  return count;
}

// Inserts a new element named `name` at child position `index` (-1 or the
// number of child nodes: last). The range is tested before anything changes.
pugi::xml_node InsertElement(TXMLTree& tree, pugi::xml_node parent, const char* name, int index) {
  if (parent.type() != pugi::node_element)
    throw EXMLDocError("Cannot add child element \"" + std::string(name) + "\" to a node that is no element");
  // With three child nodes, -1 and 0 to 3 pass, while -2 and 4 throw. The children are counted
  // only for a non-negative index, so a plain append does not walk them here.
  if (index < -1 || (index >= 0 && index > ChildNodeCount(parent))) ThrowIndex(index);
  pugi::xml_node before;
  if (index >= 0) {
    before = parent.first_child();
    // An index equal to the child count steps past the last sibling and leaves `before` null,
    // which selects the append below, just as -1 does.
    for (int i = 0; i < index && before; ++i) before = before.next_sibling();
  }
  pugi::xml_node created = before ? parent.insert_child_before(pugi::node_element, before)
                                  : parent.append_child(pugi::node_element);
  if (!Found(created)) throw EXMLDocError("Cannot add child element \"" + std::string(name) + "\"");
  created.set_name(name);
  // The lists cached for this parent were built without the new node. Dropping them makes the next
  // Children call rebuild them.
  tree.cache.Forget(DomPointer(parent));
  return created;
}

// The children of `parent` that `key` selects (a registration, or all child
// nodes for null), built once and kept until the parent changes.
const xml_detail::ItemCache::Nodes& Children(TXMLTree& tree, pugi::xml_node parent, const TXMLChildInfo* key,
                                             const TXMLBindingClass* owner = nullptr) {
  // The registration is part of the key, so one parent can have a separate list for each repeating
  // child plus one of all its nodes under null. The returned reference points into the cache:
  // callers must not use it after a Forget or Clear.
  if (const auto* cached = tree.cache.Find(DomPointer(parent), key)) return *cached;
  // A childless element (a list created on read, mostly) needs no entry.
  static const xml_detail::ItemCache::Nodes kNone;
  if (!Found(parent.first_child())) return kNone;
  auto& nodes = tree.cache.Store(DomPointer(parent), key);
  ParentNamespace parent_namespace(tree, parent);
  // The local name alone does not decide here. An element with the right local name whose
  // registration leads to another class is left out, so the items in this list all have the class
  // key->cls.
  if (key && key->item_tag && owner) {
    // Items under a tag of their own: the registration gives the class, the
    // item tag the local name.
    const std::string_view local = xml_detail::LocalOf(key->item_tag);
    for (pugi::xml_node n = parent.first_child(); Found(n); n = n.next_sibling())
      if (n.type() == pugi::node_element && xml_detail::LocalOf(n.name()) == local &&
          xml_detail::ClassForChild(*owner, parent_namespace, n) == key->cls)
        nodes.push_back(DomPointer(n));
    return nodes;
  }
  // For a null key the empty tag is never compared, because the test below accepts each node
  // first. That list therefore holds text and comment nodes as well as elements.
  const xml_detail::TagName tag(key ? key->tag : "");
  for (pugi::xml_node n = parent.first_child(); Found(n); n = n.next_sibling())
    if (!key || xml_detail::ChildMatches(parent_namespace, n, tag)) nodes.push_back(DomPointer(n));
  return nodes;
}

// AttributeText gives an empty string for a missing attribute and for an empty one, so both are
// reported as (null). An unreadable "abc" in attribute "Total" is quoted instead, followed by the
// attribute, the element's qualified name and the target type.
[[noreturn]] void ThrowConvert(pugi::xml_node element, const char* name, const std::string& text,
                               const char* type) {
  throw EConvertError("Could not convert " + (text.empty() ? std::string("(null)") : "\"" + text + "\"") +
                      " of attribute \"" + name + "\" of \"" + element.name() + "\" into type (" + type +
                      ")");
}

}  // namespace

// ---- TXMLNode ----------------------------------------------------------------

void TXMLNode::ThrowNullNode() { throw EXMLDocError("Invalid use of a null XML node"); }

void TXMLNode::ThrowNotSupported(const TXMLBindingClass& cls) const {
  // CheckClass comes here for a null node as well as for a wrong class, so node_ is tested before
  // its name is read.
  std::string what = node_ ? "element \"" + std::string(DomNode(node_).name()) + "\"" : "a null node";
  throw EIntfCastError("Interface not supported: " + what + " is no " + cls.name);
}

TXMLNodeType TXMLNode::NodeType() const {
  switch (DomNode(Element()).type()) {
    case pugi::node_element:
      return TXMLNodeType::Element;
    case pugi::node_pcdata:
      return TXMLNodeType::Text;
    case pugi::node_cdata:
      return TXMLNodeType::CData;
    case pugi::node_comment:
      return TXMLNodeType::Comment;
    case pugi::node_pi:
      return TXMLNodeType::ProcessingInstruction;
    case pugi::node_declaration:
      return TXMLNodeType::Declaration;
    // Document and doctype nodes end up here.
    default:
      return TXMLNodeType::Other;
  }
}

// pugixml has no name for text, CDATA and comment nodes, so these get the fixed DOM names.
// Elements and processing instructions return the name stored in the tree.
std::string TXMLNode::NodeName() const {
  pugi::xml_node n = DomNode(Element());
  switch (n.type()) {
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    default:
      return n.name();
  }
}

// LocalOf yields a view into the temporary string from NodeName. It has to be copied within this
// same expression, before that temporary is destroyed.
std::string TXMLNode::LocalName() const { return std::string(xml_detail::LocalOf(NodeName())); }

std::string TXMLNode::Prefix() const {
  pugi::xml_node n = DomNode(Element());
  return n.type() == pugi::node_element ? std::string(xml_detail::PrefixOf(n.name())) : std::string();
}

std::string TXMLNode::NamespaceURI() const {
  return std::string(xml_detail::OwnNamespace(DomNode(Element())));
}

TXMLNode TXMLNode::ParentNode() const {
  pugi::xml_node parent = DomNode(Element()).parent();
  TXMLTree* tree = TreeOf(tree_);
  // The document element has the document as its parent, which is no element, and a removed item
  // has the holder. Both answer with a null node, so a removed item looks detached although its
  // memory is still in the tree.
  if (parent.type() != pugi::node_element || parent == tree->holder) return {};
  // The parent comes back with the generic class whatever class it was bound to before, so casting
  // this handle to a binding interface throws EIntfCastError.
  return TXMLNode(tree_, DomPointer(parent), &kGenericNodeClass);
}

TXMLNodeList TXMLNode::ChildNodes() const {
  // Called only for its null check: the list's own methods use the owner's pointer without testing
  // it.
  Element();
  return TXMLNodeList(*this);
}

bool TXMLNode::HasChildNodes() const { return !DomNode(Element()).first_child().empty(); }

std::string TXMLNode::Text() const {
  pugi::xml_node n = DomNode(Element());
  if (n.type() != pugi::node_element) return n.value();
  std::string text;
  // Text and CDATA pieces are joined in document order and comments are skipped, so x, a comment
  // and a CDATA section y give "xy". A child element anywhere among them throws, even after some
  // text has been collected. An element without children gives an empty string.
  for (pugi::xml_node c = n.first_child(); Found(c); c = c.next_sibling()) {
    if (c.type() == pugi::node_element)
      throw EXMLDocError("Element \"" + std::string(n.name()) + "\" does not contain a single text node");
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

std::string TXMLNode::XML() const { return xml_detail::NodeXml(DomNode(Element())); }

TXMLNode TXMLNode::AddChild(std::string_view tag, int index) const { return AddChildOfClass(tag, index, nullptr); }

TXMLNode TXMLNode::AddChildOfClass(std::string_view tag, int index, const TXMLBindingClass* cls) const {
  pugi::xml_node parent = DomNode(Element());
  const bool prefixed = xml_detail::ColonIn(tag) != std::string_view::npos;
  std::string_view prefix;
  // Under a parent named cfdi:Comprobante the tag Emisor becomes cfdi:Emisor, while a tag that
  // already has a colon is used as given.
  if (!prefixed && parent.type() == pugi::node_element) prefix = xml_detail::PrefixOf(parent.name());
  // Most names are short: composed on the stack, a created-on-read child costs no allocation of its own.
  char short_name[64];
  std::string long_name;
  const char* name = short_name;
  // Prefix cfdi and tag Emisor make 4 + 1 + 6 = 11 characters. The colon is counted only when
  // there is a prefix.
  const size_t length = prefix.size() + (prefix.empty() ? 0 : 1) + tag.size();
  // The strict comparison keeps one byte for the terminator: 63 characters still fit in the array,
  // 64 go to the string.
  if (length < sizeof short_name) {
    char* at = std::copy(prefix.begin(), prefix.end(), short_name);
    if (!prefix.empty()) *at++ = ':';
    *std::copy(tag.begin(), tag.end(), at) = '\0';
  } else {
    long_name.append(prefix).append(prefix.empty() ? "" : ":").append(tag);
    name = long_name.c_str();
  }
  TXMLTree& tree = *TreeOf(tree_);
  pugi::xml_node created = InsertElement(tree, parent, name, index);
  // A known class is taken as it is, which skips the search through this node's registrations.
  if (cls) return TXMLNode(tree_, DomPointer(created), cls);
  ParentNamespace parent_namespace(tree, parent);
  // An unprefixed tag made the element in the parent's namespace: it matches the tag.
  const xml_detail::TagName bare(tag, false);
  return TXMLNode(tree_, DomPointer(created),
                  xml_detail::ClassForChild(*class_, parent_namespace, created, prefixed ? nullptr : &bare));
}

void TXMLNode::DeclareNamespace(std::string_view prefix, std::string_view uri) const {
  // Going through SetAttribute overwrites an existing declaration of the same prefix and also
  // drops the cached lists, whose matches may depend on it.
  SetAttribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix), uri);
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value) const {
  pugi::xml_node element = DomNode(Element());
  if (element.type() != pugi::node_element) throw EXMLDocError("Attributes belong to elements only");
  // pugixml looks names up by C string, and a string_view need not end in a null character, so a
  // terminated copy is made.
  const std::string key(name);
  pugi::xml_attribute attribute = element.attribute(key.c_str());
  if (!attribute) {
    attribute = element.append_attribute(key.c_str());
    // The tree is told only of an attribute that was just appended. Giving an existing attribute a
    // new value does not pass through here.
    TreeOf(tree_)->NoteAttribute(element, key.c_str());
  }
  attribute.set_value(value.data(), value.size());
  // A declaration changes which elements match: forget every list.
  if (xml_detail::IsNamespaceDeclaration(name)) TreeOf(tree_)->cache.Clear();
}

void TXMLNode::SetAttribute(std::string_view name, std::nullopt_t) const {
  pugi::xml_node element = DomNode(Element());
  // Removing an attribute that is not there changes nothing and raises no error.
  element.remove_attribute(std::string(name).c_str());
  if (xml_detail::IsNamespaceDeclaration(name)) TreeOf(tree_)->cache.Clear();
}

std::optional<std::string> TXMLNode::GetAttribute(std::string_view name) const {
  // This lookup follows FindAttribute's matching, whereas SetAttribute compares the exact name. An
  // attribute that is present but empty gives an empty string, and only a missing one gives
  // nullopt.
  pugi::xml_attribute attribute =
      xml_detail::FindAttribute(*TreeOf(tree_), DomNode(Element()), std::string(name).c_str());
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

int TXMLNode::AttributeCount() const {
  int count = 0;
  // Namespace declarations are ordinary attributes to pugixml, so they are counted, as are empty
  // attributes that an earlier read created.
  for (pugi::xml_attribute a = DomNode(Element()).first_attribute(); Found(a); a = a.next_attribute())
    ++count;
  return count;
}

namespace {
pugi::xml_attribute AttributeAt(pugi::xml_node element, int index) {
  pugi::xml_attribute a = element.first_attribute();
  for (int i = 0; i < index && a; ++i) a = a.next_attribute();
  // A negative index never enters the loop and would leave the first attribute selected, hence its
  // own test. With two attributes, index 2 walks off the end and leaves `a` null.
  if (index < 0 || !a) ThrowIndex(index);
  return a;
}
}  // namespace

std::string TXMLNode::AttributeName(int index) const {
  return AttributeAt(DomNode(Element()), index).name();
}

std::string TXMLNode::AttributeValue(int index) const {
  return AttributeAt(DomNode(Element()), index).value();
}

std::string_view TXMLNode::LocalNameView() const {
  pugi::xml_node n = DomNode(Element());
  return n.type() == pugi::node_element ? xml_detail::LocalOf(n.name()) : std::string_view();
}

std::string_view TXMLNode::NamespaceURIView() const {
  return xml_detail::OwnNamespace(*TreeOf(tree_), DomNode(Element()));
}

// Answers false for a null node, where methods that go through Element() would throw.
bool TXMLNode::IsElement() const { return node_ && DomNode(node_).type() == pugi::node_element; }

std::optional<std::string_view> TXMLNode::AttributeView(const char* name) const {
  pugi::xml_attribute attribute = xml_detail::FindAttribute(*TreeOf(tree_), DomNode(Element()), name);
  if (!attribute) return std::nullopt;
  return std::string_view(attribute.value());
}

namespace {
// Starts with `n` itself, so a node that already is an element comes straight back. Callers that
// want the following one pass its next sibling.
pugi::xml_node ElementFrom(pugi::xml_node n) {
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  return n;
}
}  // namespace

TXMLNode TXMLNode::FirstChildElement() const {
  pugi::xml_node child = ElementFrom(DomNode(Element()).first_child());
  if (!child) return {};
  return TXMLNode(tree_, DomPointer(child), &kGenericNodeClass);
}

TXMLNode TXMLNode::NextSiblingElement() const {
  pugi::xml_node next = ElementFrom(DomNode(Element()).next_sibling());
  TXMLTree* tree = TreeOf(tree_);
  // The holder keeps removed nodes and is no visible part of the document, so reaching it counts
  // as the end of the siblings.
  if (!next || next == tree->holder) return {};
  return TXMLNode(tree_, DomPointer(next), &kGenericNodeClass);
}

namespace {

pugi::xml_node NextElement(pugi::xml_node n) {
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  return n;
}

// Whether the two elements have child elements of the same names in the same order.
bool SameChildElements(pugi::xml_node a, pugi::xml_node b) {
  pugi::xml_node x = NextElement(a.first_child()), y = NextElement(b.first_child());
  for (; x && y; x = NextElement(x.next_sibling()), y = NextElement(y.next_sibling()))
    if (std::strcmp(x.name(), y.name()) != 0) return false;
  // Both walks must end together: a, b against a, b, c leaves y set and fails. Two elements
  // without child elements agree, and differences in text or comments do not matter.
  return !x && !y;
}

// Pairs each element of the tree with its twin, down from `element`, as
// far as their child elements agree.
void PairTwins(TXMLTree& tree, pugi::xml_node element, pugi::xml_node twin) {
  // The pair is recorded before the children are compared, so an element has its twin even when
  // its children have changed. Recording descendants too saves parsing their text again later.
  tree.twins[DomPointer(element)] = DomPointer(twin);
  if (!SameChildElements(element, twin)) return;
  // Pairing by position is sound only because the check above found the same names in the same
  // order.
  for (pugi::xml_node x = NextElement(element.first_child()), y = NextElement(twin.first_child()); x && y;
       x = NextElement(x.next_sibling()), y = NextElement(y.next_sibling()))
    PairTwins(tree, x, y);
}

// The twin of an element parsed from the tree's text: its own text (from
// its start tag to its end) parsed again with whitespace-only text kept.
// Null where the element was not parsed from that text.
pugi::xml_node TwinOf(TXMLTree& tree, pugi::xml_node element) {
  if (auto found = tree.twins.find(DomPointer(element)); found != tree.twins.end())
    return DomNode(found->second);
  // For an element pugixml reports the offset of its name, not of the "<" before it, and a
  // negative number when it has none. In <a><b/></a> the element b gives 4, so its text starts at
  // 3.
  const ptrdiff_t named = element.offset_debug();
  const std::string_view source = tree.source, name = element.name();
  // The first test also keeps source[named - 1] in range, and the second keeps the name within the
  // text. Comparing the "<" and the name turns away elements whose offset does not lead to their
  // own start tag.
  if (named < 1 || static_cast<size_t>(named) + name.size() > source.size() || source[named - 1] != '<' ||
      source.substr(static_cast<size_t>(named), name.size()) != name)
    return {};
  const size_t start = static_cast<size_t>(named) - 1;
  const size_t end = xml_detail::ElementTextEnd(source, start);
  if (end == std::string_view::npos) return {};
  auto fragment = std::make_unique<pugi::xml_document>();
  // load_buffer parses a copy, so the tree's source text stays unchanged. Prefixes declared on an
  // ancestor outside the fragment are no obstacle, since pugixml does not resolve namespaces.
  if (!fragment->load_buffer(source.data() + start, end - start, pugi::parse_full | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8))
    return {};
  pugi::xml_node twin = NextElement(fragment->first_child());
  if (!twin || std::strcmp(twin.name(), element.name()) != 0) return {};
  // The tree must own the fragment: the twins map and the text views handed out by
  // ChildrenWithBlankText point into it. Moving the unique_ptr does not move the document, so
  // `twin` stays valid.
  tree.fragments.push_back(std::move(fragment));
  PairTwins(tree, element, twin);
  return twin;
}

}  // namespace

std::vector<TXMLChildPiece> TXMLNode::ChildrenWithBlankText() const {
  pugi::xml_node element = DomNode(Element());
  TXMLTree& tree = *TreeOf(tree_);
  std::vector<TXMLChildPiece> pieces;
  // Comments and processing instructions give no piece. Text is passed as a view of the DOM's own
  // string, without a copy.
  auto piece_of = [&](pugi::xml_node n) {
    if (n.type() == pugi::node_element)
      pieces.push_back({TXMLNode(tree_, DomPointer(n), &kGenericNodeClass), {}});
    else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
      pieces.push_back({TXMLNode(), n.value()});
  };
  pugi::xml_node twin;
  if (element.type() == pugi::node_element && !tree.source.empty()) twin = TwinOf(tree, element);
  // A twin whose child elements are no longer the element's (the tree
  // changed since) says nothing of its text.
  if (!twin || !SameChildElements(element, twin)) {
    // Without a usable twin the pieces come from this tree alone, so text that was dropped as
    // white space while parsing is absent from them.
    for (pugi::xml_node n = element.first_child(); Found(n); n = n.next_sibling()) piece_of(n);
    return pieces;
  }
  // Text from the twin, elements from this tree, in the twin's order.
  pugi::xml_node own = NextElement(element.first_child());
  // For <p> <b/> x</p> the twin has a blank, b and " x", so the result is the blank, this tree's b
  // and " x". Each element of the twin uses up one of `own`, which cannot run out because the
  // child elements were just found to agree.
  for (pugi::xml_node n = twin.first_child(); Found(n); n = n.next_sibling()) {
    if (n.type() != pugi::node_element) {
      piece_of(n);
      continue;
    }
    // The handle is made for this tree's element and not for the twin, so edits through it reach
    // the document.
    piece_of(own);
    own = NextElement(own.next_sibling());
  }
  return pieces;
}

std::string TXMLNode::AttributeText(std::string_view name) const {
  return AttributeText(std::string(name).c_str());
}

std::string TXMLNode::AttributeText(const char* name) const {
  pugi::xml_node element = DomNode(Element());
  TXMLTree& tree = *TreeOf(tree_);
  const pugi::xml_attribute found = xml_detail::FindAttribute(tree, element, node_, name);
  // An existing empty attribute returns the same empty string as one created below, so callers
  // cannot tell the two apart.
  if (xml_detail::Found(found)) return found.value();
  if (element.type() != pugi::node_element) throw EXMLDocError("Attributes belong to elements only");
  // The new attribute has an empty value and will appear when the node is serialised, although the
  // caller only asked to read it.
  element.append_attribute(name);
  tree.NoteAttribute(element, name);
  if (xml_detail::IsNamespaceDeclaration(name)) tree.cache.Clear();
  return {};
}

TXMLNode TXMLNode::ChildNode(std::string_view tag) const { return FindOrAddChild(tag, nullptr); }

TXMLNode TXMLNode::ChildNode(const TXMLChildInfo* registration, std::string_view tag) const {
  Element();
  // A registration that is not one of this node's class says nothing about its children, so the
  // child's class is then looked up by tag.
  if (!class_->Registers(registration)) return FindOrAddChild(tag, nullptr);
  // Where no two registrations share a local name, a child that matches this
  // one's tag matches no other: its class is this registration's.
  const bool own_class = class_->children_distinct && !registration->read_tag;
  return FindOrAddChild(tag, own_class ? registration->cls : nullptr);
}

TXMLNode TXMLNode::FindOrAddChild(std::string_view tag, const TXMLBindingClass* cls) const {
  pugi::xml_node parent = DomNode(Element());
  ParentNamespace parent_namespace(*TreeOf(tree_), parent);
  const xml_detail::TagName name(tag);
  // The first match in document order wins, and later elements with the same tag are left
  // untouched. The walk reads the DOM directly and does not use the cached lists.
  for (pugi::xml_node n = parent.first_child(); Found(n); n = n.next_sibling())
    if (xml_detail::ChildMatches(parent_namespace, n, name))
      return TXMLNode(tree_, DomPointer(n), cls ? cls : xml_detail::ClassForChild(*class_, parent_namespace, n, &name));
  // A child created by an unprefixed tag is in this element's namespace: it matches.
  return AddChildOfClass(tag, -1, name.prefixed ? nullptr : cls);
}

TXMLNodeCollection TXMLNode::ChildList(const TXMLChildInfo* registration, std::string_view tag) const {
  Element();
  // A registration that does not fit is not trusted for a list: the lookup by tag either finds a
  // repeating one on this class or throws.
  if (!registration || !registration->repeated || !class_->Registers(registration)) return ChildList(tag);
  return TXMLNodeCollection(*this, registration);
}

TXMLNodeCollection TXMLNode::ChildList(std::string_view tag) const {
  Element();
  const TXMLChildInfo* registration = nullptr;
  for (size_t i = 0; i < class_->child_count; ++i)
    if (class_->children[i].repeated && xml_detail::SameName(tag, class_->children[i].tag)) {
      registration = &class_->children[i];
      break;
    }
  if (!registration)
    throw EXMLDocError("No repeating child \"" + std::string(tag) + "\" is registered on " +
                       (*class_->name ? class_->name : "a generic node"));
  // The collection is a view over this same element. No wrapper element is added, and the items
  // stay among its other children.
  return TXMLNodeCollection(*this, registration);
}

int32_t TXMLNode::ReadInteger(const char* name, unsigned flags) const {
  std::string text = AttributeText(name);
  // With the flag set, a missing or empty attribute reads 0 before any conversion is tried.
  // Without it, the empty text goes to XmlToInteger like any other.
  if (text.empty() && (flags & kXmlNullReadsZero)) return 0;
  if (auto number = XmlToInteger(text)) return *number;
  // node_ cannot be null here, because AttributeText has already passed it through Element().
  ThrowConvert(DomNode(node_), name, text, "Integer");
}

int16_t TXMLNode::ReadShortInteger(const char* name, unsigned flags) const {
  std::string text = AttributeText(name);
  if (text.empty() && (flags & kXmlNullReadsZero)) return 0;
  if (auto number = XmlToShortInteger(text)) return *number;
  ThrowConvert(DomNode(node_), name, text, "SmallInt");
}

std::string TXMLNode::ReadTextValue(const char* name) const {
  std::string text = AttributeText(name);
  // A missing attribute has been created empty by the time this throws, so a failed read still
  // leaves it on the element.
  if (text.empty()) ThrowConvert(DomNode(node_), name, text, "String");
  return text;
}

int32_t TXMLNode::ReadIntegerOrZero(const char* name) const {
  return XmlToIntegerOrZero(AttributeText(name));
}

double TXMLNode::ReadDecimalOrZero(const char* name) const {
  // Text that XmlToDecimal does not accept becomes 0.0 instead of an error. A missing attribute is
  // still created by the read.
  return XmlToDecimal(AttributeText(name)).value_or(0.0);
}

double TXMLNode::ReadDecimal(const char* name, unsigned) const {
  std::string text = AttributeText(name);
  if (auto number = XmlToDecimal(text)) return *number;
  ThrowConvert(DomNode(node_), name, text, "Double");
}

void TXMLNode::WriteText(const char* name, std::string_view value, unsigned flags) const {
  // A class without a module has no module flags, so its setters write empty text.
  const unsigned module_flags = class_->module ? class_->module->flags : 0;
  // The module-wide flag makes empty text a no-op that keeps the old value. kXmlWritesEmpty on a
  // single setter overrides it.
  if (value.empty() && (module_flags & kXmlTextSettersIgnoreEmpty) && !(flags & kXmlWritesEmpty)) return;
  if (flags & kXmlAmount) {
    // An empty amount is never written, not even with kXmlWritesEmpty, because that flag only gets
    // past the test above.
    if (value.empty()) return;
    SetAttribute(name, XmlAmountTwoDecimals(value));
    return;
  }
  SetAttribute(name, value);
}

void TXMLNode::WriteInteger(const char* name, int64_t value, unsigned flags) const {
  // Skipping the write does not remove the attribute: if it held 5, writing 0 under this flag
  // leaves 5.
  if (value == 0 && (flags & kXmlZeroNotWritten)) return;
  SetAttribute(name, XmlFromInteger(value));
}

void TXMLNode::WriteDecimal(const char* name, double value, unsigned) const {
  SetAttribute(name, XmlFromDecimal(value));
}

// ---- TXMLNodeList ------------------------------------------------------------

int TXMLNodeList::Count() const {
  return static_cast<int>(Children(*TreeOf(owner_.tree_), DomNode(owner_.node_), nullptr).size());
}

TXMLNode TXMLNodeList::Nodes(int index) const {
  pugi::xml_node parent = DomNode(owner_.node_);
  const auto& nodes = Children(*TreeOf(owner_.tree_), parent, nullptr);
  // The sign is tested before the cast, since a negative index cast to size_t would become a huge
  // number. The reference `nodes` stays usable because nothing in this method changes the
  // children.
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) ThrowIndex(index);
  ParentNamespace parent_namespace(*TreeOf(owner_.tree_), parent);
  pugi::xml_node child = DomNode(nodes[static_cast<size_t>(index)]);
  return TXMLNode(owner_.tree_, DomPointer(child),
                  xml_detail::ClassForChild(*owner_.class_, parent_namespace, child));
}

TXMLNode TXMLNodeList::Nodes(std::string_view name) const { return owner_.ChildNode(name); }

TXMLNode TXMLNodeList::FindNode(std::string_view name) const {
  pugi::xml_node parent = DomNode(owner_.node_);
  ParentNamespace parent_namespace(*TreeOf(owner_.tree_), parent);
  const xml_detail::TagName tag(name);
  for (pugi::xml_node n = parent.first_child(); Found(n); n = n.next_sibling())
    if (xml_detail::ChildMatches(parent_namespace, n, tag))
      return TXMLNode(owner_.tree_, DomPointer(n),
                      xml_detail::ClassForChild(*owner_.class_, parent_namespace, n));
  return {};
}

// ---- TXMLNodeCollection ------------------------------------------------------

TXMLNodeCollection::TXMLNodeCollection(TXMLNode node) : TXMLNode(std::move(node)) {
  // A collection class must register exactly one child, because that single registration is taken
  // below as the description of its items.
  if (!node_ || class_->kind != TXMLClassKind::Collection || class_->child_count != 1)
    throw EIntfCastError("Interface not supported: " +
                         (node_ ? "element \"" + std::string(DomNode(node_).name()) + "\""
                                : std::string("a null node")) +
                         " is no collection");
  items_ = &class_->children[0];
}

TXMLNodeCollection::TXMLNodeCollection(TXMLNode node, const TXMLBindingClass& cls)
    : TXMLNode(std::move(node)) {
  // Must come before children[0] is read: it ensures that class_ is exactly the collection class
  // the caller named.
  CheckClass(cls);
  items_ = &class_->children[0];
}

int TXMLNodeCollection::Count() const {
  return static_cast<int>(Children(*TreeOf(tree_), DomNode(Element()), items_, class_).size());
}

TXMLNode TXMLNodeCollection::Nodes(int index) const {
  const auto& nodes = Children(*TreeOf(tree_), DomNode(Element()), items_, class_);
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) ThrowIndex(index);
  // The list holds only children that match the registration, so its class is used directly,
  // unlike TXMLNodeList::Nodes, which finds a class for each node it returns.
  return TXMLNode(tree_, nodes[static_cast<size_t>(index)], items_->cls);
}

void TXMLNodeCollection::Delete(int index) const {
  TXMLTree& tree = *TreeOf(tree_);
  pugi::xml_node parent = DomNode(Element());
  const auto& nodes = Children(tree, parent, items_, class_);
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) ThrowIndex(index);
  // The item is moved and not destroyed, so handles to it or to its descendants keep pointing at
  // live nodes. The index was checked first, so a bad one changes nothing.
  tree.Holder().append_move(DomNode(nodes[static_cast<size_t>(index)]));
  // This drops the list that `nodes` refers to, so it has to come after the last use of that
  // reference.
  tree.cache.Forget(DomPointer(parent));
}

void TXMLNodeCollection::Clear() const {
  TXMLTree& tree = *TreeOf(tree_);
  pugi::xml_node parent = DomNode(Element());
  const auto nodes = Children(tree, parent, items_, class_);  // a copy: moving changes the cache
  pugi::xml_node holder = tree.Holder();
  // Only matching items move. Text, comments and other child elements stay in the parent.
  for (pugi::xml_node_struct* n : nodes) holder.append_move(DomNode(n));
  tree.cache.Forget(DomPointer(parent));
}

int TXMLNodeCollection::Remove(const TXMLNode& item) const {
  const auto& nodes = Children(*TreeOf(tree_), DomNode(Element()), items_, class_);
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i] == item.node_) {
      // Delete drops the cached list behind `nodes`, so the loop must end here. Items are compared
      // by node identity: an element with equal content elsewhere does not match, and a null item
      // gives -1.
      Delete(static_cast<int>(i));
      return static_cast<int>(i);
    }
  return -1;
}

TXMLNode TXMLNodeCollection::AddItem(int index) const {
  pugi::xml_node parent = DomNode(Element());
  const std::string uri(xml_detail::EffectiveNamespace(parent));
  std::string name(items_->item_tag ? items_->item_tag : items_->tag);
  bool declare = false;
  // A tag that already has a prefix, or a parent without a namespace, uses the name unchanged.
  // Otherwise Concepto becomes cfdi:Concepto when cfdi is bound to the namespace, and stays
  // Concepto when the default declaration binds it.
  if (name.find(':') == std::string::npos && !uri.empty()) {
    std::string prefix;
    if (xml_detail::FindPrefixFor(parent, uri, prefix))
      name = prefix.empty() ? name : prefix + ":" + name;
    else
      declare = true;  // nothing in scope binds the namespace: the item declares it
  }
  // The index counts all child nodes, not items. If a text node comes before the first item, index
  // 1 inserts directly before that item.
  pugi::xml_node created = InsertElement(*TreeOf(tree_), parent, name.c_str(), index);
  if (declare) {
    // The cache needs no clearing for this declaration: InsertElement has already forgotten the
    // parent's lists, and the new element has no children that could have been listed.
    created.append_attribute("xmlns").set_value(uri.c_str());
    TreeOf(tree_)->NoteAttribute(created, "xmlns");
  }
  return TXMLNode(tree_, DomPointer(created), items_->cls);
}

}  // namespace brulon
