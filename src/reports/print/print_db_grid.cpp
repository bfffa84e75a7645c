/*
 * Copies the printable columns of a grid and the display text of their rows into memory, then
 * renders that copy as a table. Loading fills the column list first and then appends one cell per
 * column for a row, so the columns stay equally long and the outputs need no dataset. On the
 * printer the setup call must come first: it scales the widths and resets the slice position,
 * which OutputToPrinter moves on by one slice per call.
 */
#include "reports/print/print_db_grid.h"

#include <algorithm>
#include <stdexcept>

#include "base/strings.h"
#include "base/text_case.h"
#include "reports/print/justify.h"
#include "reports/print/pdf_page_device.h"

namespace brulon {
namespace {

// RTF measures in twips, twentieths of a point: 72 points times 20 make 1440.
constexpr int kTwipsPerInch = 1440;

TDataset& RequireDataSet(const TDBGrid& grid) {
  if (grid.DataSet == nullptr) throw std::invalid_argument("The grid to print has no dataset");
  return *grid.DataSet;
}

std::string_view HtmlAlignment(TAlignment alignment) {
  switch (alignment) {
    case taLeftJustify: return "LEFT";
    case taRightJustify: return "RIGHT";
    default: return "CENTER";
  }
}

}  // namespace

bool TPrintDBGrid::ColumnPrintable(const TDBGrid& grid, const TDBGridColumn& column) {
  return grid.DataSet != nullptr && !column.FieldName.empty() && grid.DataSet->HasField(column.FieldName) &&
         column.Width >= 2;
}

void TPrintDBGrid::LoadColumns(const TDBGrid& grid, std::string_view caption, std::string_view key_field) {
  FCaption = std::string(caption);
  // Both lists are cleared and filled together, so index c means the same column in either;
  // AppendRow relies on that pairing.
  FColumns.clear();
  FFieldNames.clear();
  TCanvas& canvas = grid.Canvas != nullptr ? *grid.Canvas : FReport.ScreenCanvas();
  for (const TDBGridColumn& column : grid.Columns) {
    if (!ColumnPrintable(grid, column)) continue;
    if (!key_field.empty() && SameText(column.FieldName, key_field)) continue;
    TColData data;
    data.FTitle = column.Title;
    data.FTitleAlignment = column.Alignment;
    data.FAlignment = column.Alignment;
    data.FGridWidth = column.Width;
    // The font must be set before measuring: SetupForPrinter divides the column width by this text
    // width, so both have to belong to the column's own font.
    canvas.SetFont(column.Font);
    data.FGridStandardTextWidth = canvas.TextWidth(kGridStandardText);
    FColumns.push_back(std::move(data));
    FFieldNames.push_back(column.FieldName);
  }
}

// Adds one cell to each column. RowCount looks at the first column alone, so a row must not be
// added to some columns and not to others.
void TPrintDBGrid::AppendRow(const TDataset& dataset) {
  for (size_t c = 0; c < FColumns.size(); ++c)
    FColumns[c].FCells.push_back(NoNullString(dataset.FieldByName(FFieldNames[c])));
}

void TPrintDBGrid::Load(const TDBGrid& grid, std::string_view caption) {
  TDataset& dataset = RequireDataSet(grid);
  LoadColumns(grid, caption, {});
  // The caller's current row is given back, also when reading fails.
  struct Bookmark {
    TDataset& dataset;
    size_t rec_no;
    ~Bookmark() {
      if (rec_no != 0) dataset.SetRecNo(rec_no);
    }
  } bookmark{dataset, dataset.RecNo()};
  for (dataset.First(); !dataset.Eof(); dataset.Next()) AppendRow(dataset);
}

// Takes neighbouring rows only, so the rows must arrive grouped by key. With the keys A, A, blank,
// B and the dataset on the first row, two rows are stored, the blank one is passed over and the
// dataset rests on B.
void TPrintDBGrid::LoadBlock(const TDBGrid& grid, std::string_view caption, std::string_view key_field) {
  TDataset& dataset = RequireDataSet(grid);
  LoadColumns(grid, caption, key_field);
  if (dataset.Eof()) return;
  const std::string key = dataset.AsString(key_field);
  for (; !dataset.Eof() && dataset.AsString(key_field) == key; dataset.Next()) AppendRow(dataset);
  while (!dataset.Eof() && Trim(dataset.AsString(key_field)).empty()) dataset.Next();
}

// --- Printer ----------------------------------------------------------------

void TPrintDBGrid::SetupForPrinter() {
  TCanvas& canvas = *FReport.FCanvas;
  FReport.SelectFont(FReport.FDBGridFont);
  // The 64-bit type keeps the product below from overflowing an int. A 64 pixel column whose
  // standard text measures 300 pixels on screen and 3000 on the printer becomes 3000 * 64 / 300 =
  // 640 pixels wide.
  long long standard_width = canvas.TextWidth(kGridStandardText);
  for (TColData& column : FColumns) {
    // Screen widths scale by the printer's width of the same text.
    column.FPrinterWidth = column.FGridStandardTextWidth > 0
                               ? static_cast<int>(standard_width * column.FGridWidth / column.FGridStandardTextWidth)
                               : 0;
  }
  FColumnGap = canvas.TextWidth("A");
  FNextColumnToWrite = 0;
}

template <typename OnColumn>
size_t TPrintDBGrid::WalkColumns(OnColumn on_column) const {
  // With left 100, right 1000, gap 10 and widths 400, 400 and 300, the columns lie at 100 to 500
  // and 510 to 910; the third would end at 1220, so the answer is 2. The stored position is not
  // changed, which lets the headings and rows of a pass use the same slice.
  int x = FReport.LeftPrintableX;
  size_t c = FNextColumnToWrite;
  // The first column of a slice is taken even when it is wider than the page.
  while (c < FColumns.size()) {
    int width = FColumns[c].FPrinterWidth;
    on_column(c, x, x + width);
    x += width + FColumnGap;
    ++c;
    if (c >= FColumns.size() || x + FColumns[c].FPrinterWidth > FReport.RightPrintableX) break;
  }
  return c;
}

void TPrintDBGrid::OutputPrinterColHeadings() {
  FReport.SelectFont(FReport.FDBGridFont);
  FReport.Y += FReport.FDBGridDY;
  WalkColumns([this](size_t c, int left, int right) {
    FReport.PrintCell(left, right, FColumns[c].FTitle, FColumns[c].FTitleAlignment);
  });
  FReport.Y += 2 * FReport.FDBGridDY;
}

void TPrintDBGrid::OutputPrinterRow(size_t row_index) {
  FReport.SelectFont(FReport.FDBGridFont);
  WalkColumns([this, row_index](size_t c, int left, int right) {
    FReport.PrintCell(left, right, FColumns[c].FCells[row_index], FColumns[c].FAlignment);
  });
  FReport.Y += FReport.FDBGridDY;
}

void TPrintDBGrid::ToNextPrinterCol() {
  FNextColumnToWrite = WalkColumns([](size_t, int, int) {});
}

void TPrintDBGrid::OutputToPrinter() {
  TPrintEngine& report = FReport;
  int room_needed = 5 * report.FDBGridDY + (FCaption.empty() ? 0 : 2 * report.FDBGridCaptionDY);
  bool new_page = (report.FPagedBlocks && report.FFirstBlockPrinted) ||
                  report.BottomPrintableY - report.Y < room_needed;
  report.FFirstBlockPrinted = true;
  if (new_page) report.NextPage();
  report.Y += report.FDBGridCaptionDY;
  if (!FCaption.empty() && FNextColumnToWrite < FColumns.size()) {
    report.SelectFont(report.FDBGridCaptionFont);
    report.PrintAt(report.LeftPrintableX, report.Y, FCaption);
    report.Y += report.FDBGridCaptionDY;
  }
  OutputPrinterColHeadings();
  int counter = 0;
  for (size_t r = 0; r < RowCount(); ++r) {
    // With a value of 5 the gap comes after five rows, then after five more. The test runs before
    // the next row is drawn, so no gap trails the last row.
    if (counter >= report.FSubBlockLines) {
      report.Y += report.FDBGridDY;  // a blank line between blocks of rows
      counter = 0;
    }
    // Tested after the gap was added, so the gap counts against the page. The headings are
    // repeated on the new page and the count of rows starts again.
    if (report.Y + report.FDBGridDY > report.BottomPrintableY) {
      report.NextPage();
      OutputPrinterColHeadings();
      counter = 0;
    }
    OutputPrinterRow(r);
    ++counter;
  }
  // Must come last: headings and rows find their columns through the position that this changes.
  ToNextPrinterCol();
}

// --- Files ------------------------------------------------------------------

void TPrintDBGrid::OutputToText() {
  LineToStream("");
  if (!FCaption.empty()) {
    LineToStream(FCaption);
    LineToStream("");
  }
  if (FColumns.empty()) return;
  for (TColData& column : FColumns) {
    // The widest of title and cells sets the column: the title "Name" with the cells "Al" and
    // "Barbara" gives 7, and a space follows it in the line.
    size_t width = CharacterCount(column.FTitle);
    for (const std::string& cell : column.FCells) width = std::max(width, CharacterCount(cell));
    column.FCharsWidth = static_cast<int>(width);
  }
  std::string line;
  for (const TColData& column : FColumns)
    line += PadText(column.FTitle, column.FCharsWidth, column.FTitleAlignment) + " ";
  LineToStream(line);
  LineToStream("");
  for (size_t r = 0; r < RowCount(); ++r) {
    line.clear();
    for (const TColData& column : FColumns)
      line += PadText(column.FCells[r], column.FCharsWidth, column.FAlignment) + " ";
    LineToStream(line);
  }
}

void TPrintDBGrid::OutputToCSV() {
  LineToStream("");
  if (!FCaption.empty()) {
    LineToStream(CsvField(FCaption));
    LineToStream("");
  }
  if (FColumns.empty()) return;
  auto join = [this](auto text_of) {
    std::string line;
    for (size_t c = 0; c < FColumns.size(); ++c) {
      if (c > 0) line.push_back(',');
      line += CsvText(text_of(FColumns[c]));
    }
    return line;
  };
  LineToStream(join([](const TColData& column) -> const std::string& { return column.FTitle; }));
  LineToStream("");
  for (size_t r = 0; r < RowCount(); ++r)
    LineToStream(join([r](const TColData& column) -> const std::string& { return column.FCells[r]; }));
}

void TPrintDBGrid::OutputToHTML() {
  LineToStream("<P>");
  LineToStream("<TABLE BORDER>");
  if (!FCaption.empty()) {
    LineToStream("<CAPTION>");
    LineToStream(HtmlText(FCaption));
    LineToStream("</CAPTION>");
  }
  LineToStream("<TR>");
  for (const TColData& column : FColumns) LineToStream("<TH>" + HtmlText(column.FTitle) + "</TH>");
  LineToStream("</TR>");
  for (size_t r = 0; r < RowCount(); ++r) {
    LineToStream("<TR>");
    for (const TColData& column : FColumns) {
      // A cell of blanks counts as empty here and gets a placeholder, so the table cell still has
      // content.
      std::string_view cell = Trim(column.FCells[r]);
      LineToStream("<TD ALIGN=\"" + std::string(HtmlAlignment(column.FAlignment)) + "\"><SAMP>" +
                   (cell.empty() ? std::string(" &nbsp ") : HtmlText(cell)) + "</SAMP></TD>");
    }
    LineToStream("</TR>");
  }
  LineToStream("</TABLE>");
  LineToStream("</P>");
}

void TPrintDBGrid::OutputToRtf() {
  if (!FCaption.empty()) {
    LineToStream("\\pard\\plain\\" + RtfFormat(txDBGridCaption) + "\\par");
    LineToStream(RtfText(FCaption) + "\\par");
    LineToStream("\\pard\\plain\\" + RtfFormat(txDBGrid) + "\\par ");
  }
  // A table row needs at least one cell.
  if (FColumns.empty()) return;
  std::string row_definition = "\\trowd";
  int right_edge = 0;
  for (const TColData& column : FColumns) {
    // RTF wants the right edge of a cell measured from the start of the row, hence the running
    // sum. At 96 pixels per inch, two columns of 64 pixels end at 960 and 1920.
    right_edge += column.FGridWidth * kTwipsPerInch / kScreenPixelsPerInch;
    row_definition += "\\cellx" + std::to_string(right_edge);
  }
  LineToStream(row_definition);
  std::string cell_format = "\\pard\\plain\\" + RtfFormat(txDBGrid) + "\\intbl";
  LineToStream(cell_format);
  for (const TColData& column : FColumns)
    LineToStream((column.FTitle.empty() ? std::string("\\~") : RtfText(column.FTitle)) + "\\cell");
  LineToStream("\\row");
  for (size_t r = 0; r < RowCount(); ++r) {
    LineToStream(cell_format);
    // An empty cell is written as a dot, an empty title above as a non-breaking space. Unlike in
    // the HTML output, a cell of blanks does not count as empty.
    for (const TColData& column : FColumns)
      LineToStream((column.FCells[r].empty() ? std::string(".") : RtfText(column.FCells[r])) + "\\cell");
    LineToStream("\\row");
  }
}

}  // namespace brulon
