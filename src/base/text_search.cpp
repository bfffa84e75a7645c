#include "base/text_search.h"

#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brulon {

size_t FindText(std::string_view text, std::string_view part, size_t from) {
  const size_t n = part.size();
  if (from > text.size()) return std::string_view::npos;
  if (n < 2) return text.find(part, from);
  const char* data = text.data();
  size_t i = from;
  // The C library's memchr for the first byte, as find does, while that
  // byte is rare in the text.
  for (int misses = 0; misses < 16; ++misses) {
    if (text.size() - i < n) return std::string_view::npos;
    const void* found = std::memchr(data + i, part.front(), text.size() - i - n + 1);
    if (found == nullptr) return std::string_view::npos;
    i = static_cast<size_t>(static_cast<const char*>(found) - data);
    if (std::memcmp(data + i + 1, part.data() + 1, n - 1) == 0) return i;
    ++i;
  }
#ifdef __SSE2__
  // Then sixteen places a step: those where both the part's first and its
  // last byte stand are compared whole.
  const __m128i first = _mm_set1_epi8(part.front()), last = _mm_set1_epi8(part.back());
  for (; i + n - 1 + 16 <= text.size(); i += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      if (std::memcmp(data + at + 1, part.data() + 1, n - 2) == 0) return at;
    }
  }
#endif
  return text.find(part, i);
}

}  // namespace brulon
