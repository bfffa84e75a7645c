// CSV texts as a one-sheet workbook. Every cell is a text as written: a
// CSV carries no types, so "0012" stays "0012" and a date stays as typed.

#include "office/csv_fields.h"

#include <algorithm>

#include "office/spreadsheet_readers.h"
#include "base/strings.h"

namespace brulon {

void ReadCsvRecord(std::string_view text, size_t pos, char delimiter, bool quotes_span_lines, TCsvRecord& record) {
  size_t used = 0;
  auto next_field = [&]() -> std::string& {
    if (used == record.fields.size()) record.fields.emplace_back();
    std::string& field = record.fields[used++];
    field.clear();
    return field;
  };
  record.inner_lines = 0;
  record.unclosed_quote = false;
  record.open_quote_line = 0;
  std::string* field = &next_field();
  bool quoted = false;
  // The next CR and LF at or after a position, each found once per pass over
  // it, so that plain runs are taken by memchr rather than byte by byte.
  size_t cr = std::string_view::npos, lf = std::string_view::npos;
  bool cr_known = false, lf_known = false;
  auto NextBreak = [&](size_t from) {
    if (!cr_known || (cr != std::string_view::npos && cr < from)) cr = text.find('\r', from), cr_known = true;
    if (!lf_known || (lf != std::string_view::npos && lf < from)) lf = text.find('\n', from), lf_known = true;
    return std::min(cr, lf);
  };
  size_t i = pos;
  while (i < text.size()) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field->push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      if ((c == '\r' || c == '\n') && !quotes_span_lines) break;  // the line ends the record, quote open
      if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++record.inner_lines;
      field->push_back(c);
      ++i;
      continue;
    }
    if (c == '"' && field->empty()) {
      quoted = true;
      record.open_quote_line = record.inner_lines;
    } else if (c != delimiter && c != '\r' && c != '\n') {
      // A run of plain characters is taken whole: a quote inside it is one of them.
      const size_t end = std::min(text.find(delimiter, i), NextBreak(i));
      field->append(text, i, std::min(end, text.size()) - i);
      i = end;
      continue;
    } else if (c == delimiter) {
      field = &next_field();
    } else if (c == '\r' || c == '\n') {
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      record.fields.resize(used);
      record.next = i;
      return;
    }
    ++i;
  }
  if (quoted) {
    record.unclosed_quote = true;
    // Without spanning, the open quote's line break still ends the record.
    if (i < text.size()) i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  }
  record.fields.resize(used);
  record.next = i;
}

TXlsWorkbook ReadCsvWorkbook(std::string_view bytes, std::string_view sheet_name, char delimiter) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string converted;
  if (!IsValidUtf8(bytes)) {
    converted = AnsiToUtf8(bytes);
    bytes = converted;
  }
  TXlsWorkbook workbook;
  TXlsSheet& sheet = workbook.AddSheet(std::string(sheet_name.empty() ? "Sheet1" : sheet_name));
  int row = 1;
  int line = 1;  // physical lines, counting those inside quoted fields
  TCsvRecord record;
  for (size_t pos = 0; pos < bytes.size(); pos = record.next, ++row) {
    ReadCsvRecord(bytes, pos, delimiter, true, record);
    // An unclosed quote would swallow the rest of the file into one field and
    // the load would answer "OK" with fewer rows.
    if (record.unclosed_quote)
      throw EWorkbookError("CSV '" + std::string(sheet_name) + "': the quoted field that begins on line " +
                           std::to_string(line + record.open_quote_line) + " is not closed");
    for (size_t col = 0; col < record.fields.size(); ++col) {
      if (record.fields[col].empty()) continue;
      TXlsCell& cell = sheet.At(row, static_cast<int>(col) + 1);
      cell.kind = TXlsCellKind::Text;
      cell.text = std::move(record.fields[col]);
    }
    line += 1 + record.inner_lines;
  }
  sheet.Finish();
  return workbook;
}

}  // namespace brulon
