#pragma once
// The readers behind TXlsWorkbook, one per file format.

#include <filesystem>
#include <string_view>

#include "office/spreadsheet_workbook.h"

namespace brulon {

// An XLSX (SpreadsheetML) package held in memory.
TXlsWorkbook ReadXlsxWorkbook(std::string_view bytes, std::string_view name);
// An XLS (BIFF) file, through FreeXL, which reads files only.
TXlsWorkbook ReadXlsWorkbook(const std::filesystem::path& file);
// A CSV text (UTF-8, or Windows-1252 when it is not valid UTF-8) as one
// sheet of texts, fields separated by `delimiter` ("," unless the caller's
// layout names another: ";", tab, "|") and quoted with '"'.
// A quoted field still open at the end of the text throws EWorkbookError
// naming the line where it began.
TXlsWorkbook ReadCsvWorkbook(std::string_view bytes, std::string_view sheet_name, char delimiter = ',');

}  // namespace brulon
