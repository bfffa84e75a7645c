#pragma once
// The readers behind TXlsWorkbook, one per file format.

#include <filesystem>
#include <string_view>

#include "office/spreadsheet_workbook.h"

namespace brulon {

// An XLSX (SpreadsheetML) package held in memory.
TXlsWorkbook ReadXlsxWorkbook(std::string_view bytes, std::string_view name);
// An XLS workbook (BIFF8, or BIFF5 of Excel 5.0/95, in a compound file)
// held in memory, or read from a file; `name` names it in messages. A
// damaged, truncated or password-protected workbook throws EWorkbookError.
TXlsWorkbook ReadXlsWorkbook(std::string_view bytes, std::string_view name);
TXlsWorkbook ReadXlsWorkbook(const std::filesystem::path& file);
// A CSV text (UTF-8, or Windows-1252 when it is not valid UTF-8) as one
// sheet of texts, fields separated by `delimiter` ("," unless the caller's
// layout names another: ";", tab, "|") and quoted with '"'.
// A quoted field still open at the end of the text throws EWorkbookError
// naming the line where it began.
TXlsWorkbook ReadCsvWorkbook(std::string_view bytes, std::string_view sheet_name, char delimiter = ',');

}  // namespace brulon
