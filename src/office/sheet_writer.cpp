/*
 * Collects formats and cells in memory and hands them to libxlsxwriter in one pass when Save is
 * called. AddFormat gives out positions in formats_, and the setters check them before storing
 * them in a cell, so Save can index by a cell's format without checking again. Save changes
 * nothing in the writer, so more cells can be set and the workbook saved again.
 */
#include "office/sheet_writer.h"

#include <xlsxwriter.h>

#include <stdexcept>

namespace brulon {

// One default-built format fills position 0, which DefaultFormat reads and new cells refer to.
TXlsxSheetWriter::TXlsxSheetWriter(std::string sheet_name)
    : sheet_name_(std::move(sheet_name)), formats_(1) {}

TSheetCellFormat TXlsxSheetWriter::DefaultFormat() const { return formats_.front(); }

int TXlsxSheetWriter::AddFormat(const TSheetCellFormat& format) {
  formats_.push_back(format);
  return static_cast<int>(formats_.size()) - 1;
}

// Creates the cell on first access, with format 0 and no text. The limits are the sheet size of
// .xlsx: 2^20 rows and 2^14 columns.
TXlsxSheetWriter::TCell& TXlsxSheetWriter::Cell(int row, int col) {
  if (row < 1 || col < 1 || row > 1048576 || col > 16384)
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col) + " is outside the sheet");
  return cells_[{row, col}];
}

int TXlsxSheetWriter::CheckedFormat(int format) const {
  if (format < 0 || format >= static_cast<int>(formats_.size()))
    throw std::out_of_range("no cell format " + std::to_string(format));
  return format;
}

// The right side of an assignment is evaluated first, so a bad format index throws before a cell
// is created.
void TXlsxSheetWriter::SetCellFormat(int row, int col, int format) { Cell(row, col).format = CheckedFormat(format); }

void TXlsxSheetWriter::SetCellValue(int row, int col, const std::string& text, int format) {
  TCell& cell = Cell(row, col);
  if (format != -1) cell.format = CheckedFormat(format);
  cell.text = text;
}

namespace {

// The workbook owns the returned format and frees it on closing. Unset colours are not passed on,
// which leaves them automatic.
lxw_format* ToLxwFormat(lxw_workbook* workbook, const TSheetCellFormat& format) {
  lxw_format* result = workbook_add_format(workbook);
  format_set_font_name(result, format.font_name.c_str());
  format_set_font_size(result, format.font_size);
  if (format.font_color) format_set_font_color(result, static_cast<lxw_color_t>(*format.font_color));
  if (format.bold) format_set_bold(result);
  if (format.fill_pattern == TFillPattern::Solid) format_set_pattern(result, LXW_PATTERN_SOLID);
  if (format.fill_color) format_set_bg_color(result, static_cast<lxw_color_t>(*format.fill_color));
  return result;
}

}  // namespace

void TXlsxSheetWriter::Save(const std::string& path) const {
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (!workbook) throw std::runtime_error("cannot create the workbook " + path);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_name_.c_str());
  std::vector<lxw_format*> formats(formats_.size(), nullptr);
  // Starts at 1 so that entry 0 stays null, which libxlsxwriter takes as its own default format. A
  // blank cell with a null format is not written at all.
  for (size_t i = 1; i < formats_.size(); ++i) formats[i] = ToLxwFormat(workbook, formats_[i]);
  // A missing sheet is recorded instead of thrown here, because the workbook must still reach
  // workbook_close to be freed.
  lxw_error failure = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
  for (const auto& [at, cell] : cells_) {
    if (failure != LXW_NO_ERROR) break;
    // The library counts from 0, so cell 1,1 is written at 0,0.
    const lxw_row_t row = static_cast<lxw_row_t>(at.first - 1);
    const lxw_col_t col = static_cast<lxw_col_t>(at.second - 1);
    lxw_format* format = formats[cell.format];
    failure = cell.text && !cell.text->empty() ? worksheet_write_string(sheet, row, col, cell.text->c_str(), format)
                                               : worksheet_write_blank(sheet, row, col, format);
  }
  const lxw_error closed = workbook_close(workbook);  // frees the workbook in every case
  // The first failure is the one reported; the result of closing counts only if the cells went
  // well.
  if (failure == LXW_NO_ERROR) failure = closed;
  if (failure != LXW_NO_ERROR)
    throw std::runtime_error("cannot write the workbook " + path + ": " + lxw_strerror(failure));
}

}  // namespace brulon
