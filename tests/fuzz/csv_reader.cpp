// Fuzz target: arbitrary bytes through both CSV readers: the workbook
// reader with the delimiter the first byte names, and the line-based
// record reader, with and without quoted line breaks. Every record moves
// the scan forward; only the workbook reader's own error may escape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "office/csv_fields.h"
#include "office/spreadsheet_readers.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char kDelimiters[] = {',', ';', '\t', '|'};
  const char delimiter = kDelimiters[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    TXlsWorkbook book = ReadCsvWorkbook(text, "fuzz", delimiter);
    for (int r = book.NextUsedRow(0); r != 0; r = book.NextUsedRow(r))
      for (int c = 1; c <= book.RowColCount(r); ++c) book.CellText(r, c);
  } catch (const EWorkbookError&) {
  }
  for (bool quotes_span_lines : {false, true}) {
    TCsvRecord record;
    for (size_t pos = 0; pos < text.size();) {
      ReadCsvRecord(text, pos, delimiter, quotes_span_lines, record);
      if (record.next <= pos || record.next > text.size()) std::abort();  // no progress, or past the text
      pos = record.next;
    }
  }
  return 0;
}
