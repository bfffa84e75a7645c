#pragma once
// What the loaders read of a workbook, for the fuzz targets that open one:
// every sheet's name, each cell's shown text and value, the column widths.

#include "office/spreadsheet_workbook.h"

namespace brulon::fuzz {

inline void WalkWorkbook(TXlsWorkbook& book) {
  for (int s = 1; s <= book.SheetCount(); ++s) {
    book.SetActiveSheet(s);
    book.SheetName();
    for (int r = book.NextUsedRow(0); r != 0; r = book.NextUsedRow(r))
      for (int c = 1; c <= book.RowColCount(r); ++c) {
        book.CellText(r, c);
        book.CellValueText(r, c);
      }
    book.AutofitColumns(1, book.ColCount(), 1, book.RowCount(), 0);
  }
}

}  // namespace brulon::fuzz
