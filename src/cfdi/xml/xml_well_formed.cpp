#include "cfdi/xml/xml_well_formed.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "base/strings.h"
#include "cfdi/xml/xml_errors.h"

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

void CheckCharacters(std::string_view text) {
  if (size_t bad = FirstInvalidUtf8(text); bad != std::string_view::npos) Fail("Invalid UTF-8", bad);
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (!IsXmlChar(NextCodePoint(text, i))) Fail("A character that XML does not allow", at);
  }
}

// Characters of a reference's name ("amp", "#x9"); any byte of a
// multi-byte character too.
bool IsReferenceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The reference that starts at text[at] ("&"); answers the offset after its
// ";". An "&" that starts no reference is kept as text by the parser: the
// offset after it, so that a reference right behind it is still checked.
size_t CheckReference(std::string_view text, size_t at) {
  size_t semicolon = at + 1;
  while (semicolon < text.size() && IsReferenceChar(text[semicolon])) ++semicolon;
  if (semicolon >= text.size() || text[semicolon] != ';') return at + 1;
  std::string_view name = text.substr(at + 1, semicolon - at - 1);
  if (name.size() < 2 || name[0] != '#') return semicolon + 1;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  uint32_t cp = 0;
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || !IsXmlChar(cp))
    Fail("The character reference &" + std::string(name) + "; names a character that XML does not allow", at);
  return semicolon + 1;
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

}  // namespace

void CheckWellFormedCharacters(std::string_view text, std::string_view encoding) {
  std::string converted;
  if (!encoding.empty()) {
    converted = ToUtf8(text, encoding);
    text = converted;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  CheckCharacters(text);
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '&') {
      if (depth == 0) Fail("Text is not allowed outside the document element", i);
      i = CheckReference(text, i);
      continue;
    }
    if (c != '<') {
      if (depth == 0 && !IsBlank(c)) Fail("Text is not allowed outside the document element", i);
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = After(text, i + 4, "-->", i);
    } else if (rest.starts_with("<?")) {
      size_t end = After(text, i + 2, "?>", i);
      // The declaration's values are names and numbers: a reference there
      // would be decoded by the parser and written back as a character.
      bool declaration = rest.size() > 5 && rest.starts_with("<?xml") && IsBlank(rest[5]);
      if (declaration && text.substr(i + 1, end - i - 1).find_first_of("&<") != std::string_view::npos)
        Fail("A reference or markup in the XML declaration", i);
      i = end;
    } else if (rest.starts_with("<![CDATA[")) {
      if (depth == 0) Fail("Text is not allowed outside the document element", i);
      i = After(text, i + 9, "]]>", i);
    } else if (rest.starts_with("<!")) {
      Fail("DTD is prohibited", i);
    } else if (rest.starts_with("</")) {
      i = After(text, i + 2, ">", i);
      --depth;
    } else {
      // A start tag: its attribute values may hold references and ">".
      size_t at = i + 1;
      char quote = 0;
      for (; at < text.size(); ++at) {
        char t = text[at];
        if (quote) {
          if (t == quote) quote = 0;
          else if (t == '&') at = CheckReference(text, at) - 1;
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '>') {
          break;
        }
      }
      if (at >= text.size()) Fail("Unterminated tag", i);
      if (text[at - 1] != '/') ++depth;
      i = at + 1;
    }
  }
}

}  // namespace brulon::xml_detail
