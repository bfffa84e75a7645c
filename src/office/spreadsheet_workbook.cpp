/*
 * Stores a sheet as a sparse list of rows, each a dense run of cells from column 1, and turns
 * cells into texts, values and column widths. AddSheet makes a sheet, At fills it, and Finish must
 * follow, since it sorts the rows for the binary searches and sets the counts that later calls
 * read. Queries by row and column work on the active sheet, numbered from 1. Format codes are
 * stored once and parsed on first use, and AutofitColumns leaves the shown text of numbers in
 * their cells for CellText to reuse.
 */
#include "office/spreadsheet_workbook.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/strings.h"
#include "office/number_format.h"

namespace brulon {

namespace {

// Characters a text takes in a column, for the width measure: every
// character counts as one digit width, which fits any text of the body font.
int CharactersOf(const std::string& text) { return static_cast<int>(CharacterCount(text)); }

}  // namespace

// Gives the cell for writing, adding its row and widening it as needed. Another call may
// reallocate the row's cells, so the reference must not be kept across calls.
TXlsCell& TXlsSheet::At(int row, int col) {
  if (row < 1 || row > 1048576 || col < 1 || col > 16384)
    throw EWorkbookError("Sheet '" + name + "' has a cell outside the sheet (row " + std::to_string(row) +
                         ", column " + std::to_string(col) + ")");
  // Counts calls, so a cell asked for twice counts twice. It serves the GridFits checks below;
  // Finish works out the exact cell_count.
  ++filled_cells_;
  if (workbook_grid_) ++workbook_grid_->filled_cells;
  size_t slot;
  // Cells that arrive row by row end here, without a hash lookup.
  if (!rows.empty() && rows.back().number == row) {
    slot = rows.size() - 1;
  } else if (auto found = row_index_.find(row); found != row_index_.end()) {
    slot = found->second;
  } else {
    // Rows are kept in order of arrival: row 3 after row 5 goes into slot 1 and clears sorted_,
    // which makes Finish sort them.
    if (!rows.empty() && rows.back().number > row) sorted_ = false;
    slot = rows.size();
    row_index_.emplace(row, slot);
    rows.push_back(TXlsRow{row, {}});
  }
  auto& cells = rows[slot].cells;
  if (static_cast<size_t>(col) > cells.size()) {
    // Rows are mostly as wide as the one before: one allocation per row.
    if (cells.capacity() < static_cast<size_t>(col) && slot >= 1)
      cells.reserve(std::max(static_cast<size_t>(col), rows[slot - 1].cells.size()));
    // Adds only the columns gained: asking for column 10 in a row of 3 cells adds 7. The check
    // comes before the resize, so a sheet that fails it throws before those cells are created.
    grid_cells_ += static_cast<size_t>(col) - cells.size();
    if (!GridFits(grid_cells_, filled_cells_))
      throw EWorkbookError("Sheet '" + name + "' spreads its cells too far apart to be read");
    // The same test on totals that AddSheet hands to its sheets, for workbooks whose sheets each
    // fit alone but not together.
    if (workbook_grid_) {
      workbook_grid_->grid_cells += static_cast<size_t>(col) - cells.size();
      if (!GridFits(workbook_grid_->grid_cells, workbook_grid_->filled_cells))
        throw EWorkbookError("The sheets up to '" + name + "' spread their cells too far apart to be read");
    }
    cells.resize(static_cast<size_t>(col));
  }
  return cells[static_cast<size_t>(col - 1)];
}

// Makes the sheet ready for reading. Sorting and erasing move rows, so the index from row to slot
// is dropped first; after this, At can no longer find an existing row other than the last.
void TXlsSheet::Finish() {
  row_index_.clear();
  if (!sorted_) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TXlsRow& a, const TXlsRow& b) { return a.number < b.number; });
    sorted_ = true;
  }
  column_count = 0;
  cell_count = 0;
  for (auto& row : rows) {
    // Only trailing empty cells are cut, as a cell's position is its column. A row of value,
    // empty, value, empty keeps three cells, and adds 2 to cell_count.
    auto& cells = row.cells;
    while (!cells.empty() && cells.back().kind == TXlsCellKind::Empty) cells.pop_back();
    column_count = std::max(column_count, static_cast<int>(cells.size()));
    for (const TXlsCell& cell : cells) cell_count += cell.kind != TXlsCellKind::Empty;
  }
  // Rows left without cells go, so Row gives null for them and row_count is the last row that
  // holds something.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const TXlsRow& row) { return row.cells.empty(); }),
             rows.end());
  row_count = rows.empty() ? 0 : rows.back().number;
}

// Needs rows in ascending order. The search stops at the first row not below `row`, which for a
// gap is a later row, hence the check of its number.
const TXlsRow* TXlsSheet::Row(int row) const {
  auto found = std::lower_bound(rows.begin(), rows.end(), row,
                                [](const TXlsRow& r, int number) { return r.number < number; });
  return found != rows.end() && found->number == row ? &*found : nullptr;
}

// Puts "General" in slot 0, which the code below relies on: format 0 skips the parsed formats, and
// unknown slots fall back to it.
TXlsWorkbook::TXlsWorkbook() { AddNumberFormat("General"); }
// The destructor and moves are defined where TNumberFormat is a complete type, as destroying the
// parsed formats requires.
TXlsWorkbook::~TXlsWorkbook() = default;
TXlsWorkbook::TXlsWorkbook(TXlsWorkbook&&) noexcept = default;
TXlsWorkbook& TXlsWorkbook::operator=(TXlsWorkbook&&) noexcept = default;

void TXlsWorkbook::SetActiveSheet(int sheet) {
  if (sheet < 1 || sheet > SheetCount())
    throw std::out_of_range("Sheet " + std::to_string(sheet) + " out of range 1.." +
                            std::to_string(SheetCount()));
  active_ = sheet;
}

const TXlsSheet& TXlsWorkbook::Active() const {
  // Also catches a workbook without sheets, where no number is in range.
  if (active_ < 1 || active_ > SheetCount()) throw std::out_of_range("The workbook has no active sheet");
  return sheets_[static_cast<size_t>(active_ - 1)];
}

std::string TXlsWorkbook::SheetName() const { return Active().name; }
int TXlsWorkbook::ColCount() const { return Active().column_count; }
int TXlsWorkbook::RowCount() const { return Active().row_count; }
size_t TXlsWorkbook::CellCount() const { return Active().cell_count; }

// With rows 1, 4 and 9 in use, 1 gives 4, 4 gives 9 and 9 gives 0. Rows count from 1, so 0 can
// mark the end, and passing 0 gives the first used row.
int TXlsWorkbook::NextUsedRow(int row) const {
  const auto& rows = Active().rows;
  auto found = std::upper_bound(rows.begin(), rows.end(), row,
                                [](int number, const TXlsRow& r) { return number < r.number; });
  return found == rows.end() ? 0 : found->number;
}

// The position of the row's last used cell, with empty cells before it included.
int TXlsWorkbook::RowColCount(int row) const {
  const TXlsRow* found = Active().Row(row);
  return found ? static_cast<int>(found->cells.size()) : 0;
}

// Later rows move up to close the gap: deleting 2 rows from row 3 in a sheet with rows 1, 3, 5 and
// 8 leaves 1, 3 and 6, and row_count goes from 8 to 6. A count that runs past the end takes off no
// more than the rows from first_row to row_count.
void TXlsWorkbook::DeleteRows(int first_row, int count) {
  if (active_ < 1 || active_ > SheetCount()) throw std::out_of_range("The workbook has no active sheet");
  TXlsSheet& sheet = sheets_[static_cast<size_t>(active_ - 1)];
  if (first_row < 1 || count < 1 || first_row > sheet.row_count) return;
  // Computed in 64 bits because first_row plus a very large count would overflow an int.
  const int64_t past = static_cast<int64_t>(first_row) + count;  // the first row that stays
  auto& rows = sheet.rows;
  auto gone = std::remove_if(rows.begin(), rows.end(),
                             [&](const TXlsRow& row) { return row.number >= first_row && row.number < past; });
  for (auto it = rows.begin(); it != gone; ++it) {
    if (it->number >= past) it->number -= count;
  }
  for (auto it = gone; it != rows.end(); ++it)
    for (const TXlsCell& cell : it->cells) sheet.cell_count -= cell.kind != TXlsCellKind::Empty;
  rows.erase(gone, rows.end());
  // As before the rows were kept sparse, the last used column stays as it was.
  sheet.row_count = std::max(0, sheet.row_count - static_cast<int>(std::min<int64_t>(count, sheet.row_count - first_row + 1)));
}

// Null means a missing row or a column past the row's last cell; a gap inside the row comes back
// as a cell of kind Empty. Callers must handle both.
const TXlsCell* TXlsWorkbook::Cell(int row, int col) const {
  const TXlsRow* found = Active().Row(row);
  if (!found || col < 1 || static_cast<size_t>(col) > found->cells.size()) return nullptr;
  return &found->cells[static_cast<size_t>(col - 1)];
}

// Parses a format the first time it is asked for, so this const method still writes to parsed_,
// and threads sharing a workbook need a lock around it. Each format is held by its own pointer, so
// references given out earlier survive the resize.
const TNumberFormat& TXlsWorkbook::Format(uint32_t slot) const {
  if (slot >= formats_.size()) slot = 0;
  if (parsed_.size() < formats_.size()) parsed_.resize(formats_.size());
  if (!parsed_[slot]) parsed_[slot] = std::make_unique<TNumberFormat>(formats_[slot]);
  return *parsed_[slot];
}

// Slot 0 is General, never a date, and is answered without parsing.
bool TXlsWorkbook::FormatIsDateTime(uint32_t slot) const { return slot != 0 && Format(slot).IsDateTime(); }

// Sizes a cell's text without formatting it. A number in General adds 0, since that format repeats
// no literals; other numbers count what their format adds, whatever the value.
size_t TXlsWorkbook::ShownTextSize(const TXlsCell& cell) const {
  switch (cell.kind) {
    case TXlsCellKind::Number:
      return cell.format == 0 ? 0 : Format(cell.format).ShownNumberSize();
    case TXlsCellKind::Text:
      return cell.format == 0 ? cell.text.size() : Format(cell.format).ShownTextSize(cell.text.size());
    default:
      return cell.text.size();
  }
}

uint32_t TXlsWorkbook::AddNumberFormat(std::string_view code) {
  // Found by its code: a workbook may name tens of thousands of formats.
  const auto [found, added] = format_slots_.try_emplace(std::string(code), static_cast<uint32_t>(formats_.size()));
  // The slot offered to the map was the size of formats_, so a new code must be appended here to
  // keep both in step. A code already known keeps its first slot.
  if (added) formats_.emplace_back(code);
  return found->second;
}

TXlsSheet& TXlsWorkbook::AddSheet(std::string name) {
  sheets_.emplace_back();
  sheets_.back().name = std::move(name);
  // Shares the workbook's totals with the sheet, so that At can judge all sheets together.
  sheets_.back().workbook_grid_ = grid_;
  return sheets_.back();
}

std::string TXlsWorkbook::CellText(int row, int col) const {
  const TXlsCell* cell = Cell(row, col);
  if (!cell) return {};
  switch (cell->kind) {
    case TXlsCellKind::Empty: return {};
    case TXlsCellKind::Number: {
      if (!cell->text.empty()) return cell->text;  // shown text kept by AutofitColumns
      if (cell->format == 0) return FormatGeneral(cell->number);
      const TNumberFormat& format = Format(cell->format);
      double value = cell->number;
      // Serial 0 of the 1904 date system is 1904-01-01, which is 1462 days after 1899-12-30, the
      // day TNumberFormat counts from. Plain numbers are not dates and must not be shifted.
      if (date1904_ && format.IsDateTime()) value += 1462;
      return format.Format(value);
    }
    case TXlsCellKind::Text:
      return cell->format == 0 ? cell->text : Format(cell->format).FormatText(cell->text);
    case TXlsCellKind::Boolean: return cell->number != 0 ? "TRUE" : "FALSE";
    case TXlsCellKind::Error: return cell->text;
  }
  return {};
}

// Gives what is stored, with no format applied: a date comes back as its serial, without the 1904
// shift that CellText makes. A missing cell and an empty one both give an empty Value.
Value TXlsWorkbook::CellValue(int row, int col) const {
  const TXlsCell* cell = Cell(row, col);
  if (!cell) return Value();
  switch (cell->kind) {
    case TXlsCellKind::Empty: return Value();
    case TXlsCellKind::Number: return Value(cell->number);
    case TXlsCellKind::Text:
    case TXlsCellKind::Error: return Value(cell->text);
    case TXlsCellKind::Boolean: return Value::Boolean(cell->number != 0);
  }
  return Value();
}

std::string TXlsWorkbook::CellValueText(int row, int col) const { return CellValue(row, col).AsText(); }

// Sets the widths of columns c1 to c2 from the longest text shown in rows r1 to r2. Number cells
// keep that text afterwards, so code that later changes a cell's number or format must clear its
// text, or CellText will go on showing the old one.
void TXlsWorkbook::AutofitColumns(int c1, int c2, int r1, int r2, int min_width) {
  if (active_ < 1 || active_ > SheetCount()) return;
  TXlsSheet& sheet = sheets_[static_cast<size_t>(active_ - 1)];
  if (c2 < c1) return;
  // Grows the list only, so widths of other columns stay.
  if (sheet.column_widths.size() < static_cast<size_t>(c2)) sheet.column_widths.resize(static_cast<size_t>(c2));
  std::vector<int> longest(static_cast<size_t>(c2 - c1 + 1), 0);
  // Only the rows and cells that exist are measured.
  for (TXlsRow& row : sheet.rows) {
    const int r = row.number;
    if (r < r1 || r > r2) continue;
    auto& cells = row.cells;
    int last_col = std::min(c2, static_cast<int>(cells.size()));
    for (int c = std::max(c1, 1); c <= last_col; ++c) {
      TXlsCell& cell = cells[static_cast<size_t>(c - 1)];
      if (cell.kind == TXlsCellKind::Empty) continue;
      int chars;
      // Text in General is shown as stored, so it is measured in place without a copy.
      if (cell.kind == TXlsCellKind::Text && cell.format == 0) {
        chars = CharactersOf(cell.text);
      } else if (cell.kind == TXlsCellKind::Number) {
        // A number's shown text is measured here and read again by the
        // loader: kept in the cell, whose text is unused for numbers.
        if (cell.text.empty()) cell.text = CellText(r, c);
        chars = CharactersOf(cell.text);
      } else {
        chars = CharactersOf(CellText(r, c));
      }
      auto& slot = longest[static_cast<size_t>(c - c1)];
      slot = std::max(slot, chars);
    }
  }
  // The platform's measure: the text's pixels plus a margin of 5 pixels,
  // in 1/256 of the digit width.
  const int digit = DefaultFontDigitWidth();
  for (int c = c1; c <= c2; ++c) {
    int chars = longest[static_cast<size_t>(c - c1)];
    // Adding digit - 1 rounds the division up. With a digit width of 7, 10 characters take 75
    // pixels: (75 * 256 + 6) / 7 = 2743. A column without text gets 0 here and so ends at
    // min_width, if that is positive.
    int width = chars == 0 ? 0 : ((chars * digit + 5) * 256 + digit - 1) / digit;
    sheet.column_widths[static_cast<size_t>(c - 1)] = std::max(width, min_width);
  }
}

// Answers 0 for a column with no stored width, instead of throwing.
int TXlsWorkbook::ColumnWidth(int col) const {
  const TXlsSheet& sheet = Active();
  if (col < 1 || static_cast<size_t>(col) > sheet.column_widths.size()) return 0;
  return sheet.column_widths[static_cast<size_t>(col - 1)];
}

}  // namespace brulon
