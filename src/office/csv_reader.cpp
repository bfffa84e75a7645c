// CSV texts as a one-sheet workbook. Every cell is a text as written: a
// CSV carries no types, so "0012" stays "0012" and a date stays as typed.

#include "office/spreadsheet_readers.h"
#include "base/strings.h"

namespace brulon {

TXlsWorkbook ReadCsvWorkbook(std::string_view bytes, std::string_view sheet_name, char delimiter) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string converted;
  if (!IsValidUtf8(bytes)) {
    converted = AnsiToUtf8(bytes);
    bytes = converted;
  }
  TXlsWorkbook workbook;
  TXlsSheet& sheet = workbook.AddSheet(std::string(sheet_name.empty() ? "Sheet1" : sheet_name));
  int row = 1, col = 1;
  int line = 1, quote_line = 0;  // physical lines, counting those inside quoted fields
  std::string field;
  bool quoted = false, any = false;
  auto end_field = [&] {
    if (!field.empty()) {
      TXlsCell& cell = sheet.At(row, col);
      cell.kind = TXlsCellKind::Text;
      cell.text = std::move(field);
    }
    field.clear();
    ++col;
  };
  size_t i = 0;
  while (i < bytes.size()) {
    char c = bytes[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        if (c == '\n' || (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
        field.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"' && field.empty()) {
      quoted = true;
      quote_line = line;
    } else if (c == delimiter) {
      end_field();
    } else if (c == '\r' || c == '\n') {
      end_field();
      ++row;
      col = 1;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      ++line;
    } else {
      field.push_back(c);
    }
    any = true;
    ++i;
  }
  // An unclosed quote would swallow the rest of the file into one field and
  // the load would answer "OK" with fewer rows.
  if (quoted)
    throw EWorkbookError("CSV '" + std::string(sheet_name) + "': the quoted field that begins on line " +
                         std::to_string(quote_line) + " is not closed");
  if (any && (col > 1 || !field.empty())) end_field();
  sheet.Finish();
  return workbook;
}

}  // namespace brulon
