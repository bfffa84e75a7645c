#include <algorithm>
#include <string>
#include <vector>

#include "base/text_case.h"
#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_node.h"
#include "cfdi/xml/xml_tree.h"
#include "cfdi/xml/xml_well_formed.h"

namespace brulon {

using xml_detail::Found;
using xml_detail::DomPointer;
using xml_detail::TreeOf;
using xml_detail::TreeRef;
using xml_detail::TXMLTree;

namespace {

// Documents from outside are parsed with their comments, processing
// instructions and declaration kept, and their document type declaration
// parsed only to be refused: no DTD is ever read and no entity beyond the
// predefined ones is expanded.
constexpr unsigned kParseOptions = pugi::parse_full;

void CheckTopLevel(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node n = doc.first_child(); Found(n); n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_doctype:
        throw EDOMParseError("DTD is prohibited");
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        throw EDOMParseError("Text is not allowed outside the document element");
      default:
        break;
    }
  }
  if (elements != 1) throw EDOMParseError("Only one top level element is allowed in an XML document");
}

// Notes every element whose attributes need the full matching rule, by
// reading the attributes of all of them.
void NoteAllElements(TXMLTree& tree) {
  pugi::xml_node node = tree.doc.first_child();
  while (node) {
    if (node.type() == pugi::node_element)
      for (pugi::xml_attribute a = node.first_attribute(); Found(a); a = a.next_attribute())
        tree.NoteAttribute(node, a.name());
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node.type() == pugi::node_document) return;
    }
    if (node) node = node.next_sibling();
  }
}

// The element whose name starts at `offset` of the parsed text, found by
// going down from the document through the last child named at or before
// it: the rest of the tree is not visited. Null when none is.
pugi::xml_node ElementNamedAt(const TXMLTree& tree, ptrdiff_t offset, pugi::xml_node root, ptrdiff_t root_offset) {
  if (offset == root_offset) return root;  // mostly the root: it declares the namespaces
  pugi::xml_node at = tree.doc;
  if (offset > root_offset) at = root;  // the only element at the top
  for (;;) {
    pugi::xml_node candidate;
    for (pugi::xml_node c = at.first_child(); Found(c); c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const ptrdiff_t named = c.offset_debug();
      if (named < 0) return {};
      if (named > offset) break;
      candidate = c;
    }
    if (!Found(candidate)) return {};
    if (candidate.offset_debug() == offset) return candidate;
    at = candidate;
  }
}

// Notes the elements whose attributes need the full matching rule: those
// the scan of the text names, with the local names of their prefixed
// attributes; all of them where the scan could not name them by offset.
void IndexTree(TXMLTree& tree, const xml_detail::TWellFormedScan& scan, pugi::xml_node root, ptrdiff_t root_offset) {
  const bool read = scan.special_locals.size() == scan.special_names.size();
  auto note = [&](pugi::xml_node element, size_t k) {
    if (read && scan.special_locals[k] != xml_detail::kAnyLocalNames)
      tree.special.AddWithLocalNames(DomPointer(element), scan.special_locals[k]);
    else
      tree.special.AddWithAttributes(element);
  };
  // Many named: each found going down from the document would visit the
  // siblings before it again and again. One walk in document order, the
  // order of the offsets, finds them all.
  constexpr size_t kFoundEachFromTheTop = 64;
  if (scan.offsets_known && scan.special_names.size() > kFoundEachFromTheTop) {
    size_t k = 0;
    const size_t count = scan.special_names.size();
    for (pugi::xml_node node = root; Found(node) && k < count;) {
      const ptrdiff_t named = node.offset_debug();
      if (named < 0 || static_cast<size_t>(named) > scan.special_names[k]) break;  // one not found
      if (static_cast<size_t>(named) == scan.special_names[k]) note(node, k++);
      pugi::xml_node next = node.first_child();
      while (Found(next) && next.type() != pugi::node_element) next = next.next_sibling();
      while (!Found(next) && node != root) {
        for (next = node.next_sibling(); Found(next) && next.type() != pugi::node_element;) next = next.next_sibling();
        if (!Found(next)) node = node.parent();
      }
      node = next;
    }
    if (k < count) NoteAllElements(tree);  // those noted so far are noted again, to the same sets
    return;
  }
  if (scan.offsets_known) {
    for (size_t k = 0; k < scan.special_names.size(); ++k) {
      pugi::xml_node element =
          ElementNamedAt(tree, static_cast<ptrdiff_t>(scan.special_names[k]), root, root_offset);
      if (!Found(element)) {
        // Those noted so far are noted again, to the same sets.
        NoteAllElements(tree);
        return;
      }
      note(element, k);
    }
    return;
  }
  NoteAllElements(tree);
}

// The iconv name of what the parser detected; empty for UTF-8.
std::string_view EncodingName(pugi::xml_encoding encoding) {
  switch (encoding) {
    case pugi::encoding_utf16_le: return "UTF-16LE";
    case pugi::encoding_utf16_be: return "UTF-16BE";
    case pugi::encoding_utf32_le: return "UTF-32LE";
    case pugi::encoding_utf32_be: return "UTF-32BE";
    case pugi::encoding_latin1: return "ISO-8859-1";
    default: return {};
  }
}

bool RootMatches(pugi::xml_node root, std::string_view tag, std::string_view namespace_uri) {
  if (!xml_detail::NameMatches(root.name(), tag)) return false;
  return namespace_uri.empty() ||
         xml_detail::SameNamespace(xml_detail::EffectiveNamespace(root), namespace_uri);
}

}  // namespace

// The tree is made when first needed: most documents are loaded right away.
TXMLDocument::TXMLDocument() = default;

void TXMLDocument::LoadFromXML(std::string_view text, const TXMLParseLimits& limits) {
  if (text.size() > limits.max_bytes)
    throw EDOMParseError("XML text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                         std::to_string(limits.max_bytes) + " bytes");
  TreeRef fresh(new TXMLTree);
  TXMLTree& tree = *TreeOf(fresh);
  // Parsed in a copy of the tree's own; the room after it takes the copy
  // kept for `source`, whose need is known only after the check.
  tree.text.reset(new char[2 * text.size() + 1]);
  std::copy(text.begin(), text.end(), tree.text.get());
  pugi::xml_parse_result result =
      tree.doc.load_buffer_inplace(tree.text.get(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!result)
    throw EDOMParseError(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  CheckTopLevel(tree.doc);
  // One a thread, its lists kept from document to document.
  thread_local xml_detail::TWellFormedScan scan;
  const std::string_view encoding = EncodingName(result.encoding);
  // Where the parser found the document element, in the text as given (UTF-8 only).
  const pugi::xml_node root = tree.doc.document_element();
  const ptrdiff_t named = root.offset_debug();
  const xml_detail::TDocumentElementAt root_at{named > 0 ? static_cast<size_t>(named - 1) : 0, root.name(),
                                               !root.next_sibling()};
  xml_detail::CheckWellFormedCharacters(text, encoding, limits.max_depth, &scan,
                                        encoding.empty() && named > 0 ? &root_at : nullptr);
  IndexTree(tree, scan, root, named);
  // Kept only where the DOM lost some text: otherwise the DOM is the text.
  if (scan.blank_text && scan.offsets_known) {
    char* source = tree.text.get() + text.size();
    std::copy(text.begin(), text.end(), source);
    tree.source = std::string_view(source, text.size());
  }
  tree_ = std::move(fresh);
}

std::string TXMLDocument::SaveToXML() const {
  if (!tree_.get()) return {};
  TXMLTree& tree = *TreeOf(tree_);
  std::string text;
  for (pugi::xml_node n = tree.doc.first_child(); Found(n); n = n.next_sibling()) {
    if (n == tree.holder) continue;
    if (!text.empty()) text += '\n';
    // The text is written in UTF-8 whatever the document was read from: a
    // declaration naming another encoding would have it read back wrong.
    const std::string_view encoding = n.type() == pugi::node_declaration ? n.attribute("encoding").value() : "";
    if (!encoding.empty() && !SameText(encoding, "UTF-8")) {
      pugi::xml_document scratch;
      pugi::xml_node declaration = scratch.append_copy(n);
      declaration.attribute("encoding").set_value("UTF-8");
      text += xml_detail::NodeXml(declaration);
      continue;
    }
    text += xml_detail::NodeXml(n);
  }
  return text;
}

TXMLNode TXMLDocument::BoundRoot(const TreeRef& ref, pugi::xml_node_struct* root) {
  if (!root) return {};
  const TXMLTree& tree = *TreeOf(ref);
  const TXMLBindingClass* cls = &kGenericNodeClass;
  if (tree.root_class && RootMatches(xml_detail::DomNode(root), tree.root.Tag(), tree.root.Namespace()))
    cls = tree.root_class;
  return TXMLNode(ref, root, cls);
}

TXMLNode TXMLDocument::DocumentElement() const {
  if (!tree_.get()) return {};
  return BoundRoot(tree_, DomPointer(TreeOf(tree_)->DocumentElement()));
}

TXMLNode TXMLDocument::GetDocBinding(std::string_view tag, const TXMLBindingClass& cls,
                                     std::string_view namespace_uri) {
  if (!tree_.get()) tree_ = TreeRef(new TXMLTree);
  TXMLTree& tree = *TreeOf(tree_);
  tree.root.Assign(tag, namespace_uri);
  tree.root_class = &cls;
  tree.cache.Clear();
  pugi::xml_node root = tree.DocumentElement();
  if (!Found(root)) {
    root = tree.holder ? tree.doc.insert_child_before(pugi::node_element, tree.holder)
                       : tree.doc.append_child(pugi::node_element);
    root.set_name(std::string(tag).c_str());
    if (!namespace_uri.empty()) {
      std::string_view prefix = xml_detail::PrefixOf(tag);
      std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
      root.append_attribute(declaration.c_str()).set_value(std::string(namespace_uri).c_str());
      tree.NoteAttribute(root, declaration.c_str());
    }
  }
  return BoundRoot(tree_, DomPointer(root));
}

TXMLDocument NewXMLDocument(std::string_view version) {
  TXMLDocument document;
  document.tree_ = TreeRef(new TXMLTree);
  pugi::xml_node declaration = TreeOf(document.tree_)->doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value(std::string(version).c_str());
  return document;
}

}  // namespace brulon
