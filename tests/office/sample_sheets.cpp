/*
 * Builds sheets as flat lists of cells with zero-based positions, and turns such lists into an
 * XLSX file or CSV text. Small helpers make the cells; a date is a number cell holding a serial,
 * with its kind changed afterwards. The XLSX path passes that serial to the library with a number
 * format, while the CSV path has to spell the date out itself. The XLS form is not written here,
 * only located on disk.
 */
#include "sample_sheets.h"

#include <xlsxwriter.h>

#include <map>
#include <stdexcept>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon::test {
namespace {

// Leaves the kind at the default of TBiffCell, which must be Text for the writers below to pick up
// the text.
TBiffCell Text(int row, int col, std::string text) {
  TBiffCell cell;
  cell.row = row;
  cell.col = col;
  cell.text = std::move(text);
  return cell;
}

TBiffCell Number(int row, int col, double number) {
  TBiffCell cell;
  cell.row = row;
  cell.col = col;
  cell.kind = TBiffCell::Number;
  cell.number = number;
  return cell;
}

TBiffCell Date(int row, int col, int year, int month, int day) {
  // The encoded date is dereferenced unchecked, so year, month and day must form a real date, as
  // 29 February 2000 does.
  TBiffCell cell = Number(row, col, *EncodeDate(year, month, day));
  cell.kind = TBiffCell::Date;
  return cell;
}

std::string DayMonthYear(double serial) {
  TDateParts parts = DecodeDateTime(serial);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", parts.day, parts.month, parts.year);
  return buffer;
}

}  // namespace

TBiffSheet SampleDataSheet() {
  // Columns 1 and 4 have no header: column 1 still holds an "x" further down, column 4 holds
  // nothing. "0012" is a text cell, so its zeros stay.
  return {"Datos",
          {
              Text(0, 0, "Fecha"), Text(0, 2, "Importe"), Text(0, 3, "Concepto"), Text(0, 5, "Código"),
              Date(1, 0, 2024, 3, 15), Number(1, 2, 1234.5), Text(1, 3, "Pago año"), Text(1, 5, "A-1"),
              // row 3 of the sheet is empty
              Date(3, 0, 2023, 12, 31), Text(3, 1, "x"), Number(3, 2, -20), Text(3, 3, "  "), Text(3, 5, "0012"),
              Text(4, 0, " "),  // blanks only: no record
              Number(5, 2, 0.1), Text(5, 3, "Ünicode € ş, \"q\""),
              Date(6, 0, 2000, 2, 29), Number(6, 2, 1000000), Text(6, 3, "Último"), Text(6, 5, "Z"),
          }};
}

TBiffSheet SampleDuplicateSheet() {
  return {"Duplicados", {Text(0, 0, "Total"), Text(0, 1, "TOTAL"), Number(1, 0, 1), Number(1, 1, 2)}};
}

void WriteXlsx(const std::filesystem::path& file, const std::vector<TBiffSheet>& sheets, const char* date_format) {
  lxw_workbook* workbook = workbook_new(file.c_str());
  if (!workbook) throw std::runtime_error("cannot create " + file.string());
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, date_format);
  std::map<std::string, lxw_format*> formats;  // a cell's own number format, made once
  auto format_of = [&](const TBiffCell& c) -> lxw_format* {
    // A cell's own format wins over its kind; a null format leaves a plain number in the library's
    // default.
    if (c.format.empty()) return c.kind == TBiffCell::Date ? date : nullptr;
    // A reference into the map: a new code starts as null, and the assignment below stores the
    // format for later cells.
    lxw_format*& format = formats[c.format];
    if (!format) {
      format = workbook_add_format(workbook);
      format_set_num_format(format, c.format.c_str());
    }
    return format;
  };
  for (const TBiffSheet& sheet : sheets) {
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.c_str());
    for (const TBiffCell& c : sheet.cells) {
      auto row = static_cast<lxw_row_t>(c.row);
      auto col = static_cast<lxw_col_t>(c.col);
      if (c.kind == TBiffCell::Text) worksheet_write_string(worksheet, row, col, c.text.c_str(), nullptr);
      else worksheet_write_number(worksheet, row, col, c.number, format_of(c));
    }
  }
  // Closing is what writes the file, and it also frees the workbook with its formats, so none of
  // these pointers may be used afterwards.
  if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + file.string());
}

std::string CsvText(const TBiffSheet& sheet) {
  // Keyed by position, so the list may be in any order and a later cell replaces an earlier one at
  // the same place.
  std::map<std::pair<int, int>, std::string> cells;
  int rows = 0, cols = 0;
  for (const TBiffCell& c : sheet.cells) {
    std::string text = c.kind == TBiffCell::Text ? c.text
                     : c.kind == TBiffCell::Date ? DayMonthYear(c.number) : FormatGeneral(c.number);
    // Only these characters call for quotes, and inner quotes are doubled: a,"q" becomes
    // "a,""q""".
    if (text.find_first_of(",\"\r\n") != std::string::npos) {
      std::string quoted = "\"";
      for (char ch : text) {
        if (ch == '"') quoted += "\"\"";
        else quoted.push_back(ch);
      }
      text = quoted + "\"";
    }
    cells[{c.row, c.col}] = text;
    rows = std::max(rows, c.row + 1);
    cols = std::max(cols, c.col + 1);
  }
  std::string out;
  // Every row is padded to the widest one. The sample data gives 7 rows of 6 columns, and its
  // empty row 2 becomes five commas. A sheet without cells gives an empty text.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (c > 0) out += ",";
      auto it = cells.find({r, c});
      if (it != cells.end()) out += it->second;
    }
    out += "\r\n";
  }
  return out;
}

std::filesystem::path SampleXlsFixture() {
  // Written by WriteBiff8Workbook({SampleDataSheet(), SampleDuplicateSheet()});
  // the test SampleXlsFixture.MatchesItsGenerator rewrites it when run with
  // BRULON_REGENERATE_FIXTURES=1.
  return std::filesystem::path(BRULON_SOURCE_DIR) / "tests/office/data/samples.xls";
}

}  // namespace brulon::test
