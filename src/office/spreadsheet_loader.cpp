#include "office/spreadsheet_loader.h"

#include <cmath>

#include "base/strings.h"

namespace brulon {
namespace {

// The table's text fields are 8-bit strings of the system code page: a
// character outside Windows-1252 does not survive the round trip.
std::string ToSystemCodePage(std::string text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return AnsiToUtf8(Utf8ToAnsi(text));
  return text;
}

// Autofit floor: 11 units of 1/256 of the digit width.
constexpr int kMinimumWidth = 11;

bool SelectSheet(TXlsWorkbook& xls, std::string_view sheet_name) {
  if (sheet_name.empty()) {
    xls.SetActiveSheet(1);
    return true;
  }
  int tried = 0;
  while (xls.SheetName() != sheet_name && tried < xls.SheetCount()) {
    ++tried;
    xls.SetActiveSheet(tried);
  }
  return xls.SheetName() == sheet_name;
}

}  // namespace

std::string XlsSheetToVirtualTable(bool as_text, TVirtualTable& table, TXlsWorkbook* xls,
                                   std::string_view sheet_name, int /*unused*/) {
  return XlsSheetToVirtualTable(as_text, table, xls, sheet_name, TSheetTableOptions{});
}

std::string XlsSheetToVirtualTable(bool as_text, TVirtualTable& table, TXlsWorkbook* xls,
                                   std::string_view sheet_name, const TSheetTableOptions& options) {
  if (!xls) return {};
  int row = 0;
  try {
    table.Close();
    table.ClearData();
    table.ClearFields();
    if (!SelectSheet(*xls, sheet_name))
      return "No se encontró la hoja " + std::string(sheet_name) + " a procesar";

    const int columns = xls->ColCount();
    const int rows = xls->RowCount();
    // Every record holds all the columns: a few cells spread over many rows
    // and columns would make a table far larger than the sheet's cells.
    size_t data_rows = 0;
    if (options.keep_blank_rows)
      data_rows = rows > 1 ? static_cast<size_t>(rows - 1) : 0;
    else
      for (int used = xls->NextUsedRow(1); used != 0; used = xls->NextUsedRow(used)) ++data_rows;
    if (!TXlsSheet::GridFits(data_rows * static_cast<size_t>(columns), xls->CellCount()))
      return "Error al leer la información del archivo. Renglón: 0. La hoja " + xls->SheetName() + " reparte " +
             std::to_string(xls->CellCount()) + " celdas en " + std::to_string(data_rows) + " renglones de " +
             std::to_string(columns) + " columnas, más de lo que cabe en memoria.";
    if (options.size_fields) xls->AutofitColumns(1, columns, 1, rows, kMinimumWidth);
    int empty_headers = 0;
    for (int col = 1; col <= columns; ++col) {
      std::string name = ToSystemCodePage(xls->CellText(1, col));
      if (name.empty() && options.name_empty_headers) name = "XYZ" + std::to_string(++empty_headers);
      double pixels = static_cast<double>(xls->ColumnWidth(col)) * TXlsWorkbook::DefaultFontDigitWidth() / 256.0;
      TFieldDef field;
      field.name = std::move(name);
      field.type = TFieldType::String;
      field.size = options.size_fields ? std::max(1, static_cast<int>(std::lround(pixels))) : 0;
      field.required = false;
      table.AddField(std::move(field));
    }
    table.Open();

    // Rows without cells would give no record: only the rows that hold
    // cells are visited, and of them only the columns they hold are read.
    // Kept blank rows are visited one by one: the table has a record per row.
    auto next_row = [&](int after) {
      if (!options.keep_blank_rows) return xls->NextUsedRow(after);
      return after < rows ? after + 1 : 0;
    };
    for (row = next_row(1); row != 0; row = next_row(row)) {
      table.Append();
      bool any = false;
      const int row_columns = xls->RowColCount(row);
      for (int col = 1; col <= columns; ++col) {
        std::string text;
        if (col <= row_columns)
          text = ToSystemCodePage(as_text ? xls->CellText(row, col) : xls->CellValueText(row, col));
        size_t field = static_cast<size_t>(col - 1);
        // What counts is the stored value, which differs from the text only
        // when the field's size cut it.
        bool may_be_cut = text.size() > static_cast<size_t>(table.Field(field).size);
        if (!any && !may_be_cut) any = !Trim(text).empty();
        table.SetFieldValue(field, Value(std::move(text)));
        if (!any && may_be_cut) any = !Trim(NoNullString(table.FieldByIndex(field))).empty();
      }
      if (any || options.keep_blank_rows) table.Post();
      else table.Cancel();
    }
    return "OK";
  } catch (...) {
    if (row == 0)
      return "Error al leer la información del archivo. Renglón: 0. Verificar la estructura del archivo "
             "(columnas duplicadas).";
    return "Error al leer la información del archivo. Renglón: " + std::to_string(row);
  }
}

}  // namespace brulon
