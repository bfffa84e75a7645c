/*
 * Pads or cuts text to a column width, with PadTextRight doing the final step for every alignment.
 * The other two only put blanks in front first, and pass a text that is too long straight on.
 */
#include "reports/print/justify.h"

#include <algorithm>

#include "base/strings.h"

namespace brulon {
namespace {

// Characters after `width` that a too-long text loses.
constexpr size_t kCutCharacters = 100;

size_t Width(int width) { return static_cast<size_t>(std::max(width, 0)); }

}  // namespace

std::string PadTextRight(std::string_view text, int width) {
  size_t n = Width(width);
  size_t length = CharacterCount(text);
  if (length <= n) return std::string(text) + std::string(n - length, ' ');
  std::string out(LeftCharacters(text, n));
  // With width 5, a 120-character text keeps its first 5 and last 15 characters; one of 50 keeps
  // just the first 5.
  out.append(text.substr(LeftCharacters(text, n + kCutCharacters).size()));
  return out;
}

std::string PadTextLeft(std::string_view text, int width) {
  size_t n = Width(width);
  size_t length = CharacterCount(text);
  if (length > n) return PadTextRight(text, width);
  return PadTextRight(std::string(n - length, ' ') + std::string(text), width);
}

std::string PadTextCenter(std::string_view text, int width) {
  size_t n = Width(width);
  size_t length = CharacterCount(text);
  if (length > n) return PadTextRight(text, width);
  // "ab" in width 7 has 5 spare blanks: 2 go before it and PadTextRight adds 3.
  return PadTextRight(std::string((n - length) / 2, ' ') + std::string(text), width);
}

std::string PadText(std::string_view text, int width, int alignment) {
  switch (alignment) {
    case taLeftJustify: return PadTextRight(text, width);
    case taRightJustify: return PadTextLeft(text, width);
    default: return PadTextCenter(text, width);
  }
}

}  // namespace brulon
