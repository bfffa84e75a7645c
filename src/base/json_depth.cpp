/*
 * One pass over the bytes tracks depth and whether a string is open, stopping at the first bracket
 * too deep.
 */
#include "base/json_depth.h"

namespace brulon {

bool JsonNestsWithin(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character, a quote among them
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Guarded above, since an unmatched closer at 0 would wrap the count.
      --depth;
    }
  }
  return true;
}

}  // namespace brulon
