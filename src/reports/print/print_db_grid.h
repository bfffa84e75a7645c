#pragma once
// The grid item: a snapshot of the visible columns of a data grid (titles,
// alignments, widths and the display text of every cell), rendered as a
// table on the printer (sliced into passes when wider than the page), as
// fixed-width text columns, CSV, an HTML table and an RTF table.

#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "reports/print/print_items.h"

namespace brulon {

// One column of a grid over a dataset.
struct TDBGridColumn {
  std::string FieldName;
  std::string Title;
  int Width = 64;  // screen pixels
  TAlignment Alignment = taLeftJustify;
  TFont Font;
};

// What the print engine reads of a data grid: its columns, the dataset
// behind it and the screen canvas its fonts are measured on.
struct TDBGrid {
  TDataset* DataSet = nullptr;
  std::vector<TDBGridColumn> Columns;
  TCanvas* Canvas = nullptr;  // null: the engine's screen canvas
};

// The text every column width is scaled by between screen and printer.
inline constexpr std::string_view kGridStandardText = "ABCDEFGHIJKLMNOPQRSTUVabcdefghijklmnopqrstuv";

struct TColData {
  std::string FTitle;
  TAlignment FTitleAlignment = taLeftJustify;
  TAlignment FAlignment = taLeftJustify;
  int FPrinterWidth = 0;           // printer pixels, set by SetupForPrinter
  int FGridWidth = 0;              // screen pixels
  int FGridStandardTextWidth = 0;  // screen width of kGridStandardText in the column's font
  std::vector<std::string> FCells;
  int FCharsWidth = 0;  // characters, set by the text output
};

class TPrintDBGrid : public TPrintItem {
 public:
  explicit TPrintDBGrid(TPrintEngine& print_report) : TPrintItem(print_report) {}

  // Every row of the dataset; the current row is kept.
  void Load(const TDBGrid& grid, std::string_view caption);
  // The rows from the current one that share its `key_field` text, leaving
  // out that column; rows with a blank key after them are skipped, and the
  // dataset stays on the first row of the next block.
  void LoadBlock(const TDBGrid& grid, std::string_view caption, std::string_view key_field);

  void SetupForPrinter() override;
  void OutputToPrinter() override;
  void OutputToText() override;
  void OutputToCSV() override;
  void OutputToHTML() override;
  void OutputToRtf() override;

  // A column with a field of the dataset and at least 2 pixels wide.
  static bool ColumnPrintable(const TDBGrid& grid, const TDBGridColumn& column);

  const std::vector<TColData>& Columns() const { return FColumns; }
  size_t RowCount() const { return FColumns.empty() ? 0 : FColumns.front().FCells.size(); }

 private:
  void LoadColumns(const TDBGrid& grid, std::string_view caption, std::string_view key_field);
  void AppendRow(const TDataset& dataset);
  // Calls on_column(index, left, right) for the columns of the current slice
  // and answers the index after the last of them.
  template <typename OnColumn>
  size_t WalkColumns(OnColumn on_column) const;
  void OutputPrinterColHeadings();
  void OutputPrinterRow(size_t row_index);
  void ToNextPrinterCol();

  std::vector<TColData> FColumns;
  std::vector<std::string> FFieldNames;  // the field behind each column
  std::string FCaption;
  int FColumnGap = 0;
  size_t FNextColumnToWrite = 0;
};

}  // namespace brulon
