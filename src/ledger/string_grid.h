#pragma once
// A grid of text cells addressed as column, row: the table of variables that
// the expression evaluator reads. Cells outside the grid read as empty.

#include <cstddef>
#include <string>
#include <vector>

namespace brulon {

class TStringGrid {
 public:
  // Five by five, like the grid control the journal generator fills.
  explicit TStringGrid(int col_count = 5, int row_count = 5) { Resize(col_count, row_count); }

  int ColCount() const { return col_count_; }
  int RowCount() const { return row_count_; }
  void SetColCount(int count) { Resize(count, row_count_); }
  void SetRowCount(int count) { Resize(col_count_, count); }

  const std::string& Cells(int col, int row) const {
    static const std::string kEmpty;
    if (!Inside(col, row)) return kEmpty;
    return cells_[Index(col, row)];
  }
  // Writing outside the grid does nothing, as the control ignores it.
  void SetCells(int col, int row, std::string value) {
    if (Inside(col, row)) cells_[Index(col, row)] = std::move(value);
  }

 private:
  bool Inside(int col, int row) const {
    return col >= 0 && row >= 0 && col < col_count_ && row < row_count_;
  }
  size_t Index(int col, int row) const {
    return static_cast<size_t>(row) * static_cast<size_t>(col_count_) + static_cast<size_t>(col);
  }
  void Resize(int col_count, int row_count) {
    col_count = col_count < 0 ? 0 : col_count;
    row_count = row_count < 0 ? 0 : row_count;
    std::vector<std::string> cells(static_cast<size_t>(col_count) * static_cast<size_t>(row_count));
    for (int r = 0; r < row_count && r < row_count_; ++r)
      for (int c = 0; c < col_count && c < col_count_; ++c)
        cells[static_cast<size_t>(r) * static_cast<size_t>(col_count) + static_cast<size_t>(c)] =
            std::move(cells_[Index(c, r)]);
    cells_ = std::move(cells);
    col_count_ = col_count;
    row_count_ = row_count;
  }

  int col_count_ = 0;
  int row_count_ = 0;
  std::vector<std::string> cells_;
};

}  // namespace brulon
