#pragma once
// A spreadsheet workbook read into memory: its sheets, each cell's value
// and number format, and the text each cell shows. XLSX files are read by
// the OOXML package reader, XLS (BIFF) files by the workbook-stream reader
// of this library, CSV files as texts.
// The format is told by the content, not by the file name.
//
// A workbook belongs to one thread: the displayed-text routines keep a
// cache of parsed number formats.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "office/memory_stream.h"
#include "base/value.h"

namespace brulon {

class TNumberFormat;

// The content is not a workbook these readers know, or it is damaged.
class EWorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TXlsCellKind : uint8_t { Empty, Number, Text, Boolean, Error };

struct TXlsCell {
  TXlsCellKind kind = TXlsCellKind::Empty;
  uint32_t format = 0;  // number format slot of the workbook; 0 is "General"
  double number = 0;    // numbers and date serials; 1 or 0 for booleans
  std::string text;     // texts and error names ("#N/A"); for numbers, the
                        // shown text once AutofitColumns has measured it
};

// One row of a sheet that holds cells: cells[c - 1] up to its last used column.
struct TXlsRow {
  int number = 0;
  std::vector<TXlsCell> cells;
};

struct TXlsSheet {
  std::string name;
  // Only the rows that hold cells, in row order once Finish has run, so that
  // a few cells far apart cost what they hold, not their bounding box.
  std::vector<TXlsRow> rows;
  // Widths in 1/256 of the default font's digit width, by column from 1;
  // 0 is the default width.
  std::vector<int> column_widths;
  int column_count = 0;  // last used column
  int row_count = 0;     // last used row
  size_t cell_count = 0; // cells that hold a value

  // The cell to fill at (row, col), both from 1, growing the grid. Places
  // beyond the file formats' limits (1,048,576 rows, 16,384 columns), and
  // grids far larger than the cells they hold (a few cells spread to
  // far-apart places to exhaust the memory), throw EWorkbookError; for a
  // sheet of a workbook the grids of all its sheets count together, so that
  // many sheets do not multiply what one may hold.
  TXlsCell& At(int row, int col);
  // Sorts the rows, drops trailing empty cells and empty rows, and sets
  // column_count, row_count and cell_count.
  void Finish();
  // The row `row` (from 1) or nullptr when it holds no cells; after Finish.
  const TXlsRow* Row(int row) const;

  // Whether `grid_cells` places (cells and the gaps between them) for
  // `filled_cells` cells that hold a value stay within what memory allows.
  static bool GridFits(size_t grid_cells, size_t filled_cells) {
    return grid_cells <= 16 * filled_cells + 4000000;
  }

  // The places and filled cells of the grids of all the sheets of one workbook.
  struct TGridCount {
    size_t grid_cells = 0;
    size_t filled_cells = 0;
  };

 private:
  friend class TXlsWorkbook;
  size_t grid_cells_ = 0;
  size_t filled_cells_ = 0;
  std::shared_ptr<TGridCount> workbook_grid_;  // null for a sheet of no workbook
  bool sorted_ = true;
  std::unordered_map<int, size_t> row_index_;  // while reading: row number -> place in rows
};

enum class TWorkbookFormat { Xlsx, Xls, Csv };

class TXlsWorkbook {
 public:
  TXlsWorkbook();
  ~TXlsWorkbook();
  TXlsWorkbook(TXlsWorkbook&&) noexcept;
  TXlsWorkbook& operator=(TXlsWorkbook&&) noexcept;

  // Reads a workbook file or bytes; throws EWorkbookError (or EZipError for
  // a damaged XLSX) when it cannot. `name` names the source in messages and
  // gives a CSV sheet its name. Defined with the readers they dispatch to
  // (spreadsheet_readers.cpp), which stand above the workbook.
  static TXlsWorkbook Open(const std::filesystem::path& file);
  static TXlsWorkbook OpenBytes(std::string_view bytes, std::string_view name);
  // The whole stream from position 0.
  static TXlsWorkbook OpenStream(TMemoryStream& stream);
  static TWorkbookFormat DetectFormat(std::string_view bytes);

  int SheetCount() const { return static_cast<int>(sheets_.size()); }
  // The active sheet, from 1; on opening, the one the file marks active.
  int ActiveSheet() const { return active_; }
  void SetActiveSheet(int sheet);  // std::out_of_range outside 1..SheetCount()
  std::string SheetName() const;
  // Last used column and row of the active sheet (0 for an empty sheet).
  int ColCount() const;
  int RowCount() const;
  // The first row after `row` that holds a cell, 0 when there is none; the
  // last used column of a row (0 for an empty row); and the cells that hold
  // a value. Together they let a reader visit the cells that exist instead
  // of every place of the used range.
  int NextUsedRow(int row) const;
  int RowColCount(int row) const;
  size_t CellCount() const;

  // The cell (row and column from 1) as the sheet shows it: its number
  // format applied to numbers and dates, texts as they are, booleans as
  // TRUE/FALSE, errors by name; empty outside the used range.
  std::string CellText(int row, int col) const;
  // The cell's raw value: Null when empty, a float for numbers and dates,
  // a text, a boolean, or the error's name as text.
  Value CellValue(int row, int col) const;
  // The raw value as text: numbers in the general form, booleans as
  // "True"/"False", texts and errors as they are.
  std::string CellValueText(int row, int col) const;

  // Deletes `count` whole rows of the active sheet from `first_row` (from 1);
  // the rows below move up. Rows past the used range delete nothing.
  void DeleteRows(int first_row, int count);

  // Fits the widths of columns c1..c2 to the displayed texts of rows r1..r2,
  // never below `min_width` (in 1/256 of the digit width).
  void AutofitColumns(int c1, int c2, int r1, int r2, int min_width);
  int ColumnWidth(int col) const;
  // Pixels of the digit zero in the default font (11-point body font).
  static constexpr int DefaultFontDigitWidth() { return 7; }

  // For the readers.
  TXlsSheet& AddSheet(std::string name);
  // The slot of a format code, added when new.
  uint32_t AddNumberFormat(std::string_view code);
  // Whether the format of a slot shows dates, from its one parse.
  bool FormatIsDateTime(uint32_t slot) const;
  // The bytes of text a cell's shown text holds at least: a text's, or for
  // a formatted cell what its format makes of it whatever the value. The
  // readers count them against the text a workbook of its size may hold,
  // as they count a shared string's copies.
  size_t ShownTextSize(const TXlsCell& cell) const;
  void SetInitialActiveSheet(int sheet) { active_ = sheet; }
  void SetDate1904(bool on) { date1904_ = on; }
  std::vector<TXlsSheet>& Sheets() { return sheets_; }

  // For the writers: the sheets as read, the code of a number format slot
  // ("General" for a slot the workbook does not have) and the date system.
  const std::vector<TXlsSheet>& Sheets() const { return sheets_; }
  std::string_view NumberFormatCode(uint32_t slot) const {
    return slot < formats_.size() ? std::string_view(formats_[slot]) : std::string_view("General");
  }
  bool Date1904() const { return date1904_; }

 private:
  const TXlsSheet& Active() const;
  const TXlsCell* Cell(int row, int col) const;
  const TNumberFormat& Format(uint32_t slot) const;

  std::vector<TXlsSheet> sheets_;
  std::shared_ptr<TXlsSheet::TGridCount> grid_ = std::make_shared<TXlsSheet::TGridCount>();
  std::vector<std::string> formats_;
  std::unordered_map<std::string, uint32_t> format_slots_;  // code -> slot of formats_
  mutable std::vector<std::unique_ptr<TNumberFormat>> parsed_;
  int active_ = 1;
  bool date1904_ = false;
};

}  // namespace brulon
