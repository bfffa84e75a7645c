#pragma once
// How deep a JSON text from outside nests its arrays and objects, found
// before it is read into a tree: the JSON library reads and frees a tree
// without recursion, but writes, copies and compares one by recursion, and
// a text of a few hundred kilobytes nested 100,000 deep overflows a stack.

#include <cstddef>
#include <string_view>

namespace brulon {

// The nesting a JSON text may have, as the XML loader allows elements.
constexpr size_t kMaxJsonDepth = 256;

// Whether `text` nests arrays and objects at most `max_depth` deep; the
// brackets inside strings do not count. Says nothing of the text being JSON.
bool JsonNestsWithin(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace brulon
