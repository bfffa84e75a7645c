#pragma once
// Fixed columns of UTF-8 text by character position, beside the first and
// last characters of base/strings.h: a column of a layout or a rule of "N
// characters" counts characters, so that an accented letter before a field
// does not move it and no cut ends inside a character.

#include <cstddef>
#include <string_view>

namespace brulon {

// At most `count` characters of UTF-8 text from character `first` (from 0);
// empty when the text has no character `first`. A byte that is no part of
// a valid sequence counts as a character of its own, as CharacterCount does.
std::string_view MiddleCharacters(std::string_view text, size_t first, size_t count);

}  // namespace brulon
