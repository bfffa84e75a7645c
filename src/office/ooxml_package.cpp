/*
 * Keeps a package's parts in a vector in archive order, beside a hash index from lower-cased name
 * to vector position that name lookups go through. FromBytes fills both by way of SetPart, and
 * ToBytes walks the vector, so the written order follows it and not the index. Relationships and
 * ContentType parse their XML part afresh on each call: they see the bytes last set, at the price
 * of a parse each time. RelatedPart is a search over the result of Relationships.
 */
#include "office/ooxml_package.h"

#include <pugixml.hpp>

#include "base/strings.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

// Changes A to Z and leaves other bytes alone, so UTF-8 names pass intact and the key does not
// depend on the C locale.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// pugixml does not resolve namespaces, so a prefixed element such as "r:Relationship" is matched
// by what follows its colon. The view points into the caller's name buffer and lives no longer
// than that.
std::string_view LocalName(const char* name) {
  std::string_view view(name);
  size_t colon = view.find(':');
  return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

// Part names in relationships and content types may carry a leading "/".
std::string_view WithoutLeadingSlash(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// load_buffer parses a copy of the bytes, so the returned document stays valid even if the part is
// replaced later.
pugi::xml_document ParseXml(const std::string& bytes, std::string_view part) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size());
  if (!result)
    throw EOoxmlError("Cannot read the XML of part '" + std::string(part) + "': " + result.description());
  return doc;
}

}  // namespace

// The text after the last "/" is compared whole and with case, so "worksheet" does not match a
// type ending in "/chartsheet". A type without a "/" is compared as it stands.
bool TOoxmlRelationship::TypeIs(std::string_view name) const {
  size_t slash = type.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(type)
                                                     : std::string_view(type).substr(slash + 1);
  return last == name;
}

TOoxmlPackage TOoxmlPackage::FromBytes(std::string_view zip_bytes, std::string_view what) {
  TOoxmlPackage package;
  package.what_ = std::string(what);
  // Entries whose names differ only in ASCII case become one part: SetPart keeps the first name
  // and position and the later data.
  for (TZipEntry& entry : ReadZipEntries(zip_bytes, what)) {
    if (!entry.name.empty() && entry.name.back() == '/') continue;  // folder entries are no parts
    package.SetPart(entry.name, std::move(entry.data));
  }
  return package;
}

// The quoted path becomes what_, which Part puts in its message about a missing part.
TOoxmlPackage TOoxmlPackage::FromFile(const std::filesystem::path& file) {
  return FromBytes(ReadFileBytes(file), "'" + file.string() + "'");
}

// Copies each part's data into the entry list, so a second copy of the whole package is in memory
// while it is written.
std::string TOoxmlPackage::ToBytes() const {
  std::vector<TZipEntry> entries;
  entries.reserve(parts_.size());
  for (const Entry& part : parts_) entries.push_back({part.name, part.data});
  return WriteZipEntries(entries);
}

std::vector<std::string> TOoxmlPackage::PartNames() const {
  std::vector<std::string> names;
  names.reserve(parts_.size());
  for (const Entry& part : parts_) names.push_back(part.name);
  return names;
}

// The pointer leads into parts_. Adding a part may reallocate the vector and removing one shifts
// its elements, so a pointer obtained earlier must not be used after either.
const std::string* TOoxmlPackage::FindPart(std::string_view name) const {
  auto it = index_.find(AsciiLower(WithoutLeadingSlash(name)));
  return it == index_.end() ? nullptr : &parts_[it->second].data;
}

const std::string& TOoxmlPackage::Part(std::string_view name) const {
  const std::string* data = FindPart(name);
  if (!data) throw EOoxmlError("The " + what_ + " has no part '" + std::string(name) + "'");
  return *data;
}

// Touches this one part and nothing else: the caller must also write the matching entries in
// [Content_Types].xml and the relationships part when a new part needs them.
void TOoxmlPackage::SetPart(std::string_view name, std::string bytes) {
  std::string_view clean = WithoutLeadingSlash(name);
  std::string key = AsciiLower(clean);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // A replaced part keeps its place and the spelling of its stored name, even if `name` uses
    // another case.
    parts_[it->second].data = std::move(bytes);
    return;
  }
  // The size before the push is the position the new part will take, so the index entry is made
  // first.
  index_.emplace(std::move(key), parts_.size());
  parts_.push_back({std::string(clean), std::move(bytes)});
}

bool TOoxmlPackage::RemovePart(std::string_view name) {
  auto it = index_.find(AsciiLower(WithoutLeadingSlash(name)));
  if (it == index_.end()) return false;
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing moves each later part down by one, which makes their indexed positions stale: without
  // part 1 of 0 to 3, parts 2 and 3 become 1 and 2. Hence the whole index is rebuilt, at a cost
  // that grows with the number of parts.
  index_.clear();
  for (size_t i = 0; i < parts_.size(); ++i) index_.emplace(AsciiLower(parts_[i].name), i);
  return true;
}

std::string TOoxmlPackage::RelationshipsPartName(std::string_view source) {
  source = WithoutLeadingSlash(source);
  size_t slash = source.rfind('/');
  // The folder keeps its final "/", so a source in the root, with an empty folder, gives a name
  // that starts at "_rels/".
  std::string folder = slash == std::string_view::npos ? "" : std::string(source.substr(0, slash + 1));
  std::string file(slash == std::string_view::npos ? source : source.substr(slash + 1));
  return folder + "_rels/" + file + ".rels";
}

// From "xl/drawings/drawing1.xml", the target "../media/image1.png" is first joined as
// "xl/drawings/../media/image1.png"; ".." then removes "drawings", leaving "xl/media/image1.png".
// A target with a leading "/" starts at the root and ignores the source.
std::string TOoxmlPackage::ResolveTarget(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    path = std::string(WithoutLeadingSlash(target));
  } else {
    source = WithoutLeadingSlash(source);
    size_t slash = source.rfind('/');
    path = (slash == std::string_view::npos ? "" : std::string(source.substr(0, slash + 1))) +
           std::string(target);
  }
  // Folds "." and ".." segments; ".." above the root is dropped.
  std::vector<std::string_view> segments;
  // The segments are views into `path`, which must stay unchanged until `out` is built.
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    // At the last segment `slash` is npos, and substr then takes all that remains.
    std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view segment : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::vector<TOoxmlRelationship> TOoxmlPackage::Relationships(std::string_view source) const {
  std::vector<TOoxmlRelationship> relationships;
  std::string rels_name = RelationshipsPartName(source);
  const std::string* bytes = FindPart(rels_name);
  if (!bytes) return relationships;
  pugi::xml_document doc = ParseXml(*bytes, rels_name);
  for (pugi::xml_node node : doc.document_element().children()) {
    if (LocalName(node.name()) != "Relationship") continue;
    TOoxmlRelationship rel;
    // pugixml gives an empty string for an absent attribute, so an incomplete element still yields
    // a relationship, with empty fields.
    rel.id = node.attribute("Id").value();
    rel.type = node.attribute("Type").value();
    std::string target = node.attribute("Target").value();
    rel.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    rel.target = rel.external ? target : ResolveTarget(source, target);
    relationships.push_back(std::move(rel));
  }
  return relationships;
}

std::string TOoxmlPackage::RelatedPart(std::string_view source, std::string_view type_name) const {
  // Follows document order and passes over external relationships, whose target names no part to
  // look up.
  for (const TOoxmlRelationship& rel : Relationships(source))
    if (!rel.external && rel.TypeIs(type_name)) return rel.target;
  return {};
}

// An unreadable [Content_Types].xml throws, while an absent one gives an empty text.
std::string TOoxmlPackage::ContentType(std::string_view part) const {
  const std::string* bytes = FindPart("[Content_Types].xml");
  if (!bytes) return {};
  pugi::xml_document doc = ParseXml(*bytes, "[Content_Types].xml");
  std::string wanted = AsciiLower(WithoutLeadingSlash(part));
  size_t dot = wanted.rfind('.');
  std::string extension = dot == std::string::npos ? "" : wanted.substr(dot + 1);
  std::string by_extension;
  for (pugi::xml_node node : doc.document_element().children()) {
    std::string_view kind = LocalName(node.name());
    // An override returns at once, whereas a matching default is only remembered until the loop
    // ends. The override therefore wins even when it comes after the default for the same
    // extension.
    if (kind == "Override" && AsciiLower(WithoutLeadingSlash(node.attribute("PartName").value())) == wanted)
      return node.attribute("ContentType").value();
    if (kind == "Default" && by_extension.empty() &&
        AsciiLower(node.attribute("Extension").value()) == extension)
      by_extension = node.attribute("ContentType").value();
  }
  return by_extension;
}

}  // namespace brulon
