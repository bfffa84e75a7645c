#include "support/key_scrambler.h"

#include <algorithm>

#include "base/base64.h"
#include "base/strings.h"

namespace brulon::test {

// The inverse of the substitution for one rotation.
std::string ScrambleText(std::string_view clear, uint16_t rotation, const TDecryptSettings& s) {
  size_t r = rotation > 64 || rotation == 0 ? 1 : rotation;
  std::string rotated = (r <= 63 ? s.key_alphabet.substr(r - 1, 63 - (r - 1)) : "") +
                        s.key_alphabet.substr(0, std::min<size_t>(r - 1, 63));
  std::string out;
  for (char c : BytesToBase64(Utf8ToAnsi(clear))) {
    if (c == '=') continue;
    size_t at = s.value_table.find(c);
    if (at == std::string::npos || at >= 63) return "";  // not representable with these tables
    out.push_back(rotated[at]);
  }
  return out;
}

}  // namespace brulon::test
