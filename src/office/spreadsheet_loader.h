#pragma once
// The one routine that turns a sheet of a workbook into an in-memory table
// of text fields, which the import processes then walk row by row by field
// name.

#include <string>
#include <string_view>

#include "base/dataset.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

// Replaces `table`'s fields and data with the sheet `sheet_name` of `xls`
// (sheet 1 when empty; names compared exactly): one text field per column,
// named by its row-1 text (XYZ1, XYZ2, ... for empty headers), and one
// record per later row that holds any non-blank text. `as_text` takes each
// cell as the sheet shows it, otherwise its raw value as text. Texts are
// held in the system code page (Windows-1252): other characters become "?".
// Answers "OK", an empty text when `xls` is null, or the error message;
// it never throws. `unused` is kept for the callers, which pass 5.
std::string XlsSheetToVirtualTable(bool as_text, TVirtualTable& table, TXlsWorkbook* xls,
                                   std::string_view sheet_name, int unused = 5);

// The variants of the routine that the customer add-ons read their sheets
// with. The default is the routine above.
struct TSheetTableOptions {
  // Fields sized to the column widths, every used column first fitted to its
  // content; otherwise fields without a size, so that no text is cut.
  bool size_fields = true;
  // An empty header is named XYZ1, XYZ2, ...; otherwise it keeps the empty
  // name (so a second empty header is a duplicate column).
  bool name_empty_headers = true;
  // Every sheet row from 2 to the last used row gives a record, blank ones
  // included; otherwise only rows that hold non-blank text.
  bool keep_blank_rows = false;
};
std::string XlsSheetToVirtualTable(bool as_text, TVirtualTable& table, TXlsWorkbook* xls,
                                   std::string_view sheet_name, const TSheetTableOptions& options);

}  // namespace brulon
