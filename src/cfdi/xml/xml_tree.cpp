/*
 * Matches the elements and attributes of a pugixml tree against binding tags, resolves namespace
 * prefixes, and keeps the side tables that make repeated lookups cheap. A child's class is found
 * by ClassForChild, which relies on ChildMatches; that compares names first and resolves
 * namespaces only when the prefixes leave the answer open. Attribute search and the tree-aware
 * prefix lookup depend on the table of special elements, so a special attribute must be noted
 * before either runs. Cached child lists last until they are evicted, forgotten or cleared.
 * NodeXml turns one node back into text that can be parsed on its own.
 */
#include "cfdi/xml/xml_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "base/text_case.h"

namespace brulon {

const TXMLChildInfo* TXMLBindingClass::FindChild(const char* tag) const {
  for (size_t i = 0; i < child_count; ++i)
    if (std::strcmp(children[i].tag, tag) == 0) return &children[i];
  return nullptr;
}

// Skips repeated registrations, and compares read_tag in place of tag where one is set, so a child
// may be found here under a name that FindChild does not know.
const TXMLChildInfo* TXMLBindingClass::FindSingle(const char* name) const {
  for (size_t i = 0; i < child_count; ++i) {
    const TXMLChildInfo& child = children[i];
    if (!child.repeated && std::strcmp(child.read_tag ? child.read_tag : child.tag, name) == 0) return &child;
  }
  return nullptr;
}

const TXMLChildInfo* TXMLBindingClass::FindRepeated(const char* tag) const {
  for (size_t i = 0; i < child_count; ++i)
    if (children[i].repeated && std::strcmp(children[i].tag, tag) == 0) return &children[i];
  return nullptr;
}

// Tests whether the pointer lies inside this class's own children array. std::less is used because
// the built-in < gives no dependable order for pointers into different arrays. A null
// registration, or a class without children, gives false.
bool TXMLBindingClass::Registers(const TXMLChildInfo* registration) const {
  const std::less<const TXMLChildInfo*> before;
  return registration && !before(registration, children) && before(registration, children + child_count);
}

// The fallback class for nodes that no registration matches. constinit has it ready before dynamic
// initialisation, so static initialisers elsewhere may refer to it.
constinit const TXMLBindingClass kGenericNodeClass{"",      "", nullptr, TXMLClassKind::Node,
                                                   nullptr, 0,  nullptr, 0};

namespace xml_detail {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Being in the special table is not enough: an element is also there for an ordinary prefixed
// attribute such as xsi:type, so its attributes still have to be read.
bool HasNamespaceDeclarations(const TXMLTree& tree, pugi::xml_node element) {
  if (!tree.special.Contains(DomPointer(element))) return false;
  for (pugi::xml_attribute a = element.first_attribute(); Found(a); a = a.next_attribute())
    if (IsNamespaceDeclaration(a.name())) return true;
  return false;
}

// The value of the declaration of `prefix` in scope at `element`, "" when none.
std::string_view ResolvePrefix(pugi::xml_node element, std::string_view prefix) {
  // These two prefixes are bound by the XML namespaces standard itself and need no declaration in
  // the document.
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  // The walk ends at the document node, which is not an element. The nearest declaration wins even
  // when its value is empty, so xmlns="" hides an outer default namespace.
  for (pugi::xml_node n = element; n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a = n.first_attribute(); Found(a); a = a.next_attribute()) {
      std::string_view name = a.name();
      // The 6 is the length of "xmlns:". For the prefix "cfdi" only a name of 10 characters can
      // match, and the size test also keeps substr(6) within the name.
      if (prefix.empty()
              ? name == "xmlns"
              : name.size() == prefix.size() + 6 && name.substr(0, 6) == "xmlns:" && name.substr(6) == prefix)
        return a.value();
    }
  }
  return {};
}

// ResolvePrefix over the elements that can declare namespaces: any other
// element's attributes hold no declaration, so they are not read.
std::string_view ResolvePrefix(const TXMLTree& tree, pugi::xml_node element, std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  for (pugi::xml_node n = element; n.type() == pugi::node_element; n = n.parent()) {
    if (!tree.special.Contains(DomPointer(n))) continue;
    for (pugi::xml_attribute a = n.first_attribute(); Found(a); a = a.next_attribute()) {
      std::string_view name = a.name();
      if (prefix.empty()
              ? name == "xmlns"
              : name.size() == prefix.size() + 6 && name.substr(0, 6) == "xmlns:" && name.substr(6) == prefix)
        return a.value();
    }
  }
  return {};
}

}  // namespace

// ---- item cache --------------------------------------------------------------

const ItemCache::Nodes* ItemCache::FindOther(pugi::xml_node_struct* parent, const void* key) {
  // A hit moves last_, so the next request for the same list is answered by the inline test in
  // Find. The returned pointer refers to the entry itself and holds its list only until that entry
  // is reused or emptied.
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.parent == parent && e.key == key) {
      e.used = ++clock_;
      last_ = i;
      return &e.nodes;
    }
  }
  return nullptr;
}

// Does not look for an entry with the same parent and key, so it is meant to follow a Find that
// returned null. The list comes back empty, for the caller to fill.
ItemCache::Nodes& ItemCache::Store(pugi::xml_node_struct* parent, const void* key) {
  Entry* victim = nullptr;
  for (Entry& e : entries_) {
    if (e.parent == nullptr) {
      victim = &e;
      break;
    }
    const bool e_long = e.nodes.size() >= kLongList;
    const bool victim_long = victim && victim->nodes.size() >= kLongList;
    // A short list is given up before a long one, and within the same kind the least recently used
    // goes. With a long list used at 1 and short ones used at 5 and 3, the short one used at 3 is
    // replaced although the long one is older.
    if (!victim || (victim_long && !e_long) || (victim_long == e_long && e.used < victim->used)) victim = &e;
  }
  last_ = static_cast<size_t>(victim - entries_.data());
  victim->parent = parent;
  victim->key = key;
  victim->nodes.clear();
  victim->used = ++clock_;
  return victim->nodes;
}

// Drops the parent's lists under every key, since one added or removed child can change both the
// list of all nodes and the lists of single registrations.
void ItemCache::Forget(pugi::xml_node_struct* parent) {
  for (Entry& e : entries_)
    if (e.parent == parent) {
      e.parent = nullptr;
      e.nodes.clear();
    }
}

void ItemCache::Clear() {
  if (clock_ == 0) return;  // nothing was ever kept
  // last_ and clock_ can stay as they are: an emptied entry has a null parent, so it matches no
  // real element, and Store takes such an entry before it compares ages.
  for (Entry& e : entries_) {
    e.parent = nullptr;
    e.nodes.clear();
  }
}

// ---- special elements --------------------------------------------------------

bool SpecialElements::IsSpecialName(const char* attribute_name) {
  // The colon test covers "xmlns:cfdi" as well as "xsi:type"; only the plain default declaration
  // needs a test of its own.
  return ColonIn(attribute_name) != nullptr ||
         (attribute_name[0] == 'x' && std::strcmp(attribute_name, "xmlns") == 0);
}

const uint64_t* SpecialElements::Find(pugi::xml_node_struct* element) const {
  // Elements are held either in the small arrays or in the map, not in both: Entry moves them all
  // at once, so a map with content means the arrays are out of use.
  if (many_.empty()) {
    for (size_t i = 0; i < few_count_; ++i)
      if (few_[i] == element) return &few_locals_[i];
    return nullptr;
  }
  auto found = many_.find(element);
  return found == many_.end() ? nullptr : &found->second;
}

uint64_t& SpecialElements::Entry(pugi::xml_node_struct* element) {
  // The cast is sound because Find points into this object's own storage, and the object is not
  // const here.
  if (const uint64_t* locals = Find(element)) return const_cast<uint64_t&>(*locals);
  if (many_.empty() && few_count_ < kFew) {
    few_[few_count_] = element;
    few_locals_[few_count_] = 0;
    return few_locals_[few_count_++];
  }
  // Reached when a 17th element arrives, or once the map is in use, when few_count_ is 0 and the
  // loop does nothing. References to few_locals_ obtained earlier no longer reach the live values
  // after the move.
  for (size_t i = 0; i < few_count_; ++i) many_.emplace(few_[i], few_locals_[i]);
  few_count_ = 0;
  return many_[element];
}

void SpecialElements::Add(pugi::xml_node_struct* element, const char* attribute_name) {
  // The entry is made before the colon is looked for, because a plain "xmlns" adds no local name
  // but must still mark the element as one that declares a namespace.
  uint64_t& locals = Entry(element);
  if (const char* colon = ColonIn(attribute_name)) locals |= LocalNameBits(colon + 1);
}

void SpecialElements::AddWithAttributes(pugi::xml_node element) {
  uint64_t& locals = Entry(DomPointer(element));
  for (pugi::xml_attribute a = element.first_attribute(); Found(a); a = a.next_attribute())
    if (const char* colon = ColonIn(a.name())) locals |= LocalNameBits(colon + 1);
}

bool SpecialElements::MayHaveLocalName(pugi::xml_node_struct* element, std::string_view local) const {
  const uint64_t* locals = Find(element);
  if (!locals) return false;
  const uint64_t bits = LocalNameBits(local);
  // All bits of the name must be present. If a name had bits 101, a set of 111 would answer true
  // and a set of 011 false. False is certain for noted names; true may come from other names that
  // share the bits, so the caller must still compare.
  return (*locals & bits) == bits;
}

// ---- tree --------------------------------------------------------------------

void RootBinding::Assign(std::string_view tag, std::string_view namespace_uri) {
  // Tag and namespace lie back to back in one buffer: a tag of 16 characters and a URI of 27 take
  // 43 of the 128 bytes, the URI from offset 16. The views point into this object, so the
  // arguments must not be views it returned earlier, and a plain member-wise copy would still
  // point at the original.
  if (tag.size() + namespace_uri.size() <= sizeof in_place_) {
    char* at = std::copy(tag.begin(), tag.end(), in_place_);
    std::copy(namespace_uri.begin(), namespace_uri.end(), at);
    tag_ = std::string_view(in_place_, tag.size());
    namespace_ = std::string_view(at, namespace_uri.size());
    return;
  }
  // Both parts are appended before a view is taken, since the append may reallocate and leave an
  // earlier view dangling.
  spilled_.assign(tag).append(namespace_uri);
  tag_ = std::string_view(spilled_).substr(0, tag.size());
  namespace_ = std::string_view(spilled_).substr(tag.size());
}

void TXMLTree::NoteAttribute(pugi::xml_node element, const char* name) {
  // An attribute left out here would be missed by local name, and a declaration left out would be
  // passed over by the tree-aware ResolvePrefix.
  if (SpecialElements::IsSpecialName(name)) special.Add(DomPointer(element), name);
}

pugi::xml_node TXMLTree::Holder() {
  // The holder is a nameless element beside the document element, made on first use;
  // DocumentElement has to step over it for that reason.
  if (!holder) holder = doc.append_child(pugi::node_element);
  return holder;
}

pugi::xml_node TXMLTree::DocumentElement() const {
  for (pugi::xml_node n = doc.first_child(); Found(n); n = n.next_sibling())
    if (n.type() == pugi::node_element && n != holder) return n;
  return {};
}

// The cast comes before the delete so that TXMLTree's own destructor runs and frees the DOM, text
// and fragments.
void DestroyTree(TreeCounted* tree) { delete static_cast<TXMLTree*>(tree); }

// ---- names and namespaces ----------------------------------------------------------

std::string_view PrefixOf(std::string_view qualified_name) {
  size_t colon = ColonIn(qualified_name);
  return colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
}

std::string_view LocalOf(std::string_view qualified_name) {
  size_t colon = ColonIn(qualified_name);
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

// The name "cfdi:Emisor" matches the tags "cfdi:Emisor" and "Emisor", but the name "Emisor" does
// not match the tag "cfdi:Emisor".
bool NameMatches(std::string_view qualified_name, std::string_view tag) {
  if (qualified_name == tag) return true;
  size_t colon = ColonIn(qualified_name);
  return colon != std::string_view::npos && qualified_name.substr(colon + 1) == tag;
}

bool SameNamespace(std::string_view a, std::string_view b) { return a == b || SameText(a, b); }

bool IsNamespaceDeclaration(std::string_view attribute_name) {
  // The first comparison succeeds only with at least five characters, and the size test comes
  // before index 5 is read. A name like "xmlnsfoo" is refused.
  return attribute_name.substr(0, 5) == "xmlns" && (attribute_name.size() == 5 || attribute_name[5] == ':');
}

bool IsNamespaceDeclaration(const char* attribute_name) {
  return std::strncmp(attribute_name, "xmlns", 5) == 0 &&
         (attribute_name[5] == '\0' || attribute_name[5] == ':');
}

std::string_view OwnNamespace(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return {};
  return ResolvePrefix(node, PrefixOf(node.name()));
}

std::string_view OwnNamespace(const TXMLTree& tree, pugi::xml_node node) {
  if (node.type() != pugi::node_element) return {};
  return ResolvePrefix(tree, node, PrefixOf(node.name()));
}

// An element whose own prefix resolves to nothing takes the namespace of its surroundings: an
// unprefixed child of cfdi:Comprobante, with no default declaration in scope, counts as being in
// the cfdi namespace.
std::string_view EffectiveNamespace(pugi::xml_node node) {
  for (pugi::xml_node n = node; n.type() == pugi::node_element; n = n.parent()) {
    std::string_view uri = OwnNamespace(n);
    if (!uri.empty()) return uri;
  }
  return {};
}

bool FindPrefixFor(pugi::xml_node element, std::string_view uri, std::string& prefix) {
  for (pugi::xml_node n = element; n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a = n.first_attribute(); Found(a); a = a.next_attribute()) {
      std::string_view name = a.name();
      if (!IsNamespaceDeclaration(name) || !SameNamespace(a.value(), uri)) continue;
      std::string_view candidate = name.size() == 5 ? std::string_view() : name.substr(6);
      // A prefix with a colon of its own ("xmlns:a:b") could not name the
      // item; a nearer declaration of the same prefix would give it another meaning.
      if (candidate.find(':') != std::string_view::npos) continue;
      // Resolved again from the starting element: if an outer element binds "a" to the wanted URI
      // and an inner one binds "a" to another, the outer declaration is found but cannot be used.
      if (ResolvePrefix(element, candidate) != std::string_view(a.value())) continue;
      prefix = candidate;
      return true;
    }
  }
  return false;
}

std::string_view ParentNamespace::Get() {
  // A flag of its own is needed because an empty namespace is a valid result. The view refers to
  // text in the DOM, so the object should not be kept across changes to the declarations.
  if (!known_) {
    namespace_ = EffectiveNamespace(parent_);
    known_ = true;
  }
  return namespace_;
}

bool ChildMatches(ParentNamespace& parent, pugi::xml_node child, const TagName& tag) {
  // The name first: most children differ by it, and any node has one ("" for text).
  const char* name = child.name();
  bool parents_prefix = false;
  // Most children are written with the parent's prefix: a name that starts
  // with it matches an unprefixed tag by the rest alone, in one pass.
  const std::string_view own = parent.Prefix();
  // For the parent prefix "cfdi" and the tag "Emisor", the name "cfdi:Emisor" gives i = 4 at the
  // colon, and the comparison goes on from offset 5. A mismatch there is final, since an
  // unprefixed tag can match a prefixed name only by its local part.
  if (!tag.prefixed && !own.empty()) {
    size_t i = 0;
    while (i < own.size() && name[i] == own[i]) ++i;
    if (i == own.size() && name[i] == ':') {
      if (!SameName(tag.text, name + i + 1)) return false;
      parents_prefix = true;
    }
  }
  if (!parents_prefix) {
    std::string_view prefix;
    if (!NameMatches(name, tag, &prefix)) return false;
    // Two empty prefixes count as equal too, so an unprefixed child of an unprefixed parent can
    // also take the short way below.
    parents_prefix = SameShortText(prefix, own);
  }
  // Tested after the name because a processing instruction has a name as well and could match a
  // tag.
  if (child.type() != pugi::node_element) return false;
  // Written with the parent's prefix and declaring nothing: same namespace.
  if (parents_prefix && !HasNamespaceDeclarations(parent.Tree(), child)) return true;
  // With no namespace known for the parent, the name alone decides.
  std::string_view wanted = parent.Get();
  return wanted.empty() || SameNamespace(EffectiveNamespace(child), wanted);
}

const TXMLBindingClass* ClassForChild(const TXMLBindingClass& owner, ParentNamespace& parent,
                                      pugi::xml_node child, const TagName* matched) {
  const char* name = nullptr;  // read once: most registrations differ by name alone
  // A child that matches an unprefixed tag has that tag as local name, which
  // an unprefixed registration matches only by being that tag.
  const bool matched_bare = matched && !matched->prefixed;
  for (size_t i = 0; i < owner.child_count; ++i) {
    const char* tag = owner.children[i].tag;
    // Registrations are tried in order, so an earlier one that also fits the child wins over the
    // one the caller matched.
    if (matched && SameName(matched->text, tag)) return owner.children[i].cls;
    // Prefixed registrations are still tried: a child "cfdi:Emisor" matched by "Emisor" may also
    // fit a registration for "cfdi:Emisor".
    if (matched_bare && !owner.children[i].tag_prefixed) continue;
    if (!name) {
      if (child.type() != pugi::node_element) return &kGenericNodeClass;
      name = child.name();
    }
    const TagName tag_name(tag, owner.children[i].tag_prefixed);
    // The bare name test comes first so that most registrations are dismissed without touching the
    // parent's prefix or namespace.
    if (NameMatches(name, tag_name, nullptr) && ChildMatches(parent, child, tag_name)) return owner.children[i].cls;
  }
  return &kGenericNodeClass;
}

pugi::xml_attribute FindDeclaringElementAttribute(const TXMLTree& tree, pugi::xml_node element, const char* name) {
  // A prefixed name matches its qualified name only; an unprefixed one also
  // the local name of a prefixed attribute, which few elements have.
  if (ColonIn(name) || !tree.special.MayHaveLocalName(DomPointer(element), name))
    return element.attribute(name);
  const TagName tag(name);
  // The first match in document order is returned, whether it matched by its whole name or by its
  // local name.
  for (pugi::xml_attribute a = element.first_attribute(); Found(a); a = a.next_attribute())
    if (NameMatches(a.name(), tag, nullptr)) return a;
  return {};
}

namespace {
struct StringWriter : pugi::xml_writer {
  std::string text;
  // pugixml hands over its output in pieces, so each call appends.
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The declarations in scope at `element` that its ancestors make and it does
// not make itself, outermost first. A declaration with an empty value binds
// nothing (xmlns="" only undeclares the default), so none is carried.
std::vector<pugi::xml_attribute> InheritedDeclarations(pugi::xml_node element) {
  // Looked up by name: a document may declare tens of thousands of prefixes,
  // and this runs for every element written on its own.
  std::unordered_set<std::string_view> declared;  // by the element or a nearer ancestor
  for (pugi::xml_attribute a = element.first_attribute(); Found(a); a = a.next_attribute())
    if (IsNamespaceDeclaration(a.name())) declared.insert(a.name());
  std::vector<std::vector<pugi::xml_attribute>> by_ancestor;  // nearest first
  for (pugi::xml_node n = element.parent(); n.type() == pugi::node_element; n = n.parent()) {
    std::vector<pugi::xml_attribute>& own = by_ancestor.emplace_back();
    for (pugi::xml_attribute a = n.first_attribute(); Found(a); a = a.next_attribute()) {
      // The name is recorded even if its value is empty. With xmlns="" on the parent and a default
      // namespace on the grandparent, the parent's entry blocks the outer one and no default is
      // carried.
      if (!IsNamespaceDeclaration(a.name()) || !declared.insert(a.name()).second) continue;
      if (*a.value() != '\0') own.push_back(a);
    }
  }
  std::vector<pugi::xml_attribute> inherited;
  for (auto group = by_ancestor.rbegin(); group != by_ancestor.rend(); ++group)
    inherited.insert(inherited.end(), group->begin(), group->end());
  return inherited;
}

}  // namespace

std::string NodeXml(pugi::xml_node node) {
  StringWriter writer;
  const std::vector<pugi::xml_attribute> inherited =
      node.type() == pugi::node_element ? InheritedDeclarations(node) : std::vector<pugi::xml_attribute>();
  if (inherited.empty()) {
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    // The text is a member of a local object, which a plain return would copy; the move avoids
    // that.
    return std::move(writer.text);
  }
  // A copy carries them ahead of its own attributes; the tree is left as it is.
  pugi::xml_document scratch;
  pugi::xml_node copy = scratch.append_copy(node);
  // Taken before anything is inserted, so that each declaration goes in front of the same
  // attribute and the order is kept: a and b inherited, c its own, gives a, b, c. Without
  // attributes of its own the handle stays null and the declarations are appended in turn.
  const pugi::xml_attribute first = copy.first_attribute();
  for (const pugi::xml_attribute& a : inherited)
    (first ? copy.insert_attribute_before(a.name(), first) : copy.append_attribute(a.name())).set_value(a.value());
  copy.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.text);
}

}  // namespace xml_detail
}  // namespace brulon
