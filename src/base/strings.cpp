#include "base/strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/character_cuts.h"
#include "base/numbers.h"
#include "base/text_search.h"
#include "base/value.h"

namespace brulon {
namespace {

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 where the byte
// maps to the C1 control of the same code.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one strict UTF-8 sequence at text[i] and moves i past it;
// answers false (i unchanged) for an invalid sequence.
bool DecodeUtf8(std::string_view text, size_t& i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  size_t length;
  uint32_t minimum;
  if (c >= 0xC2 && c <= 0xDF) { length = 2; minimum = 0x80; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { length = 3; minimum = 0x800; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { length = 4; minimum = 0x10000; cp = c & 0x07; }
  else return false;
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += length;
  return true;
}

// Length in bytes of the character that starts at text[i]: a valid UTF-8
// sequence, or one byte that is none (a stray continuation byte, a sequence
// cut short), which then counts as a character of its own. Counting stray
// bytes into the character before would let a cut to N characters keep any
// number of bytes.
size_t CharacterBytes(std::string_view text, size_t i) {
  size_t end = i;
  uint32_t cp;
  return DecodeUtf8(text, end, cp) ? end - i : 1;
}

constexpr std::string_view kZeros = "0000000000";
constexpr std::string_view kBlanks = "                                             ";
static_assert(kBlanks.size() == 45);

size_t Width(int width) { return width > 0 ? static_cast<size_t>(width) : 0; }

std::string LeftPadded(std::string_view padding, std::string_view text, int width) {
  std::string whole(padding);
  whole.append(text);
  return std::string(RightCharacters(whole, Width(width)));
}

std::string RightPadded(std::string_view text, std::string_view padding, int width) {
  std::string whole(text);
  whole.append(padding);
  return std::string(LeftCharacters(whole, Width(width)));
}

int ReadDatePart(std::string_view part, const char* what) {
  auto number = ParseInteger(part);
  if (!number || *number < INT32_MIN || *number > INT32_MAX)
    throw std::invalid_argument("'" + std::string(part) + "' is not a valid " + what);
  return static_cast<int>(*number);
}

std::string TwoCharactersOrMore(std::string_view part) {
  std::string padded(part);
  if (CharacterCount(padded) < 2) padded.insert(0, 2 - CharacterCount(padded), '0');
  return padded;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += CharacterBytes(text, i)) ++count;
  return count;
}

std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp;
    if (DecodeUtf8(text, i, cp)) {
      out.append(text.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      ++i;
    }
  }
  return out;
}

std::string_view LeftCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t taken = 0; i < text.size() && taken < count; ++taken) i += CharacterBytes(text, i);
  return text.substr(0, i);
}

std::string_view MiddleCharacters(std::string_view text, size_t first, size_t count) {
  size_t i = 0;
  for (size_t skipped = 0; i < text.size() && skipped < first; ++skipped) i += CharacterBytes(text, i);
  return LeftCharacters(text.substr(i), count);
}

std::string_view RightCharacters(std::string_view text, size_t count) {
  size_t total = CharacterCount(text);
  if (count >= total) return text;
  size_t skip = total - count, i = 0;
  for (size_t skipped = 0; skipped < skip; ++skipped) i += CharacterBytes(text, i);
  return text.substr(i);
}

TCharSet CharSetOf(std::string_view characters) {
  TCharSet set;
  size_t i = 0;
  while (i < characters.size()) {
    uint32_t cp;
    if (!DecodeUtf8(characters, i, cp)) {
      ++i;
      continue;
    }
    if (cp <= 255) set.set(cp);
  }
  return set;
}

std::string ZeroFillLeft(std::string_view text, int width) { return LeftPadded(kZeros, text, width); }
std::string PadLeftZeros(std::string_view text, int width) { return ZeroFillLeft(text, width); }
std::string PadRightZeros(std::string_view text, int width) { return RightPadded(text, kZeros, width); }
std::string PadLeftSpaces(std::string_view text, int width) { return LeftPadded(kBlanks, text, width); }
std::string PadRightSpaces(std::string_view text, int width) { return RightPadded(text, kBlanks, width); }

int CountOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int count = 0;
  for (size_t at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size()))
    ++count;
  return count;
}

std::string KeepChars(std::string_view text, const TCharSet& chars) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    uint32_t cp;
    if (!DecodeUtf8(text, i, cp)) {
      ++i;  // not a character of the text: never kept
      continue;
    }
    if (cp <= 255 && chars.test(cp)) out.append(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> SplitByDelimiters(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::vector<std::string_view> marks;
  for (size_t i = 0; i < delimiters.size();) {
    size_t bytes = CharacterBytes(delimiters, i);
    marks.push_back(delimiters.substr(i, bytes));
    i += bytes;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t bytes = CharacterBytes(text, i);
    std::string_view character = text.substr(i, bytes);
    bool is_mark = false;
    for (std::string_view mark : marks) is_mark = is_mark || mark == character;
    if (is_mark) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + bytes;
    }
    i += bytes;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string LoadTextFileAnyEncoding(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(file);
  } catch (const std::exception&) {
    return {};
  }
  return TextAnyEncoding(bytes);
}

std::string TextAnyEncoding(std::string_view bytes) {
  std::string_view text = bytes;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // Windows-1252 decodes every byte, so the 7-bit ASCII fall-back of the
  // original is never needed.
  if (IsValidUtf8(text)) return JoinLinesCrLf(SplitLines(text));
  std::string converted = AnsiToUtf8(text);
  return JoinLinesCrLf(SplitLines(converted));
}

TDateTime VariantTextToDateTime(const Value& value, int month) {
  switch (value.Kind()) {
    case TValueKind::Float:
    case TValueKind::Currency:
    case TValueKind::DateTime:
      return value.AsFloat();
    default:
      break;
  }
  std::string text = value.AsText();
  // One pass, as written: three blanks become two, not one.
  std::string folded;
  for (size_t i = 0; i < text.size(); ++i) {
    folded.push_back(text[i]);
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  std::vector<std::string> halves = SplitByDelimiters(folded, " ");
  std::string date_text = halves.empty() ? "" : halves[0];
  std::string time_text = halves.size() > 1 ? halves[1] : "";

  std::vector<std::string> date = SplitByDelimiters(Trim(date_text), "/");
  if (date.size() < 3) return 0;
  std::string wanted = TwoCharactersOrMore(std::to_string(month));
  size_t month_part;
  if (TwoCharactersOrMore(date[0]) == wanted) month_part = 0;
  else if (TwoCharactersOrMore(date[1]) == wanted) month_part = 1;
  else return 0;  // the third part is the year and cannot be the month too

  TDateParts parts;
  parts.month = ReadDatePart(date[month_part], "month");
  parts.day = ReadDatePart(date[1 - month_part], "day");
  parts.year = ReadDatePart(date[2], "year");
  std::vector<std::string> time = SplitByDelimiters(time_text, ":");
  if (!time.empty()) parts.hour = ReadDatePart(time[0], "hour");
  if (time.size() > 1) parts.minute = ReadDatePart(time[1], "minute");
  auto result = EncodeDateTime(parts);
  if (!result) throw std::invalid_argument("'" + text + "' is not a valid date and time");
  return *result;
}

std::string_view TrimLeft(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsTrimmed(text[start])) ++start;
  return text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

int64_t LeadingWholeNumber(std::string_view text) {
  size_t at = text.find_first_not_of(" \t");
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000000; ++at)
    value = value * 10 + (text[at] - '0');
  return value;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

size_t FirstInvalidUtf8(std::string_view bytes) {
  size_t i = 0;
  uint32_t cp;
  while (i < bytes.size()) {
    // Runs of ASCII, eight bytes at a time: most of a document is ASCII.
    uint64_t word;
    while (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += sizeof word;
    }
    if (i >= bytes.size()) break;
    if (!DecodeUtf8(bytes, i, cp)) return i;
  }
  return std::string_view::npos;
}

bool IsValidUtf8(std::string_view bytes) { return FirstInvalidUtf8(bytes) == std::string_view::npos; }

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 8);
  for (char c : ansi) {
    unsigned char byte = static_cast<unsigned char>(c);
    uint32_t cp = byte;
    if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0) cp = kCp1252High[byte - 0x80];
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!DecodeUtf8(text, i, cp)) {
      out.push_back('?');
      ++i;
      continue;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      uint32_t table = kCp1252High[k] != 0 ? kCp1252High[k] : 0x80u + static_cast<uint32_t>(k);
      if (table == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::string XmlEscaped(std::string_view text, bool quotes, std::string_view apostrophe) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? apostrophe : "'"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  // The system's reason with it: too many open files is no missing file.
  if (!in)
    throw std::runtime_error("Cannot open file " + file.string() +
                             (errno != 0 ? ": " + std::generic_category().message(errno) : std::string()));
  // Read in blocks: settings files are read on every call that needs them.
  std::string bytes;
  char block[16384];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
  if (in.bad()) throw std::runtime_error("Cannot read file " + file.string());
  return bytes;
}

std::string StringReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (size_t at = FindText(text, from); at != std::string_view::npos; at = FindText(text, from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace brulon
