#pragma once
// The one quoting rule of the system's delimited texts, shared by the CSV
// workbook reader and the line-based CSV parser: fields are separated by the
// delimiter alone (blanks stay part of a field); a field that begins with a
// double quote runs to its closing quote, a doubled quote inside stands for
// one, and the quotes are removed; a record that ends with the delimiter has
// an empty last field.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

struct TCsvRecord {
  std::vector<std::string> fields;
  // Where the scan stopped: after the record's line break, or text.size().
  size_t next = 0;
  // Physical line breaks consumed inside quoted fields (multi-line records).
  int inner_lines = 0;
  // A quoted field was still open at the end of the text; `open_quote_line`
  // counts from the record's first line (0) to the line where it began.
  bool unclosed_quote = false;
  int open_quote_line = 0;
};

// Reads the record that begins at `pos` of `text` into `record` (its fields
// are reused, so a caller that scans many records allocates little). With
// `quotes_span_lines` a quoted field may hold line breaks (CR, LF, CR LF);
// without it every line break ends the record.
void ReadCsvRecord(std::string_view text, size_t pos, char delimiter, bool quotes_span_lines, TCsvRecord& record);

}  // namespace brulon
