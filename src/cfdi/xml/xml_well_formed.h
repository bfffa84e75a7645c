#pragma once
// The well-formedness rules the DOM parser lets through, checked on the
// text it accepted, so that what a seal string reads is what a validating
// parser reads. Used by the document loader of this folder only.

#include <cstddef>
#include <string_view>
#include <vector>

namespace brulon::xml_detail {

// Throws EDOMParseError when `text` (the document as given, in the
// `encoding` the parser detected: an iconv name, empty for UTF-8; a
// byte-order mark allowed) is not valid in that encoding, holds a character that XML does not
// allow (a control character, U+FFFE, U+FFFF), written as it stands or as a
// character reference ("&#0;", a lone surrogate "&#xD800;"), or holds
// anything but blanks outside the markup around the document element.
// The text is one the DOM parser accepted: its markup is well-formed.
// `special_elements`, when given, receives the positions (in document order,
// counting from 0) of the elements whose start tag names an attribute with a
// prefix or a namespace declaration; it may name a few more, never fewer.
void CheckWellFormedCharacters(std::string_view text, std::string_view encoding = {},
                               std::vector<size_t>* special_elements = nullptr);

}  // namespace brulon::xml_detail
