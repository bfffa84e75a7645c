/*
 * Reads a delimited file whole, decodes it to UTF-8 and cuts it into line views, then splits one
 * line at a time when a field is asked for. The opening calls end in Load, which sets the column
 * names and the first current line; Next only moves on from there. The field readers share one
 * cached split of the current line. The views point into text_, so that text must stay unchanged
 * until Load runs again.
 */
#include "import/csv_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {

namespace {

// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD so that the
// text stays valid for the database.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  // A last odd byte is dropped, as the loop takes whole units only.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D followed by DE00 gives 10000 + F400 + 200, which is 1F600, all in hex.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

bool IsAscii(std::string_view bytes) {
  // Eight bytes at a time: a set high bit anywhere is a byte of 128 or more.
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  // The remaining bytes, seven at most, gather in the lowest byte of high, which the mask tests as
  // well.
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

std::string DecodeFile(std::string bytes) {
  std::string_view view(bytes);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") return ValidUtf8(view.substr(3));
  if (view.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(view.substr(2), false);
  if (view.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(view.substr(2), true);
  // Plain ASCII reads the same in every one of these code pages.
  if (IsAscii(view)) return bytes;
  return AnsiToUtf8(view);
}

// The lines of a text at CR LF, LF or CR, found by memchr; a final line
// break opens no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t cr = text.find('\r'), lf = text.find('\n');
  for (size_t at = 0; at < text.size();) {
    // A position is searched again only once it lies behind the current line, so a long text is
    // not rescanned for every line. For a, CR LF, b, LF the first line ends at 1, the next starts
    // at 3 and ends at 4, and the loop stops at 5.
    if (cr != std::string_view::npos && cr < at) cr = text.find('\r', at);
    if (lf != std::string_view::npos && lf < at) lf = text.find('\n', at);
    const size_t end = std::min({cr, lf, text.size()});
    lines.push_back(text.substr(at, end - at));
    at = end + ((end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace

void TCSVParser::Open() {
  OpenText(ReadFileBytes(GCsvFileName), false);
}

void TCSVParser::Openbk002() {
  OpenText(ReadFileBytes(GCsvFileName), true);
}

void TCSVParser::OpenText(std::string bytes, bool heading_is_data) {
  text_ = DecodeFile(std::move(bytes));
  Load(heading_is_data);
}

void TCSVParser::Load(bool heading_is_data) {
  GCsvStringList.clear();
  GCsvColNames.clear();
  split_index_ = -1;
  std::vector<std::string_view> lines = Lines(text_);
  if (lines.empty()) throw ECsvError("The file " + GCsvFileName + " is empty");
  TCsvRecord heading;
  ReadCsvRecord(lines[0], 0, GCsvDelimiter, false, heading);
  if (heading.unclosed_quote) throw ECsvError("Line 1: a quoted field is not closed");
  GCsvColNames = std::move(heading.fields);
  GCsvColCount = static_cast<int>(GCsvColNames.size());
  GCsvStringList.assign(lines.begin() + (heading_is_data ? 0 : 1), lines.end());
  GCsvRowCount = static_cast<int>(GCsvStringList.size());
  GRowsCurrentIndex = 0;
  GEof = false;
}

void TCSVParser::SplitCurrent() {
  if (split_index_ == GRowsCurrentIndex) return;
  if (GRowsCurrentIndex < 0 || GRowsCurrentIndex >= GCsvRowCount)
    throw ECsvError("List index out of bounds (" + std::to_string(GRowsCurrentIndex) + ")");
  ReadCsvRecord(GCsvStringList[static_cast<size_t>(GRowsCurrentIndex)], 0, GCsvDelimiter, false, current_);
  if (current_.unclosed_quote)
    throw ECsvError("Line " + std::to_string(GRowsCurrentIndex + 1) + ": a quoted field is not closed");
  // Set only after a good split, so a line with an open quote fails again on each read.
  split_index_ = GRowsCurrentIndex;
}

// The result is overwritten when another line is split, so a caller that needs it for longer must
// copy it.
const std::vector<std::string>& TCSVParser::CurrentFields() {
  SplitCurrent();
  return current_.fields;
}

const std::string& TCSVParser::Fields(int AColNo) {
  // The heading limits the column first, then the line itself: with five names and a line of three
  // fields, column 5 fails here and column 4 fails below.
  if (AColNo > GCsvColCount - 1)
    throw ECsvError("out of index column, Max: Fields[" + std::to_string(GCsvColCount) + "]");
  const std::vector<std::string>& fields = CurrentFields();
  if (AColNo < 0 || static_cast<size_t>(AColNo) >= fields.size())
    throw ECsvError("List index out of bounds (" + std::to_string(AColNo) + ")");
  return fields[static_cast<size_t>(AColNo)];
}

const std::string& TCSVParser::FieldByName(std::string_view AColName) {
  const std::string wanted = LowerCase(AColName);
  // With a repeated column name the first one wins.
  for (size_t i = 0; i < GCsvColNames.size(); ++i)
    if (LowerCase(GCsvColNames[i]) == wanted) return Fields(static_cast<int>(i));
  throw ECsvError("Column " + std::string(AColName) + " Not Found");
}

void TCSVParser::Next() {
  ++GRowsCurrentIndex;
  if (GRowsCurrentIndex >= GCsvRowCount) GEof = true;
}

}  // namespace brulon
