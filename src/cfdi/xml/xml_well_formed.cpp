#include "cfdi/xml/xml_well_formed.h"

#include <iconv.h>
#include <libxml/uri.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BRULON_XML_WIDE_STEPS 1
#endif

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "cfdi/xml/xml_errors.h"
#include "cfdi/xml/xml_tree.h"

namespace brulon::xml_detail {
namespace {

// Char of the XML 1.0 grammar.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void Fail(const std::string& what, size_t offset) {
  throw EDOMParseError(what + " at offset " + std::to_string(offset));
}

// The code point of the valid UTF-8 sequence at text[i]; moves i past it.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

// The offset of the first of `chars` in text[from, size), or size. Sixteen
// bytes a step where the machine has SSE2 (every x86-64 does): most runs of
// a CFDI (names, short values, Base64) hold none of the bytes searched.
template <size_t N>
[[gnu::always_inline]] inline size_t FindAny(std::string_view text, size_t from, const char (&chars)[N]) {
  const size_t size = text.size();
#if defined(__SSE2__)
  __m128i wanted[N];
  for (size_t k = 0; k < N; ++k) wanted[k] = _mm_set1_epi8(chars[k]);
  for (; from + 16 <= size; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    __m128i hit = _mm_cmpeq_epi8(bytes, wanted[0]);
    for (size_t k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, wanted[k]));
    if (const int mask = _mm_movemask_epi8(hit)) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; from < size; ++from)
    for (char c : chars)
      if (text[from] == c) return from;
  return size;
}

// The offset of the first byte from `from` on that is neither printable
// ASCII nor a tab or line break (a control character or part of a
// multi-byte sequence), or size; with `kMarkup` an "&" or a "]" (which may
// begin "]]>") stops it too.
template <bool kMarkup = false>
size_t SkipPlainAscii(std::string_view text, size_t from) {
  const size_t size = text.size();
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r'), ampersand = _mm_set1_epi8('&'), bracket = _mm_set1_epi8(']');
  auto stops = [&](size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed: bytes from 0x80 on are negative, so below the blank too.
    const __m128i allowed =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    __m128i found = _mm_andnot_si128(allowed, _mm_cmplt_epi8(bytes, blank));
    if constexpr (kMarkup)
      found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand), _mm_cmpeq_epi8(bytes, bracket)));
    return found;
  };
  // Four steps tested at once: most of a document holds none of these bytes.
  for (; from + 64 <= size; from += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stops(from), stops(from + 16)),
                                     _mm_or_si128(stops(from + 32), stops(from + 48)));
    if (_mm_movemask_epi8(any)) break;
  }
  for (; from + 16 <= size; from += 16)
    if (const int mask = _mm_movemask_epi8(stops(from)))
      return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
#endif
  for (; from < size; ++from) {
    const auto c = static_cast<unsigned char>(text[from]);
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (kMarkup && (c == '&' || c == ']'))) break;
  }
  return from;
}

#if defined(BRULON_XML_WIDE_STEPS)
// The same 64 bytes a step, on processors with AVX-512: the characters'
// passes read every byte of a document, most of it in one run.
template <bool kMarkup>
[[gnu::target("avx512f,avx512bw")]] size_t SkipPlainAsciiWide(std::string_view text, size_t from) {
  const size_t size = text.size();
  const __m512i blank = _mm512_set1_epi8(0x20), tab = _mm512_set1_epi8('\t'), lf = _mm512_set1_epi8('\n'),
                cr = _mm512_set1_epi8('\r'), ampersand = _mm512_set1_epi8('&'), bracket = _mm512_set1_epi8(']');
  for (; from < size; from += 64) {
    const size_t left = size - from;
    const __mmask64 within = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(within, text.data() + from);
    // Signed: bytes from 0x80 on are below the blank too.
    const __mmask64 allowed = _mm512_cmpeq_epi8_mask(bytes, tab) | _mm512_cmpeq_epi8_mask(bytes, lf) |
                              _mm512_cmpeq_epi8_mask(bytes, cr);
    __mmask64 stops = _mm512_cmplt_epi8_mask(bytes, blank) & ~allowed;
    if constexpr (kMarkup) stops |= _mm512_cmpeq_epi8_mask(bytes, ampersand) | _mm512_cmpeq_epi8_mask(bytes, bracket);
    stops &= within;
    if (stops) return from + static_cast<size_t>(__builtin_ctzll(stops));
  }
  return size;
}
#endif

#if defined(BRULON_XML_WIDE_STEPS)
// The bytes of the 32 at `at` that SkipPlainAscii stops at, as bytes other
// than zero: each byte's two halves look up a class of bytes each, and a
// byte stops where its two classes share one. Two lookups and an "and" a
// step where comparing byte by byte takes five comparisons and four masks.
template <bool kMarkup>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PlainAsciiStops(const char* at) {
  // The classes: 1 control characters but tabs and line breaks (0x00 to
  // 0x0F), 2 every byte (0x10 to 0x1F, 0x80 on), 4 "&", 8 "]".
  constexpr char kNone = 0, kAll = 2, kAmpersand = kMarkup ? 4 : 0, kBracket = kMarkup ? 8 : 0;
  const __m256i by_low = _mm256_setr_epi8(
      3, 3, 3, 3, 3, 3, 3 | 4, 3, 3, 2, 2, 3, 3, 2 | 8, 3, 3,  //
      3, 3, 3, 3, 3, 3, 3 | 4, 3, 3, 2, 2, 3, 3, 2 | 8, 3, 3);
  const __m256i by_high = _mm256_setr_epi8(
      1, kAll, kAmpersand, kNone, kNone, kBracket, kNone, kNone, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll,  //
      1, kAll, kAmpersand, kNone, kNone, kBracket, kNone, kNone, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(bytes, nibble));
  const __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  return _mm256_and_si256(low, high);
}

// The same 32 bytes a step, on processors with AVX2 but not AVX-512; the
// last bytes, fewer than a step, in the narrower steps.
template <bool kMarkup>
[[gnu::target("avx2")]] size_t SkipPlainAsciiAvx2(std::string_view text, size_t from) {
  const size_t size = text.size();
  const char* data = text.data();
  for (; from + 64 <= size; from += 64) {
    const __m256i stops = _mm256_or_si256(PlainAsciiStops<kMarkup>(data + from), PlainAsciiStops<kMarkup>(data + from + 32));
    if (!_mm256_testz_si256(stops, stops)) break;
  }
  // The classes are below 0x80: a stop compares greater than zero.
  for (; from + 32 <= size; from += 32)
    if (const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi8(PlainAsciiStops<kMarkup>(data + from), _mm256_setzero_si256()))))
      return from + static_cast<size_t>(__builtin_ctz(mask));
  return SkipPlainAscii<kMarkup>(text, from);
}
#endif

bool wide_steps_allowed = true;

// How many bytes a step the scans take: the widest the processor has.
enum class TSteps { k16, k32, k64 };
TSteps Steps() {
#if defined(BRULON_XML_WIDE_STEPS)
  // Asked once; the init makes the answer right even before main runs.
  static const TSteps widest =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) ? TSteps::k64
      : __builtin_cpu_supports("avx2")                                                                 ? TSteps::k32
                                                                                                       : TSteps::k16;
  return wide_steps_allowed ? widest : TSteps::k16;
#else
  return TSteps::k16;
#endif
}

// SkipPlainAscii with the widest steps the processor takes.
template <bool kMarkup = false>
size_t SkipPlainText(std::string_view text, size_t from) {
#if defined(BRULON_XML_WIDE_STEPS)
  switch (Steps()) {
    case TSteps::k64: return SkipPlainAsciiWide<kMarkup>(text, from);
    case TSteps::k32: return SkipPlainAsciiAvx2<kMarkup>(text, from);
    case TSteps::k16: break;
  }
#endif
  return SkipPlainAscii<kMarkup>(text, from);
}

// Valid UTF-8 made only of characters that XML allows, in one pass: the
// ASCII runs in strides, each other sequence decoded strictly.
void CheckCharacters(std::string_view text) {
  const size_t size = text.size();
  for (size_t i = SkipPlainText(text, 0); i < size; i = SkipPlainText(text, i)) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && FirstInvalidUtf8(text.substr(i, length)) != std::string_view::npos)
      Fail("Invalid UTF-8", i);
    const size_t at = i;
    if (!IsXmlChar(NextCodePoint(text, i))) Fail("A character that XML does not allow", at);
  }
}

// The reference that starts at text[at] ("&"): the offset after its ";",
// or npos when it is none that a document without a DTD may hold: a
// character reference ("&#65;", "&#x41;") to a character XML allows, or one
// of the five predefined entities. A bare "&", a reference without its
// ";" or an entity no DTD declares is not well-formed.
size_t ReferenceEnd(std::string_view text, size_t at) {
  constexpr size_t kBad = std::string_view::npos;
  const size_t size = text.size();
  size_t i = at + 1;
  if (i < size && text[i] == '#') {
    const bool hex = ++i < size && text[i] == 'x';
    if (hex) ++i;
    const size_t digits = i;
    uint32_t cp = 0;
    for (; i < size; ++i) {
      const char c = text[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + digit, 0x110000);  // held past the last code point
    }
    if (i == digits || i >= size || text[i] != ';' || !IsXmlChar(cp)) return kBad;
    return i + 1;
  }
  size_t end = i;
  while (end < size && end - i < 5 && text[end] >= 'a' && text[end] <= 'z') ++end;
  if (end >= size || text[end] != ';') return kBad;
  const std::string_view name = text.substr(i, end - i);
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return end + 1;
  return kBad;
}

// ReferenceEnd, failing with the reason on a reference that is not well-formed.
size_t CheckReference(std::string_view text, size_t at) {
  const size_t end = ReferenceEnd(text, at);
  if (end != std::string_view::npos) return end;
  // What stands between the "&" and a ";" close behind it, for the message.
  size_t close = at + 1;
  while (close < text.size() && close - at <= 32 && text[close] != ';' && text[close] != '<' &&
         text[close] != '&' && !IsBlank(text[close]) && text[close] != '"' && text[close] != '\'')
    ++close;
  const bool closed = close < text.size() && text[close] == ';';
  const std::string name(text.substr(at + 1, close - at - 1));
  if (!closed) Fail("An \"&\" that starts no reference", at);
  if (!name.empty() && name[0] == '#')
    Fail("The character reference &" + ValidUtf8(name) + "; names no character that XML allows", at);
  Fail("The entity &" + ValidUtf8(name) + "; is not declared", at);
}

// The offset of the `quote` that closes an attribute value starting at
// `from` (the text's size when none does), checking the references on the
// way; a "<" there fails.
[[gnu::always_inline]] inline size_t ValueEnd(std::string_view text, size_t from, char quote) {
  const char ends[3] = {quote, '&', '<'};
  size_t end = FindAny(text, from, ends);
  while (end < text.size() && text[end] != quote) {
    if (text[end] == '<') Fail("A \"<\" in an attribute value", end);
    end = FindAny(text, CheckReference(text, end), ends);
  }
  return end;
}

// The offset after `terminator`, searched from `from`.
size_t After(std::string_view text, size_t from, std::string_view terminator, size_t at) {
  size_t end = text.find(terminator, from);
  if (end == std::string_view::npos) Fail("Unterminated markup", at);
  return end + terminator.size();
}

struct IconvClose {
  void operator()(iconv_t handle) const { iconv_close(handle); }
};

// A document in another encoding, in UTF-8 for the checks.
std::string ToUtf8(std::string_view text, std::string_view encoding) {
  iconv_t handle = iconv_open("UTF-8", std::string(encoding).c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) throw EDOMParseError("Unsupported encoding " + std::string(encoding));
  std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose> guard(handle);
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(handle, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1)) continue;
    if (errno != E2BIG) Fail("Invalid " + std::string(encoding), static_cast<size_t>(in - text.data()));
    size_t used = static_cast<size_t>(to - out.data());
    out.resize(out.size() * 2);
    to = out.data() + used;
    out_left = out.size() - used;
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

// The offset of the ">" that ends the start tag at text[i] ("<"), the
// references of its values checked; `special` tells whether it names an
// attribute with a prefix or a namespace declaration.
size_t StartTagEnd(std::string_view text, size_t i, bool& special) {
  const size_t size = text.size();
  size_t at = i + 1;
  while (at < size && !IsBlank(text[at]) && text[at] != '>' && text[at] != '/') ++at;  // the name
  // Between values the scan stops at the tag's end, a value's quote and
  // what marks a prefix or a namespace declaration.
  constexpr char kTagStops[] = {'>', ':', 'x', '"', '\''};
  for (; at < size; ++at) {
    at = FindAny(text, at, kTagStops);
    if (at >= size) break;
    char t = text[at];
    if (t == '>') break;
    if (t == ':' || (t == 'x' && text.substr(at, 5) == "xmlns")) {
      special = true;
      continue;
    }
    if (t != '"' && t != '\'') continue;
    at = ValueEnd(text, at + 1, t);
    if (at >= size) Fail("Unterminated tag", i);
  }
  if (at >= size) Fail("Unterminated tag", i);
  return at;
}

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// NameStartChar and NameChar of XML 1.0 (fifth edition) beyond ASCII, whose
// names the parser checks itself; it takes any byte from 0x80 on.
bool IsNameStartBeyondAscii(uint32_t cp) {
  return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
         (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
         (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}
bool IsNameBeyondAscii(uint32_t cp) {
  return IsNameStartBeyondAscii(cp) || cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// Fails unless `name` (of an element, an attribute or a processing
// instruction's target, already valid UTF-8 and a name to the parser) is a
// qualified name: at most one colon, neither first nor last, and letters
// beyond ASCII that XML takes in names. A target takes no colon at all.
// Gives where its colon stands, npos for none.
constexpr char kTarget[] = "processing instruction";
size_t CheckQualifiedNameFully(std::string_view name, const char* what, size_t at) {
  // One pass over the few bytes of a name: most are ASCII with one colon
  // at most, which the parser took as names only where they are qualified
  // names too, save for where the colon stands.
  size_t colons = 0, colon = 0;
  uint64_t high = 0;
  const size_t size = name.size();
  if (size >= 8) {
    // Eight bytes at a time, the last eight of the name taken whole with
    // the bytes already read masked off; the colons are the bytes that
    // equal ':' (found exactly, without a carry across bytes).
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kColons = 0x3A3A3A3A3A3A3A3Aull;
    for (size_t k = 0; k < size; k += 8) {
      const size_t from = std::min(k, size - 8);
      uint64_t word;
      std::memcpy(&word, name.data() + from, 8);
      const uint64_t x = word ^ kColons;
      uint64_t found = ~(((x & kLow) + kLow) | x | kLow);
      uint64_t fresh = ~uint64_t{0} << (8 * (k - from));  // the bytes not read before
      found &= fresh;
      high |= word & fresh;
      if (found) {
        if (colons == 0) colon = from + static_cast<size_t>(__builtin_ctzll(found)) / 8;
        // Counted one by one: a name holds a colon or two, and without the
        // instruction a population count is a call.
        for (; found; found &= found - 1) ++colons;
      }
    }
  } else {
    for (size_t k = 0; k < size; ++k) {
      const auto c = static_cast<unsigned char>(name[k]);
      high |= c;
      if (c == ':') colon = colons++ == 0 ? k : colon;
    }
  }
  const bool beyond_ascii = (high & 0x8080808080808080ull) != 0;
  if (colons == 0 && !beyond_ascii) return std::string_view::npos;
  // A target (named by kTarget) takes no colon at all.
  const bool target = what == kTarget;
  // Each side of the colon starts as a name does: "p:0a" is no qualified name.
  const size_t local = colons == 1 ? colon + 1 : 0;
  auto starts_name = [&](size_t k) {
    const auto c = static_cast<unsigned char>(name[k]);
    return c >= 0x80 || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  };
  if (colons > (target ? 0 : 1) ||
      (colons == 1 && (name.front() == ':' || local == name.size() || !starts_name(local))))
    Fail("The " + std::string(what) + " name " + ValidUtf8(name) + " is no qualified name", at);
  if (!beyond_ascii) return colons == 1 ? colon : std::string_view::npos;
  for (size_t k = 0; k < name.size();) {
    const bool first = k == 0 || (colons == 1 && k == local);
    const auto c = static_cast<unsigned char>(name[k]);
    if (c < 0x80) {
      ++k;
      continue;
    }
    const uint32_t cp = NextCodePoint(name, k);
    if (first ? !IsNameStartBeyondAscii(cp) : !IsNameBeyondAscii(cp))
      Fail("The " + std::string(what) + " name " + ValidUtf8(name) + " holds a character XML takes in no name", at);
  }
  return colons == 1 ? colon : std::string_view::npos;
}

// CheckQualifiedName where `readable_end`, when given, is where the text
// holding the name ends. Most names are ASCII, of 32 bytes or fewer, with a
// colon at most that stands between two names: with 32 bytes readable from
// the name's start those pass in two steps, without a call.
[[gnu::always_inline]] inline size_t CheckQualifiedName(std::string_view name, const char* what, size_t at,
                                                        const char* readable_end = nullptr) {
#if defined(__SSE2__)
  const size_t size = name.size();
  if (size <= 32 && readable_end && readable_end - name.data() >= 32 && what != kTarget) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data()));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + 16));
    auto mask = [](__m128i low, __m128i high) {
      return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
    };
    const uint32_t within = size == 32 ? ~uint32_t{0} : (uint32_t{1} << size) - 1;
    const __m128i colon = _mm_set1_epi8(':');
    const uint32_t colons = mask(_mm_cmpeq_epi8(first, colon), _mm_cmpeq_epi8(second, colon)) & within;
    if ((mask(first, second) & within) == 0) {
      if (colons == 0) return std::string_view::npos;
      const size_t local = static_cast<size_t>(__builtin_ctz(colons)) + 1;
      const auto c = static_cast<unsigned char>(local < size ? name[local] : '\0');
      if ((colons & (colons - 1)) == 0 && local > 1 && (c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')))
        return local - 1;
    }
  }
#endif
  return CheckQualifiedNameFully(name, what, at);
}

// Whether an attribute name whose colon stands at `colon` (npos for none)
// declares a namespace: "xmlns:" and a prefix, or "xmlns" for the default.
bool DeclaresPrefix(std::string_view name, size_t colon) { return colon == 5 && name.starts_with("xmlns"); }
bool DeclaresDefault(std::string_view name) { return SameShortText(name, "xmlns"); }

// What the content of an XML declaration (between "<?xml" and "?>") may
// not be, or null: its version "1." and digits, then an encoding name,
// then "yes" or "no" for standalone, each optional after the version, in
// that order and apart. `encoding` gets the name declared, if any.
const char* DeclarationFault(std::string_view content, std::string_view* encoding = nullptr) {
  size_t at = 0;
  // The next pseudo-attribute named `name`, its value in `value`.
  auto next = [&](std::string_view name, std::string_view& value) {
    size_t k = at;
    if (k >= content.size() || !IsBlank(content[k])) return false;
    while (k < content.size() && IsBlank(content[k])) ++k;
    if (content.substr(k, name.size()) != name) return false;
    k += name.size();
    while (k < content.size() && IsBlank(content[k])) ++k;
    if (k >= content.size() || content[k] != '=') return false;
    ++k;
    while (k < content.size() && IsBlank(content[k])) ++k;
    if (k >= content.size() || (content[k] != '"' && content[k] != '\'')) return false;
    const size_t close = content.find(content[k], k + 1);
    if (close == std::string_view::npos) return false;
    value = content.substr(k + 1, close - k - 1);
    at = close + 1;
    return true;
  };
  auto digits = [](std::string_view run) {
    return !run.empty() && std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view value;
  if (!next("version", value)) return "An XML declaration without its version first";
  if (!value.starts_with("1.") || !digits(value.substr(2))) return "An XML declaration of a version other than 1";
  if (next("encoding", value)) {
    const bool name = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0])) &&
                      std::all_of(value.begin(), value.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                      });
    if (!name) return "An XML declaration whose encoding is no encoding name";
    if (encoding) *encoding = value;
  }
  if (next("standalone", value) && value != "yes" && value != "no")
    return "An XML declaration whose standalone is neither yes nor no";
  while (at < content.size() && IsBlank(content[at])) ++at;
  if (at != content.size()) return "An XML declaration holding what it may not";
  return nullptr;
}

// The declarations most documents open with, made as XML makes them and
// naming UTF-8 or no encoding: known to pass without being read.
constexpr std::string_view kPlainDeclarations[] = {
    R"(<?xml version="1.0" encoding="UTF-8"?>)", R"(<?xml version="1.0" encoding="utf-8"?>)",
    R"(<?xml version="1.0"?>)"};
bool IsPlainDeclaration(std::string_view whole) {
  for (std::string_view plain : kPlainDeclarations)
    if (whole == plain) return true;
  return false;
}

// What the processing instruction text[i, end) may not be, or null: one
// whose target is no name without a colon; an XML declaration that is not
// `first` in the document, holds a reference or markup (its values are
// names and numbers, and a reference there would be decoded by the parser
// and written back as a character) or is not made as XML makes it; or one
// whose target is "xml" in other letters, which XML reserves and the parser
// takes for the declaration all the same.
const char* InstructionFault(std::string_view text, size_t i, size_t end, bool first) {
  const std::string_view whole = text.substr(i, end - i);  // "<?" to "?>"
  if (first && IsPlainDeclaration(whole)) return nullptr;
  size_t target_end = 2;
  while (target_end < whole.size() - 2 && !IsBlank(whole[target_end])) ++target_end;
  const std::string_view target = whole.substr(2, target_end - 2);
  const bool xml_target = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                          (target[2] | 0x20) == 'l';
  if (!xml_target) {
    CheckQualifiedName(target, kTarget, i);
    return nullptr;
  }
  if (target != "xml") return "A processing instruction named like the XML declaration";
  if (!first) return "An XML declaration that does not open the document";
  const std::string_view content = whole.substr(5, whole.size() - 7);
  for (char c : content)
    if (c == '&' || c == '<') return "A reference or markup in the XML declaration";
  return DeclarationFault(content);
}

// Whether the comment text[i, end) ("<!--" to "-->") holds "--" or ends
// "--->", which XML refuses.
bool CommentFault(std::string_view text, size_t i, size_t end) {
  const std::string_view content = text.substr(i + 4, end - i - 7);
  return content.find("--") != std::string_view::npos || content.ends_with('-');
}

// Fails when the XML declaration opening the UTF-8 `text` (its byte-order
// mark taken off) names an encoding the text is not read in: the parser
// reads every name but ISO-8859-1's as UTF-8, which holds for those whose
// reading of this text is the same.
void CheckDeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml") || text.size() < 6 || !IsBlank(text[5])) return;
  for (std::string_view plain : kPlainDeclarations)
    if (text.starts_with(plain)) return;
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return;
  std::string_view name;
  if (DeclarationFault(text.substr(5, end - 5), &name) || name.empty()) return;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "UTF-8") return;
  std::string read;
  try {
    read = ToUtf8(text, name);
  } catch (const EDOMParseError&) {
  }
  if (read != text) throw EDOMParseError("The document is not written in the encoding it declares, " + ValidUtf8(name));
}

// ---- names ------------------------------------------------------------------
// The namespace rules a DOM parser without namespaces lets through: an
// attribute written twice on one element (by name, or by namespace and
// local name), a prefix of an element or attribute that no declaration in
// scope binds, and a prefix declared empty.

// The text of an attribute value as the parser reads it: its references
// (already checked) replaced.
std::string ValueText(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const size_t end = raw.find(';', i);
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    i = end + 1;
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      uint32_t cp = 0;
      std::from_chars(name.data() + (hex ? 2 : 1), name.data() + name.size(), cp, hex ? 16 : 10);
      AppendUtf8(out, cp);
    } else {
      out += name == "amp" ? '&' : name == "lt" ? '<' : name == "gt" ? '>' : name == "quot" ? '"' : '\'';
    }
  }
  return out;
}

// A slot for a name of a few bytes by its length and two of its bytes, in
// the small tables the scans keep of the names a document repeats.
size_t NameSlot(std::string_view name) {
  if (name.empty()) return 0;
  const auto last = static_cast<unsigned char>(name.back()), middle = static_cast<unsigned char>(name[name.size() / 2]);
  return name.size() * 7 + last * 3 + middle;
}

// The declarations in scope, each with the depth of its element, innermost
// last. A document declares a few: they are searched from the innermost.
// Past a few dozen each prefix's bindings are indexed as well, so that a
// name's prefix is found in constant time however many are in scope.
struct TPrefixScope {
  struct TDeclared {
    int depth;
    std::string_view prefix, uri;
  };
  static constexpr size_t kSearched = 32;
  std::vector<TDeclared> declared;
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<std::string_view>> bindings;
  std::deque<std::string> decoded;  // the URIs written with references, read
  // The element names that passed while no declaration came or went, each
  // in the slot its length and two of its bytes pick: a document repeats a
  // handful of names, each found again by one comparison. A slot of an
  // older generation is empty.
  static constexpr size_t kPassed = 64;
  struct TPassed {
    std::string_view name;
    uint32_t generation = 0;
  };
  TPassed passed[kPassed];
  uint32_t generation = 1;
  // Forgets every name that passed.
  void ForgetPassed() {
    if (++generation != 0) return;
    for (TPassed& slot : passed) slot.generation = 0;
    generation = 1;
  }
  const char* text_end = nullptr;  // of the text whose names are checked

  // SameShortText for two names of the text: those of one to 16 bytes whose
  // 16 bytes from their start are in the text compared in one step.
  bool SameName(std::string_view a, std::string_view b) const {
#if defined(__SSE2__)
    if (a.size() != b.size()) return false;
    if (a.size() - 1 < 16 && text_end - a.data() >= 16 && text_end - b.data() >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
      const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      const unsigned within = (1u << a.size()) - 1;
      return (equal & within) == within;
    }
#endif
    return SameShortText(a, b);
  }
  void Clear(std::string_view text) {
    text_end = text.data() + text.size();
    declared.clear();
    indexed = false;
    bindings.clear();
    decoded.clear();
    ForgetPassed();
  }
  void Declare(int depth, std::string_view prefix, std::string_view written) {
    if (written.find('&') != std::string_view::npos) written = decoded.emplace_back(ValueText(written));
    ForgetPassed();
    declared.push_back({depth, prefix, written});
    if (indexed) {
      bindings[prefix].push_back(written);
    } else if (declared.size() > kSearched) {
      for (const TDeclared& d : declared) bindings[d.prefix].push_back(d.uri);
      indexed = true;
    }
  }
  // Ends the declarations of the elements deeper than `depth`.
  void Leave(int depth) {
    while (!declared.empty() && declared.back().depth > depth) {
      if (indexed) {
        const auto found = bindings.find(declared.back().prefix);
        found->second.pop_back();
        if (found->second.empty()) bindings.erase(found);
      }
      declared.pop_back();
      ForgetPassed();
    }
  }
  // The namespace bound to `prefix`, nullptr when none is.
  const std::string_view* Bound(std::string_view prefix) const {
    if (SameShortText(prefix, "xml")) return &kXmlNamespace;
    if (!indexed) {
      for (auto d = declared.rbegin(); d != declared.rend(); ++d)
        if (SameName(d->prefix, prefix)) return &d->uri;
      return nullptr;
    }
    const auto found = bindings.find(prefix);
    return found == bindings.end() ? nullptr : &found->second.back();
  }
  // Fails when the element named `name` (at `at`) is no qualified name or
  // its prefix is bound to nothing.
  void CheckElement(std::string_view name, size_t at) {
    TPassed& slot = passed[NameSlot(name) % kPassed];
    if (slot.generation == generation && SameName(slot.name, name)) return;
    const size_t colon = CheckQualifiedName(name, "element", at, text_end);
    if (colon == std::string_view::npos || Bound(name.substr(0, colon))) {
      slot = {name, generation};
      return;
    }
    Fail("The namespace prefix " + std::string(name.substr(0, colon)) + " of the element " + std::string(name) +
             " is not declared",
         at);
  }
};

struct TAttribute {
  std::string_view name, value;  // the value as written; only declarations' are read
  size_t colon = std::string_view::npos;  // in the name, once its name is checked
};

// The attributes of the start tag at text[i] ("<") whose element is named
// `element`: with `names_unique` the quick steps proved no name twice. The
// element's prefix and its attributes' are checked, its declarations added
// to `scope` at `depth`, the element's own.
void CheckAttributes(std::string_view element, std::span<TAttribute> attributes, bool names_unique,
                     int depth, TPrefixScope& scope, size_t i) {
  auto twice = [&](std::string_view name) {
    Fail("The attribute " + std::string(name) + " is written twice on the element " + std::string(element), i);
  };
  if (names_unique) {
  } else if (attributes.size() <= 32) {
    // Names compared only where their length and ends agree.
    uint64_t seen = 0;
    for (size_t k = 0; k < attributes.size(); ++k) {
      const std::string_view name = attributes[k].name;
      const uint64_t bit =
          uint64_t{1} << ((name.size() * 7 + (name.empty() ? 0u : static_cast<unsigned char>(name.back()))) & 63);
      if (seen & bit)
        for (size_t j = 0; j < k; ++j)
          if (attributes[j].name == name) twice(name);
      seen |= bit;
    }
  } else {
    thread_local std::vector<std::string_view> names;
    names.clear();
    for (const TAttribute& a : attributes) names.push_back(a.name);
    std::sort(names.begin(), names.end());
    for (size_t k = 1; k < names.size(); ++k)
      if (names[k] == names[k - 1]) twice(names[k]);
  }
  bool prefixed = false;
  for (TAttribute& a : attributes) {
    a.colon = CheckQualifiedName(a.name, "attribute", i, scope.text_end);
    const bool declares = DeclaresPrefix(a.name, a.colon);
    if (declares || DeclaresDefault(a.name)) {
      const std::string_view prefix = declares ? a.name.substr(6) : std::string_view();
      if (declares && a.value.empty())
        Fail("The namespace prefix " + std::string(prefix) + " is declared empty", i);
      // The two namespaces XML reserves: the xml prefix's, bound to it
      // alone, and that of the declarations themselves, bound to nothing.
      std::string decoded;  // only where the value holds references
      const std::string_view uri = a.value.find('&') == std::string_view::npos ? a.value : (decoded = ValueText(a.value));
      if (prefix == "xmlns") Fail("The namespace prefix xmlns is declared", i);
      if ((prefix == "xml") != (uri == kXmlNamespace) || uri == kXmlnsNamespace)
        Fail("The namespace " + ValidUtf8(uri) + " is bound to the prefix " +
                 (prefix.empty() ? std::string("of no name") : std::string(prefix)) + ", which it may not be",
             i);
      if (!uri.empty() && !IsUriReference(uri))
        Fail("The namespace name " + ValidUtf8(uri) + " is no URI reference", i);
      if (declares) scope.Declare(depth, prefix, a.value);
    } else {
      prefixed = prefixed || a.colon != std::string_view::npos;
    }
  }
  scope.CheckElement(element, i);
  if (!prefixed) return;
  // Two prefixes bound to one namespace name one attribute.
  thread_local std::vector<std::pair<std::string_view, std::string_view>> expanded;
  expanded.clear();
  for (const TAttribute& a : attributes) {
    const size_t colon = a.colon;
    if (colon == std::string_view::npos || DeclaresPrefix(a.name, colon)) continue;
    const std::string_view* uri = scope.Bound(a.name.substr(0, colon));
    if (!uri)
      Fail("The namespace prefix " + std::string(a.name.substr(0, colon)) + " of the attribute " +
               std::string(a.name) + " is not declared",
           i);
    expanded.emplace_back(*uri, a.name.substr(colon + 1));
  }
  std::sort(expanded.begin(), expanded.end());
  for (size_t k = 1; k < expanded.size(); ++k)
    if (expanded[k] == expanded[k - 1])
      Fail("The attribute " + std::string(expanded[k].second) + " of the namespace " +
               std::string(expanded[k].first) + " is written twice on the element " + std::string(element),
           i);
}

// The start tag at text[i] ("<"), which the parser accepted, read exactly.
void CheckTagNames(std::string_view text, size_t i, int depth, TPrefixScope& scope) {
  thread_local std::vector<TAttribute> attributes;
  attributes.clear();
  const size_t size = text.size();
  size_t at = i + 1;
  while (at < size && !IsBlank(text[at]) && text[at] != '>' && text[at] != '/') ++at;
  const std::string_view element = text.substr(i + 1, at - i - 1);
  for (;;) {
    while (at < size && IsBlank(text[at])) ++at;
    if (at >= size || text[at] == '>' || text[at] == '/') break;
    const size_t name_start = at;
    while (at < size && text[at] != '=' && !IsBlank(text[at])) ++at;
    const std::string_view name = text.substr(name_start, at - name_start);
    while (at < size && (IsBlank(text[at]) || text[at] == '=')) ++at;
    if (at >= size) break;
    const char quote = text[at];
    const size_t close = text.find(quote, at + 1);
    if (close == std::string_view::npos) break;
    attributes.push_back({name, text.substr(at + 1, close - at - 1)});
    at = close + 1;
  }
  CheckAttributes(element, attributes, false, depth, scope, i);
}

// Where the quick steps found each attribute's name: from its first byte
// to its "=".
struct TQuickNames {
  static constexpr size_t kMost = 24;
  size_t count = 0;
  size_t start[kMost], equals[kMost];
};

// The same for a tag the quick steps read, its names known distinct; only
// the declarations' values are looked for (double-quoted, as the quick
// steps take them).
void CheckQuickTagNames(std::string_view text, size_t i, std::string_view element, const TQuickNames& names,
                        int depth, TPrefixScope& scope) {
  // A thread's own list: an array of the most would be cleared on every tag.
  thread_local std::vector<TAttribute> attributes;
  attributes.clear();
  for (size_t k = 0; k < names.count; ++k) {
    const std::string_view name = text.substr(names.start[k], names.equals[k] - names.start[k]);
    // Filled in place: a whole one copied in reads back what was just
    // stored in halves, which the processor cannot forward.
    TAttribute& attribute = attributes.emplace_back();
    attribute.name = name;
    if (name.starts_with("xmlns")) {
      const size_t open = text.find('"', names.equals[k]);
      attribute.value = text.substr(open + 1, text.find('"', open + 1) - open - 1);
    }
  }
  CheckAttributes(element, attributes, true, depth, scope, i);
}

// ---- the lighter pass -------------------------------------------------------
// Most documents are proven to pass without telling markup from content
// byte by byte: the characters and every "&" in one stride, then the tags
// found by their "<" and ended by quote parity. Whatever this pass is not
// sure of (a reference that fails, perhaps inside a comment; a value in
// single quotes; anything outside the document element but blanks,
// comments and processing instructions before it; a nesting near the
// limit) it leaves to the full scan, which then passes or fails the text.

// Valid UTF-8 of characters that XML allows, and no "&" that starts no
// well-formed reference, wherever it stands; `section_ends` counts the
// "]]>" found, which only CDATA sections may hold.
bool CharactersAndReferencesPass(std::string_view text, size_t& section_ends) {
  const size_t size = text.size();
  for (size_t i = SkipPlainText<true>(text, 0); i < size; i = SkipPlainText<true>(text, i)) {
    if (text[i] == '&') {
      i = ReferenceEnd(text, i);
      if (i == std::string_view::npos) return false;
      continue;
    }
    if (text[i] == ']') {
      section_ends += text.substr(i, 3) == "]]>";
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && FirstInvalidUtf8(text.substr(i, length)) != std::string_view::npos) return false;
    if (!IsXmlChar(NextCodePoint(text, i))) return false;
  }
  return true;
}

bool AllBlank(std::string_view run) {
  for (char c : run)
    if (!IsBlank(c)) return false;
  return true;
}

// Blanks, comments and processing instructions only, from `from` to the
// document element's "<" at `root`.
bool PrologPasses(std::string_view text, size_t from, size_t root) {
  size_t i = from;
  while (i < root) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      const size_t end = After(text, i + 4, "-->", i);
      if (CommentFault(text, i, end)) return false;
      i = end;
    } else if (rest.starts_with("<?")) {
      const size_t end = After(text, i + 2, "?>", i);
      if (InstructionFault(text, i, end, i == from)) return false;
      i = end;
    } else {
      return false;
    }
  }
  return i == root;
}

// The offset of the first `wanted` byte from `from` on, or size: the next
// sixteen bytes inline (the blanks between tags, an end tag), memchr beyond.
size_t FindByte(std::string_view text, size_t from, char wanted) {
  const size_t size = text.size();
#if defined(__SSE2__)
  if (from + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted))))
      return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  if (from >= size) return size;
  const void* found = std::memchr(text.data() + from, wanted, size - from);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : size;
}

// The offset after the start tag's name that begins at `from`: at a blank,
// ">" or "/", or at the text's end.
size_t NameEnd(std::string_view text, size_t from) {
  const size_t size = text.size();
#if defined(__SSE2__)
  for (; from + 16 <= size; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(is('\n'), is('\r'))),
                                      _mm_or_si128(is('>'), is('/')));
    if (const int mask = _mm_movemask_epi8(ends))
      return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (from < size && !IsBlank(text[from]) && text[from] != '>' && text[from] != '/') ++from;
  return from;
}

#if defined(BRULON_XML_WIDE_STEPS)
[[gnu::target("avx512f,avx512bw")]] size_t FindQuoteOrLessWide(std::string_view text, size_t from) {
  const size_t size = text.size();
  const __m512i quote = _mm512_set1_epi8('"'), less = _mm512_set1_epi8('<');
  for (; from < size; from += 64) {
    const size_t left = size - from;
    const __mmask64 within = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(within, text.data() + from);
    const __mmask64 found =
        (_mm512_cmpeq_epi8_mask(bytes, quote) | _mm512_cmpeq_epi8_mask(bytes, less)) & within;
    if (found) return from + static_cast<size_t>(__builtin_ctzll(found));
  }
  return size;
}
#endif

constexpr char kQuoteOrLess[] = {'"', '<'};

#if defined(BRULON_XML_WIDE_STEPS)
[[gnu::target("avx2")]] size_t FindQuoteOrLessAvx2(std::string_view text, size_t from) {
  const size_t size = text.size();
  const __m256i quote = _mm256_set1_epi8('"'), less = _mm256_set1_epi8('<');
  for (; from + 32 <= size; from += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + from));
    const __m256i found = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote), _mm256_cmpeq_epi8(bytes, less));
    if (const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(found)))
      return from + static_cast<size_t>(__builtin_ctz(mask));
  }
  return FindAny(text, from, kQuoteOrLess);
}
#endif

// The offset of the first '"' or "<" from `from` on, or size: where a long
// value (a seal, a certificate) ends, or the "<" that it may not hold, in
// one pass over it.
size_t FindQuoteOrLess(std::string_view text, size_t from) {
#if defined(BRULON_XML_WIDE_STEPS)
  switch (Steps()) {
    case TSteps::k64: return FindQuoteOrLessWide(text, from);
    case TSteps::k32: return FindQuoteOrLessAvx2(text, from);
    case TSteps::k16: break;
  }
#endif
  return FindAny(text, from, kQuoteOrLess);
}

// The ">" that ends a start tag whose attributes begin at `from`, 32 bytes
// a step (two SSE2 loads: a CFDI's start tags run to hundreds of bytes, and
// the work of a step is mostly on its masks, not its bytes): the first one
// outside the double-quoted values, found by quote parity carried from step
// to step, so that no branch hangs on where a value ends. A value that fills
// a whole step is skipped to its closing quote (a seal or a certificate at
// memchr's pace). npos where a value is in single quotes or the text ends
// within a step, which the careful scan handles.
//
// Each attribute's name (from the blank before it to its "=") gives a key
// of its length and last eight bytes: two names of one key may be one name
// twice, which the careful scan decides; so may a name it cannot bound.
size_t QuickStartTagEnd(std::string_view text, size_t from, bool& special, uint64_t& locals, TQuickNames& names) {
  const size_t size = text.size();
#if defined(__SSE2__)
  const __m128i double_quote = _mm_set1_epi8('"'), single_quote = _mm_set1_epi8('\''),
                greater = _mm_set1_epi8('>'), colon = _mm_set1_epi8(':'), x = _mm_set1_epi8('x'),
                less = _mm_set1_epi8('<'), equals = _mm_set1_epi8('='), above_blank = _mm_set1_epi8(0x21);
  // A 32-bit mask of the step's bytes that `match` (applied to each half) finds.
  auto mask = [](__m128i low, __m128i high, auto match) {
    return static_cast<uint32_t>(_mm_movemask_epi8(match(low))) |
           static_cast<uint32_t>(_mm_movemask_epi8(match(high))) << 16;
  };
  auto is = [](__m128i wanted) { return [wanted](__m128i bytes) { return _mm_cmpeq_epi8(bytes, wanted); }; };
  constexpr size_t kKeys = TQuickNames::kMost;
  uint64_t keys[kKeys];
  size_t& key_count = names.count;
  key_count = 0;
  uint64_t key_bits = 0;  // a bit of each key, so that most keys are compared with none
  // The latest blank before the step: the parser took only tags whose
  // attributes are apart, and names hold no quote.
  size_t last_blank = from;
  uint32_t carry = 0;  // all ones where the step begins inside a value
  while (from + 32 <= size) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from + 16));
    const uint32_t quotes = mask(low, high, is(double_quote));
    if (quotes == 0 && carry) {
      const size_t quote = FindQuoteOrLess(text, from);
      if (quote >= size || text[quote] != '"') return std::string_view::npos;
      from = quote + 1;
      carry = 0;
      continue;
    }
    // The bytes inside a value, its opening quote included.
    uint32_t inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    inside ^= inside << 16;
    inside ^= carry;
    const uint32_t outside = ~inside;
    // Blanks, and (signed) bytes from 0x80 on: a name holding those is left
    // to the careful scan, its bounds not known here.
    const uint32_t blanks =
        mask(low, high, [&](__m128i bytes) { return _mm_cmplt_epi8(bytes, above_blank); }) & outside;
    const uint32_t greaters = mask(low, high, is(greater));
    const uint32_t tag_ends = greaters & outside;
    const uint32_t in_tag = tag_ends ? (tag_ends & (0u - tag_ends)) - 1 : ~uint32_t{0};
    for (uint32_t eqs = mask(low, high, is(equals)) & outside & in_tag; eqs; eqs &= eqs - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(eqs));
      const uint32_t below = (uint32_t{1} << bit) - 1;
      const size_t eq = from + bit;
      const size_t blank = (blanks & below) ? from + 31 - static_cast<size_t>(__builtin_clz(blanks & below)) : last_blank;
      const size_t length = eq - blank - 1;
      if (length == 0 || length > 64 || eq < 8 || key_count == kKeys || !IsBlank(text[blank]))
        return std::string_view::npos;
      uint64_t word;
      std::memcpy(&word, text.data() + eq - 8, 8);
      if (length < 8) word &= ~uint64_t{0} << (8 * (8 - length));
      const uint64_t key = word ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15u);
      const uint64_t key_bit = uint64_t{1} << (key >> 58);
      if (key_bits & key_bit)
        for (size_t k = 0; k < key_count; ++k)
          if (keys[k] == key) return std::string_view::npos;
      key_bits |= key_bit;
      names.start[key_count] = blank + 1;
      names.equals[key_count] = eq;
      keys[key_count++] = key;
    }
    if (blanks) last_blank = from + 31 - static_cast<size_t>(__builtin_clz(blanks));
    // Most steps hold only names, blanks, "=" and values. A "<" before the
    // tag's end, in a value or not, is for the careful scan to refuse.
    const uint32_t lesses = mask(low, high, is(less));
    const uint32_t rare = greaters | lesses | mask(low, high, [&](__m128i bytes) {
                            return _mm_or_si128(_mm_cmpeq_epi8(bytes, single_quote),
                                                _mm_or_si128(_mm_cmpeq_epi8(bytes, colon), _mm_cmpeq_epi8(bytes, x)));
                          });
    if (rare & (outside | lesses)) {
      if (lesses & in_tag) return std::string_view::npos;
      if (mask(low, high, is(single_quote)) & outside & in_tag) return std::string_view::npos;
      const uint32_t marks = (mask(low, high, is(colon)) | mask(low, high, is(x))) & outside & in_tag;
      for (uint32_t m = marks; m; m &= m - 1) {
        const size_t at = from + static_cast<size_t>(__builtin_ctz(m));
        if (text[at] == ':') {
          special = true;
          // The local name of a prefixed attribute, up to its "=".
          size_t end = at + 1;
          while (end < size && text[end] != '=' && text[end] != '"' && text[end] != '>' && text[end] != '/' &&
                 !IsBlank(text[end]))
            ++end;
          locals |= LocalNameBits(text.substr(at + 1, end - at - 1));
        } else if (text.substr(at, 5) == "xmlns") {
          special = true;
        }
      }
      if (tag_ends) return from + static_cast<size_t>(__builtin_ctz(tag_ends));
    }
    carry = 0u - (inside >> 31);
    from += 32;
  }
#else
  (void)text, (void)from, (void)special, (void)locals, (void)names;
#endif
  return std::string_view::npos;
}

// The attribute names of start tags the quick steps read, kept by element
// name for one text: most tags of an invoice repeat those of an earlier tag
// of their name (a concept, its taxes), and are compared with them instead of
// read again. Only tags without prefixes or declarations are kept, whose
// names the quick steps proved distinct.
struct TTagShapes {
  struct TShape {
    std::string_view element;
    size_t count = 0;
    // Where each name and its "=" stand in the text, as the quick steps
    // found them. Left uninitialised: only the first `count` are read.
    size_t start[TQuickNames::kMost], equals[TQuickNames::kMost];
  };
  static constexpr size_t kShapes = 16;
  TShape shapes[kShapes];

  const TShape* Find(std::string_view element) const {
    const TShape& shape = shapes[NameSlot(element) % kShapes];
    return shape.count != 0 && shape.element == element ? &shape : nullptr;
  }
  void Keep(std::string_view element, const TQuickNames& names) {
    if (names.count == 0) return;
    TShape& shape = shapes[NameSlot(element) % kShapes];
    shape.element = element;
    shape.count = names.count;
    std::memcpy(shape.start, names.start, names.count * sizeof names.start[0]);
    std::memcpy(shape.equals, names.equals, names.count * sizeof names.equals[0]);
  }
};

// The ">" that ends the start tag whose attributes begin at `from` where
// they are those of `shape` in its order, each after one space, its "="
// right after it and its value in double quotes holding no "<", and only
// ">" or "/>" follows the last; npos otherwise, for the quick steps to read
// the tag.
size_t ShapedStartTagEnd(std::string_view text, size_t from, const TTagShapes::TShape& shape,
                         const TPrefixScope& scope) {
  const size_t size = text.size();
  const char* data = text.data();
  size_t at = from;
  for (size_t k = 0; k < shape.count; ++k) {
    // The name and its "=", as the earlier tag has them.
    const size_t named = shape.equals[k] - shape.start[k] + 1;
    const size_t value = at + named + 2;  // after the space, the name, "=" and '"'
    if (value > size || data[at] != ' ' || data[value - 1] != '"' ||
        !scope.SameName(std::string_view(data + at + 1, named), std::string_view(data + shape.start[k], named)))
      return std::string_view::npos;
    size_t quote = size;
#if defined(__SSE2__)
    // Mostly a value is a few bytes: its quote is in the next sixteen.
    if (value + 16 <= size) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + value));
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')))));
      if (found) quote = value + static_cast<size_t>(__builtin_ctz(found));
    }
#endif
    if (quote == size) quote = FindQuoteOrLess(text, value);
    if (quote >= size || data[quote] != '"') return std::string_view::npos;
    at = quote + 1;
  }
  if (at < size && data[at] == '>') return at;
  if (at + 1 < size && data[at] == '/' && data[at + 1] == '>') return at + 1;
  return std::string_view::npos;
}

// Whether `text` (UTF-8, its byte-order mark `bom` bytes long) is proven to
// pass the full scan, with the scan's findings; false when not sure.
bool PassesLightly(std::string_view text, size_t bom, const TDocumentElementAt& root, int max_depth,
                   TWellFormedScan* scan) {
  const size_t size = text.size();
  if (!root.last || root.start >= size || text[root.start] != '<' ||
      !text.substr(root.start + 1).starts_with(root.name))
    return false;
  size_t section_ends = 0, sections = 0;
  if (!PrologPasses(text, bom, root.start) || !CharactersAndReferencesPass(text.substr(bom), section_ends))
    return false;
  int depth = 0, deepest = 0;
  thread_local TPrefixScope scope;
  scope.Clear(text);
  TTagShapes shapes;
  // From markup to markup: each turn takes the markup at a "<", then the
  // content up to the next one, so that no turn asks which of the two it is at.
  for (size_t i = root.start;;) {
    if (depth == 0 && i != root.start) return false;
    const char kind = i + 1 < size ? text[i + 1] : '\0';
    if (kind == '/') {
      i = FindByte(text, i + 2, '>') + 1;
      if (i > size || --depth < 0) return false;
      scope.Leave(depth);
    } else if (kind == '!') {
      std::string_view rest = text.substr(i);
      if (rest.starts_with("<!--")) {
        const size_t end = After(text, i + 4, "-->", i);
        if (CommentFault(text, i, end)) return false;
        i = end;
      } else if (rest.starts_with("<![CDATA[")) {
        i = After(text, i + 9, "]]>", i), ++sections;
      } else {
        return false;
      }
    } else if (kind == '?') {
      const size_t end = After(text, i + 2, "?>", i);
      if (InstructionFault(text, i, end, false)) return false;
      i = end;
    } else {
      bool special = false;
      uint64_t locals = 0;
      const size_t name_end = NameEnd(text, i + 1);
      const std::string_view element = text.substr(i + 1, name_end - i - 1);
      TQuickNames names;
      const TTagShapes::TShape* shape = shapes.Find(element);
      size_t end = shape ? ShapedStartTagEnd(text, name_end, *shape, scope) : std::string_view::npos;
      if (end == std::string_view::npos) {
        end = QuickStartTagEnd(text, name_end, special, locals, names);
        if (end != std::string_view::npos && !special) shapes.Keep(element, names);
      }
      const bool careful = end == std::string_view::npos;
      if (careful) {
        special = false;
        locals = kAnyLocalNames;  // the careful scan reads no names
        end = StartTagEnd(text, i, special);
      }
      // Names read exactly where the quick steps were not sure of them or
      // the tag declares or uses prefixes; else only the element's prefix.
      if (careful)
        CheckTagNames(text, i, depth + 1, scope);
      else if (special)
        CheckQuickTagNames(text, i, element, names, depth + 1, scope);
      else
        scope.CheckElement(element, i);
      if (special && scan) {
        scan->special_names.push_back(i + 1);
        scan->special_locals.push_back(locals);
      }
      if (text[end - 1] != '/')
        deepest = std::max(deepest, ++depth);
      else
        scope.Leave(depth);
      i = end + 1;
    }
    const size_t next = FindByte(text, i, '<');
    if (depth == 0) {
      // After the document element: blanks to the end. The deepest
      // element's content, if it has any, one level deeper. Every "]]>"
      // ended a CDATA section: none stood in text (nor elsewhere).
      return next >= size && AllBlank(text.substr(i)) && (max_depth <= 0 || deepest + 1 <= max_depth) &&
             section_ends == sections;
    }
    if (next >= size) return false;
    if (next > i && scan && !scan->blank_text) scan->blank_text = AllBlank(text.substr(i, next - i));
    i = next;
  }
}

}  // namespace

void AllowWideSteps(bool allowed) { wide_steps_allowed = allowed; }

namespace {
// Empties `scan` keeping its storage: a loader reuses one.
void Reset(TWellFormedScan* scan) {
  if (!scan) return;
  scan->special_names.clear();
  scan->special_locals.clear();
  scan->offsets_known = true;
  scan->blank_text = false;
}
}  // namespace

void CheckWellFormedCharacters(std::string_view text, std::string_view encoding, int max_depth,
                               TWellFormedScan* scan, const TDocumentElementAt* root) {
  Reset(scan);
  if (encoding.empty()) CheckDeclaredEncoding(text.substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0));
  if (encoding.empty() && root) {
    const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    bool passes = false;
    try {
      passes = PassesLightly(text, bom, *root, max_depth, scan);
    } catch (const EDOMParseError&) {
      // The full scan says why.
    }
    if (passes) return;
    Reset(scan);  // the full scan finds it all again
  }
  std::string converted;
  if (!encoding.empty()) {
    converted = ToUtf8(text, encoding);
    text = converted;
    if (scan) scan->offsets_known = false;  // offsets of the converted text are no offsets of the document's
  }
  size_t bom = 0;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
    bom = 3;
  }
  CheckCharacters(text);
  // The nesting as the DOM counts it: an element inside `depth` elements,
  // and any node of its content (text that is not all blank, a comment, a
  // processing instruction, a CDATA section), is a node at depth + 1.
  auto nest = [&](int node_depth, size_t at) {
    if (max_depth > 0 && node_depth > max_depth)
      Fail("XML nests deeper than " + std::to_string(max_depth) + " levels", at);
  };
  int depth = 0;
  thread_local TPrefixScope scope;
  scope.Clear(text);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '&') {
      if (depth == 0) Fail("Text is not allowed outside the document element", i);
      nest(depth + 1, i);
      i = CheckReference(text, i);
      continue;
    }
    if (c != '<') {
      if (depth == 0 && !IsBlank(c)) Fail("Text is not allowed outside the document element", i);
      if (depth > 0 && !IsBlank(c)) nest(depth + 1, i);
      if (c == ']' && text.substr(i, 3) == "]]>") Fail("\"]]>\" in text", i);
      ++i;
      if (depth > 0) {
        // A run of text up to the next markup; its references are checked
        // here, and it may not hold "]]>", which only ends a CDATA section.
        constexpr char kTextStops[] = {'<', '&', ']'};
        const size_t start = i;
        for (i = FindAny(text, i, kTextStops); i < text.size() && text[i] != '<';) {
          if (text[i] == '&') {
            i = CheckReference(text, i);
          } else {
            if (text.substr(i, 3) == "]]>") Fail("\"]]>\" in text", i);
            ++i;
          }
          i = FindAny(text, i, kTextStops);
        }
        if (max_depth > 0 && depth + 1 > max_depth)
          for (size_t k = start; k < i; ++k)
            if (!IsBlank(text[k])) nest(depth + 1, k);
        if (scan && !scan->blank_text && IsBlank(c)) {
          bool blank = true;
          for (size_t k = start; k < i && blank; ++k) blank = IsBlank(text[k]);
          scan->blank_text = blank;
        }
      }
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      nest(depth + 1, i);
      const size_t end = After(text, i + 4, "-->", i);
      if (CommentFault(text, i, end)) Fail("\"--\" in a comment", i);
      i = end;
    } else if (rest.starts_with("<?")) {
      nest(depth + 1, i);
      size_t end = After(text, i + 2, "?>", i);
      if (const char* fault = InstructionFault(text, i, end, i == 0)) Fail(fault, i);
      i = end;
    } else if (rest.starts_with("<![CDATA[")) {
      if (depth == 0) Fail("Text is not allowed outside the document element", i);
      nest(depth + 1, i);
      i = After(text, i + 9, "]]>", i);
    } else if (rest.starts_with("<!")) {
      Fail("DTD is prohibited", i);
    } else if (rest.starts_with("</")) {
      i = After(text, i + 2, ">", i);
      scope.Leave(--depth);
    } else {
      // A start tag: its attribute values may hold references and ">".
      nest(depth + 1, i);
      // A prefixed attribute or a namespace declaration makes the element
      // one for the full matching rule.
      bool special = false;
      const size_t at = StartTagEnd(text, i, special);
      CheckTagNames(text, i, depth + 1, scope);
      if (special && scan) scan->special_names.push_back(bom + i + 1);
      if (text[at - 1] != '/')
        ++depth;
      else
        scope.Leave(depth);
      i = at + 1;
    }
  }
}

bool IsUriReference(std::string_view name) {
  // Documents declare the same few namespaces over and over: the latest
  // names taken are known without parsing them again, a thread's own.
  constexpr size_t kKept = 8;
  thread_local std::string taken[kKept];
  thread_local size_t kept = 0;
  for (size_t k = 0; k < std::min(kept, kKept); ++k)
    if (taken[k] == name) return true;
  if (name.find('\0') != std::string_view::npos) return false;
  const std::string text(name);
  xmlURIPtr parsed = xmlParseURI(text.c_str());
  if (!parsed) return false;
  xmlFreeURI(parsed);
  taken[kept++ % kKept] = text;
  return true;
}

size_t ElementTextEnd(std::string_view text, size_t start) {
  constexpr size_t kNone = std::string_view::npos;
  auto after = [&](size_t from, std::string_view terminator) {
    size_t end = text.find(terminator, from);
    return end == kNone ? kNone : end + terminator.size();
  };
  int depth = 0;
  for (size_t i = start; i < text.size();) {
    if (text[i] != '<') {
      i = text.find('<', i);
      if (i == kNone) return kNone;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = after(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = after(i + 9, "]]>");
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      i = after(i + 2, ">");
    } else if (rest.starts_with("</")) {
      i = after(i + 2, ">");
      if (--depth == 0) return i;
    } else {
      size_t at = i + 1;
      for (char quote = 0; at < text.size(); ++at) {
        const char t = text[at];
        if (quote) {
          if (t == quote) quote = 0;
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '>') {
          break;
        }
      }
      if (at >= text.size()) return kNone;
      i = at + 1;
      if (text[at - 1] == '/') {
        if (depth == 0) return i;
      } else {
        ++depth;
      }
    }
    if (i == kNone) return kNone;
  }
  return kNone;
}

}  // namespace brulon::xml_detail
