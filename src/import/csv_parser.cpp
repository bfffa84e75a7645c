#include "import/csv_parser.h"

#include <cstdint>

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
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::string DecodeFile(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ValidUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  return AnsiToUtf8(bytes);
}

}  // namespace

void TCSVParser::Open() {
  OpenText(ReadFileBytes(GCsvFileName), false);
}

void TCSVParser::Openbk002() {
  OpenText(ReadFileBytes(GCsvFileName), true);
}

void TCSVParser::OpenText(std::string_view bytes, bool heading_is_data) {
  text_ = DecodeFile(bytes);
  Load(heading_is_data);
}

void TCSVParser::Load(bool heading_is_data) {
  GCsvStringList.clear();
  GCsvColNames.clear();
  split_index_ = -1;
  std::vector<std::string_view> lines = SplitLines(text_);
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
  split_index_ = GRowsCurrentIndex;
}

const std::vector<std::string>& TCSVParser::CurrentFields() {
  SplitCurrent();
  return current_.fields;
}

const std::string& TCSVParser::Fields(int AColNo) {
  if (AColNo > GCsvColCount - 1)
    throw ECsvError("out of index column, Max: Fields[" + std::to_string(GCsvColCount) + "]");
  const std::vector<std::string>& fields = CurrentFields();
  if (AColNo < 0 || static_cast<size_t>(AColNo) >= fields.size())
    throw ECsvError("List index out of bounds (" + std::to_string(AColNo) + ")");
  return fields[static_cast<size_t>(AColNo)];
}

const std::string& TCSVParser::FieldByName(std::string_view AColName) {
  const std::string wanted = LowerCase(AColName);
  for (size_t i = 0; i < GCsvColNames.size(); ++i)
    if (LowerCase(GCsvColNames[i]) == wanted) return Fields(static_cast<int>(i));
  throw ECsvError("Column " + std::string(AColName) + " Not Found");
}

void TCSVParser::Next() {
  ++GRowsCurrentIndex;
  if (GRowsCurrentIndex >= GCsvRowCount) GEof = true;
}

}  // namespace brulon
