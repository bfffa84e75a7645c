#pragma once
// The well-formedness rules the DOM parser lets through, checked on the
// text it accepted, so that what a seal string reads is what a validating
// parser reads. Used by the document loader of this folder only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brulon::xml_detail {

// Throws EDOMParseError when `text` (the document as given, in the
// `encoding` the parser detected: an iconv name, empty for UTF-8; a
// byte-order mark allowed) is not valid in that encoding, holds a character that XML does not
// allow (a control character, U+FFFE, U+FFFF), written as it stands or as a
// character reference ("&#0;", a lone surrogate "&#xD800;"), or holds
// anything but blanks outside the markup around the document element. It
// refuses too what is not well-formed and the parser lets through: an "&"
// that starts no reference, a reference without its ";", an entity other
// than the five predefined, "<" in an attribute value, "]]>" in text, an
// attribute written twice on one element (by name, or by namespace and
// local name), a prefix that no declaration in scope binds, a prefix
// declared empty, a processing instruction named "xml" in other letters.
// The text is one the DOM parser accepted: its markup is well-formed.
// With `max_depth` above 0 it also refuses a text whose DOM would hold a
// node deeper than that (the document element at depth 1).
// A set of local names held as the bits of their hashes, two a name: asked
// for a name not in it, it may answer "perhaps", never "no" for one in it.
inline uint64_t LocalNameBits(std::string_view local) {
  uint32_t hash = 2166136261u;
  for (char c : local) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return (uint64_t{1} << (hash & 63)) | (uint64_t{1} << ((hash >> 6) & 63));
}
inline constexpr uint64_t kAnyLocalNames = ~uint64_t{0};

struct TWellFormedScan {
  // The offsets, in the text as given, of the names of the start tags that
  // name an attribute with a prefix or a namespace declaration: a few more
  // may be named, never fewer. Known for UTF-8 texts only.
  std::vector<size_t> special_names;
  // Beside them where the lighter pass read them: the local names of each
  // such tag's prefixed attributes, or kAnyLocalNames. Empty otherwise.
  std::vector<uint64_t> special_locals;
  bool offsets_known = true;
  // Whether some element holds text that is only white space (which the
  // DOM drops).
  bool blank_text = false;
};
// Where the DOM parser found the document element of the text: the offset
// of its start tag's "<", its name, and whether no top-level node follows
// it. Given for a UTF-8 text, it lets most texts pass in a lighter pass;
// what that pass cannot prove passes or fails the full scan, so a text
// passes or fails alike and the same elements are named.
struct TDocumentElementAt {
  size_t start = 0;
  std::string_view name;
  bool last = false;
};
// `scan`, when given, is emptied first and then filled.
void CheckWellFormedCharacters(std::string_view text, std::string_view encoding = {}, int max_depth = 0,
                               TWellFormedScan* scan = nullptr, const TDocumentElementAt* root = nullptr);

// Whether the characters' passes may take the 64-byte steps of AVX-512 or
// the 32-byte steps of AVX2 where the processor has them (the default);
// tests turn them off to check the 16-byte steps too. Not to be called while documents are loaded.
void AllowWideSteps(bool allowed);

// Whether `name` is a URI reference, as a namespace name must be (relative
// ones included), by the URI grammar libxml2 reads them with.
bool IsUriReference(std::string_view name);

// The offset just after the element whose start tag begins at `start` (its
// "<") in a well-formed text; npos when the text ends first.
size_t ElementTextEnd(std::string_view text, size_t start);

}  // namespace brulon::xml_detail
