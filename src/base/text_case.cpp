#include "base/text_case.h"

#include <cstdint>

#include "base/strings.h"

namespace brulon {
namespace {

// Decodes one UTF-8 sequence at text[i]; an invalid byte is taken as itself.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || i + static_cast<size_t>(length) > text.size()) {
    ++i;
    return length == 1 ? c : 0xFFFFFFFF;  // marker: copy the raw byte
  }
  uint32_t cp = c & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += static_cast<size_t>(length);
  return cp;
}

uint32_t ToLower(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17F) {
    // Latin Extended-A pairs: even/odd, except 0x139..0x148 and 0x179..0x17E (odd/even).
    bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (odd_upper) return (cp % 2 == 1) ? cp + 1 : cp;
    if (cp == 0x178) return 0xFF;
    return (cp % 2 == 0) ? cp + 1 : cp;
  }
  if (cp == 0x130) return 'i';
  return cp;
}

uint32_t ToUpper(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17F && cp != 0x178) {
    bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (odd_upper) return (cp % 2 == 0) ? cp - 1 : cp;
    return (cp % 2 == 1) ? cp - 1 : cp;
  }
  if (cp == 0x131) return 'I';
  return cp;
}

template <typename Map>
std::string Fold(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Names are mostly ASCII: fold those bytes in place of a decode and encode.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    size_t start = i;
    uint32_t cp = NextCodePoint(text, i);
    if (cp == 0xFFFFFFFF) out.push_back(text[start]);
    else AppendUtf8(out, map(cp));
  }
  return out;
}

}  // namespace

std::string LowerCase(std::string_view text) { return Fold(text, ToLower); }
std::string UpperCase(std::string_view text) { return Fold(text, ToUpper); }

// Compares character by character without building folded copies: INI and
// field lookups call this for every candidate name.
bool SameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x != y && !(x >= 'A' && x <= 'Z' ? x + 32 == y : y >= 'A' && y <= 'Z' && y + 32 == x))
        return false;
      ++i;
      ++j;
      continue;
    }
    size_t start_a = i, start_b = j;
    uint32_t ca = NextCodePoint(a, i), cb = NextCodePoint(b, j);
    if (ca == 0xFFFFFFFF || cb == 0xFFFFFFFF) {  // invalid bytes compare as they are
      if (ca != cb || a[start_a] != b[start_b]) return false;
      continue;
    }
    if (ToLower(ca) != ToLower(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace brulon
