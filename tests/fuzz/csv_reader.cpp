// Fuzz target: arbitrary bytes through the CSV readers, with the delimiter
// the first byte names: the workbook reader, the bank statement imports'
// parser (its fields also read as the layout imports read numbers and
// dates), and the record reader they share, with and without quoted line
// breaks. Every record moves the scan forward; only the readers' own errors
// may escape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/csv_parser.h"
#include "import/layout_values.h"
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
  // The bank statement imports' parser, its lines read whole and by name,
  // and their fields read as the layout imports read cell values.
  for (bool heading_is_data : {false, true}) {
    try {
      TCSVParser csv;
      csv.SetDelimeter(delimiter);
      csv.OpenText(std::string(text), heading_is_data);
      for (int line = 0; !csv.Eof() && line < 1000; csv.Next(), ++line) {
        for (const std::string& field : csv.CurrentFields()) {
          import_layout::ReadLayoutNumber(field, true);
          import_layout::ReadLayoutDate(field);
        }
        csv.Fields(0);
        csv.FieldByName("Fecha");
      }
    } catch (const ECsvError&) {
    }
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
