/*
 * Finds, cuts out and rewrites pieces of XML by searching for literal markers, with no notion of
 * nesting, comments or CDATA. The readers return copies and report a miss as "" or kXmlNotFound,
 * and CadenaAddValue understands that second marker, so an attribute's result can go straight into
 * an original string. ReplaceAllText does the rewriting for the other routines. The declaration
 * helpers build on one another: the leading form is stripped first, and a copy is made only when
 * another declaration remains.
 */
#include "cfdi/model/raw_xml_text.h"

#include <cstring>

#include "base/strings.h"
#include "base/text_search.h"

namespace brulon {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first `pattern` in `text`, ASCII letters compared without case. The
// pattern begins with a blank, which memchr can look for as it stands.
size_t FindFolded(std::string_view text, std::string_view pattern) {
  // Without this check the unsigned subtraction below would wrap for a text shorter than the
  // pattern.
  if (text.size() < pattern.size()) return std::string_view::npos;
  const size_t last = text.size() - pattern.size();
  for (size_t i = 0; i <= last; ++i) {
    // The length admits only starting points where the whole pattern still fits, so text[i + k]
    // stays inside the text.
    const void* hit = std::memchr(text.data() + i, pattern[0], last - i + 1);
    if (!hit) return std::string_view::npos;
    i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    // memchr has already matched the first character, so the comparison starts at the second.
    size_t k = 1;
    while (k < pattern.size() && UpperAscii(text[i + k]) == UpperAscii(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

void ReplaceAllText(std::string& text, std::string_view from, std::string_view to) {
  // An empty marker is found at every position and would never move the search forward.
  if (from.empty()) return;
  size_t found = text.find(from);
  if (found == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (; found != std::string::npos; found = text.find(from, at)) {
    // The search resumes after the match in the unchanged source, so "aa" to "b" turns "aaa" into
    // "ba", and a replacement that contains the marker cannot loop.
    out.append(text, at, found - at).append(to);
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

int XmlCountBetween(std::string_view start, std::string_view end, std::string_view text) {
  int count = 0;
  size_t at = 0;
  while (true) {
    const size_t s = text.find(start, at);
    if (s == std::string_view::npos) return count;
    const size_t e = text.find(end, s + start.size());
    if (e == std::string_view::npos) return count;
    ++count;
    at = e + end.size();
  }
}

std::string XmlTextBetween(std::string_view start, std::string_view end, std::string_view text) {
  const size_t s = text.find(start);
  if (s == std::string_view::npos) return {};
  const size_t from = s + start.size();
  const size_t e = text.find(end, from);
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(from, e - from));
}

std::string XmlElementText(std::string_view start, std::string_view end, std::string_view text, int index) {
  std::string_view rest = text;
  std::string_view value;
  // Each pass finds one pair and cuts it off the front, so index 1 of "<a>1</a><a>2</a>" takes
  // "1", leaves "/a><a>2</a>" and then takes "2". A call always starts again from the left, so its
  // cost grows with the index.
  for (int pass = 0; pass <= index; ++pass) {
    const size_t s = rest.find(start);
    if (s == std::string_view::npos) return {};
    const size_t from = s + start.size();
    const size_t e = rest.find(end, from);
    // With no end marker left, no later pass can find one either, so the result is "".
    if (e == std::string_view::npos) {
      value = {};
      rest = rest.substr(from);
      continue;
    }
    value = rest.substr(from, e - from);
    // The next pass searches from the second character of the end marker.
    rest = rest.substr(e + 1);
  }
  return std::string(value);
}

std::string XmlAttrValue(std::string_view name, std::string_view tag) {
  std::string pattern;
  pattern.reserve(name.size() + 3);
  // The blank in front keeps a name from matching the tail of a longer one: "Total" is not found
  // in " SubTotal=". The value comes back still escaped.
  pattern.append(" ").append(name).append("=\"");
  const size_t found = FindFolded(tag, pattern);
  if (found == std::string_view::npos) return std::string(kXmlNotFound);
  const size_t from = found + pattern.size();
  const size_t close = tag.find('"', from);
  if (close == std::string_view::npos) return std::string(kXmlNotFound);
  return std::string(tag.substr(from, close - from));
}

std::string XmlAttrValueOrEmpty(std::string_view name, std::string_view tag) {
  std::string value = XmlAttrValue(name, tag);
  ReplaceAllText(value, kXmlNotFound, "");
  return value;
}

std::string XmlEscapeText(std::string_view text) { return XmlEscaped(text, false); }

std::string XmlEscapeAttribute(std::string_view text) { return XmlEscaped(text, true); }

// Decoded characters go to the output and are not read again, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string XmlUnescapeText(std::string_view text) {
  static constexpr struct {
    std::string_view entity;
    char character;
  } kEntities[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities)
        if (text.substr(i, e.entity.size()) == e.entity) {
          out += e.character;
          i += e.entity.size();
          decoded = true;
          break;
        }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::string CadenaNormalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 on are negative; compared without this cast they would
    // be dropped as control characters.
    const auto code = static_cast<unsigned char>(c);
    // The pipe separates the values of an original string, so one inside a value would look like a
    // boundary.
    if (c == '|') out += '/';
    // A tab becomes a blank, as its encoded form does: the attribute search
    // finds an attribute only after a blank.
    else if (c == '\t') out += ' ';
    else if (code < 32 && c != '\n' && c != '\r') continue;
    else out += c;
  }
  ReplaceAllText(out, "&#x9;", " ");
  return out;
}

// Only marks the gap in the value; unlike TZRKAddDato::AddValues it records no message.
Value IniValueOrError(std::string_view text) {
  return text.empty() ? Value(kIniValueError) : Value(text);
}

namespace {

constexpr std::string_view kLowerCaseUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Whether "<?xml" stands anywhere: found by its "?", which a document
// holds far more rarely than "<".
bool HoldsXmlDeclaration(std::string_view text) {
  for (size_t at = text.find('?'); at != std::string_view::npos; at = text.find('?', at + 1))
    if (at > 0 && text[at - 1] == '<' && text.substr(at + 1, 3) == "xml") return true;
  return false;
}

}  // namespace

std::string_view XmlWithoutLeadingUtf8Header(std::string_view xml) {
  // Matches at the very first byte only: a declaration after a line break or a byte order mark is
  // left in place here.
  if (xml.starts_with(kUtf8Declaration)) return xml.substr(kUtf8Declaration.size());
  if (xml.starts_with(kLowerCaseUtf8Declaration)) return xml.substr(kLowerCaseUtf8Declaration.size());
  return xml;
}

// The result is a view into either argument, so both must outlive it and stay unchanged while it
// is used.
std::string_view XmlTextAfterUtf8Header(std::string_view xml, std::string& storage) {
  // Mostly a declaration stands at the start and nowhere else: the text
  // after it is taken as it stands. Otherwise every one of both spellings goes.
  const std::string_view after = XmlWithoutLeadingUtf8Header(xml);
  // This test is wider than the two replacements: "<?xml-stylesheet" also leads to the copy, where
  // neither exact form matches it and it stays.
  if (!HoldsXmlDeclaration(after)) return after;
  storage.assign(xml);
  ReplaceAllText(storage, kUtf8Declaration, "");
  ReplaceAllText(storage, kLowerCaseUtf8Declaration, "");
  return storage;
}

std::string XmlEnsureUtf8Header(std::string_view xml) {
  std::string storage;
  const std::string_view after = XmlTextAfterUtf8Header(xml, storage);
  std::string text;
  text.reserve(kUtf8Declaration.size() + after.size());
  return text.append(kUtf8Declaration).append(after);
}

// kXmlNotFound leaves the string unchanged; a required empty value and
// kCadenaPipe append the separator alone; an optional empty value nothing.
void CadenaAddValue(std::string& cadena, std::string_view value, bool required) {
  // Tested before `required`, so an attribute that was not found adds no separator even when it is
  // required. Starting from "|4.0", a required "" gives "|4.0|", an optional "" leaves "|4.0", and
  // "A" gives "|4.0|A".
  if (value == kXmlNotFound) return;
  if (required && value.empty()) value = kCadenaPipe;
  if (value == kCadenaPipe) {
    cadena += '|';
    return;
  }
  if (!value.empty()) cadena.append("|").append(value);
}

}  // namespace brulon
