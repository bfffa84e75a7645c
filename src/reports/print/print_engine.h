#pragma once
// A small report writer: up to three blocks of header lines and an ordered
// list of print items (headings, lines of text, wrapped paragraphs, lists of
// lines, grid snapshots) rendered to the printer or to a text, CSV, HTML or
// RTF file. One content can be rendered to several destinations in turn.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "reports/print/page_device.h"

namespace brulon {

// Item types 1 to 10 select the engine's ten fonts, in the order of the
// font fields; their names are written into the RTF stylesheet.
enum TPrintItemType : uint8_t {
  txNone = 0,
  txHeader = 1,
  txHeader2 = 2,
  txHeader3 = 3,
  txHeading1 = 4,
  txHeading2 = 5,
  txText = 6,
  txWrappedText = 7,
  txStrings = 8,
  txDBGridCaption = 9,
  txDBGrid = 10,
};
// "txHeader", "txDBGrid", ...; empty for a value outside 1 to 10.
std::string_view PrintItemTypeName(int item_type);

class TPrintItem;
struct TDBGrid;

// Text as written into the mark-up destinations: "&", "<" and ">" as
// entities for HTML; "\", "{" and "}" escaped for RTF.
std::string HtmlText(std::string_view text);
std::string RtfText(std::string_view text);
// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote
// or a line break; otherwise as it is.
std::string CsvField(std::string_view text);

class TPrintEngine {
 public:
  TPrintEngine();
  virtual ~TPrintEngine();
  TPrintEngine(const TPrintEngine&) = delete;
  TPrintEngine& operator=(const TPrintEngine&) = delete;

  // The header lines and all items go; fonts and layout stay; the page
  // range returns to 1 to 999.
  virtual void Clear();

  // Building the content. An empty header text adds no line; an empty text
  // of an item still adds the item.
  void PrintHeader(std::string_view text);
  void PrintHeader2(std::string_view text);
  void PrintHeader3(std::string_view text);
  void PrintHeading1(std::string_view text);
  void PrintHeading2(std::string_view text);
  void PrintText(std::string_view text);
  void PrintWrappedText(std::string_view text);
  void PrintStrings(const std::vector<std::string>& lines);
  // A snapshot of the whole grid.
  void PrintDBGrid(const TDBGrid& grid, std::string_view caption);
  // A snapshot of the rows that share the current value of `key_field`; the
  // dataset is left on the first row of the next block.
  void PrintDBGridBlock(const TDBGrid& grid, std::string_view caption, std::string_view key_field);

  // Rendering. The file outputs write FDestFileName (created anew), or the
  // stream given by SetDestStream when there is no file name.
  void OutputToPrinter();
  void OutputToText();
  void OutputToCsv();
  void OutputToHtml();
  void OutputToRtf();

  // Destinations and devices (not owned).
  void SetDestFileName(std::string file_name) { FDestFileName = std::move(file_name); }
  const std::string& DestFileName() const { return FDestFileName; }
  void SetDestStream(std::ostream* stream) { FDestStream = stream; }
  void SetPrinter(TPageDevice* printer) { FPrinter = printer; }
  TPageDevice* Printer() const { return FPrinter; }
  // The canvas grids are measured on when they bring none; a screen canvas
  // of the PDF layer unless one is set.
  void SetScreenCanvas(TCanvas* canvas) { FScreenCanvas = canvas; }
  TCanvas& ScreenCanvas();

  // Services of the items.
  // One output line: Text and a single carriage return, in Windows-1252.
  void WriteLine(std::string_view text);
  // "s4\f4\fs20" and "\b", "\i", "\ul" as the font of the type has them;
  // throws std::invalid_argument "Missing print item type" outside 1 to 10.
  std::string ItemRtfFormat(int item_type) const;
  // Ends the current logical page on the printer.
  void NextPage();
  // Draws when drawing is visible and the page is in range.
  void PrintAt(int x, int y, std::string_view text);
  // Draws on the current line between two x positions, clipped, aligned left
  // (0), right (1) or centred (2).
  void PrintCell(int left, int right, std::string_view text, int alignment);
  // Advances Y by one line of height `dy`; when the next line would not fit,
  // the page ends.
  void LineAdvance(int dy);
  void SelectFont(const TFont& font);
  // The font and line height of an item type 1 to 10.
  TFont& ItemFont(int item_type);
  const TFont& ItemFont(int item_type) const;
  int ItemDY(int item_type) const;

  // The state the items read and move; fonts and layout are the settings of
  // the report.
  std::vector<std::unique_ptr<TPrintItem>> Items;
  std::vector<std::string> FHeader;  // line 0 is the report title
  std::vector<std::string> FHeader2;
  std::vector<std::string> FHeader3;
  std::string FFirstHeader;  // title, " - ", date and time of the output
  std::string FDestFileName;
  std::ostream* FDestStream = nullptr;
  int FColumn = 0;  // tiling pass of printer output
  TDateTime FPrintNow = 0;
  bool FColumnUsed = false;
  int FPageNumber = 0;  // logical page within the pass
  int Y = 0;
  bool FFirstBlockPrinted = false;
  bool FMediaClean = false;
  bool FMediaComplete = false;
  int FMediaPageNumber = 0;
  int FMediaColumn = 0;
  bool FInvisible = false;
  TPrinterOrientation FOrientation = poPortrait;
  bool FTiled = true;
  bool FPagedBlocks = false;
  int FSubBlockLines = 5;
  int FFromPage = 1;
  int FToPage = 999;
  int FLinePitch = 100;  // percent of the font height
  int FLeftMargin = 3;   // widths of "A" in Arial 10
  int FTopMargin = 2;    // heights of "A" in Arial 10
  TFont FHeaderFont, FHeader2Font, FHeader3Font, FHeading1Font, FHeading2Font, FTextFont, FWrappedTextFont,
      FStringsFont, FDBGridCaptionFont, FDBGridFont;
  TCanvas* FCanvas = nullptr;  // the printer's canvas during printer output
  int LeftPrintableX = 0, RightPrintableX = 0, TopPrintableY = 0, BottomPrintableY = 0;
  int FHeaderDY = 0, FHeader2DY = 0, FHeader3DY = 0, FHeading1DY = 0, FHeading2DY = 0, FTextDY = 0,
      FWrappedTextDY = 0, FStringsDY = 0, FDBGridCaptionDY = 0, FDBGridDY = 0;

 protected:
  // The title line and the time stamp of an output; the date and time are
  // written "dd/mm/yyyy hh:nn:ss".
  virtual void PrepareHeader();

 private:
  void OpenDest();
  // Throws when writing the file failed, unless `quiet`.
  void CloseDest(bool quiet);
  template <typename Body>
  void WriteToDest(Body body);
  bool PageInRange() const;
  void StartSheet();
  void PrintInRect(const TRect& rect, int x, int y, std::string_view text);
  void DrawPageHeader();
  void PrintPasses(TPageDevice& printer);

  std::unique_ptr<std::ofstream> FDestFile;  // FDestStream when the engine opened it
  TPageDevice* FPrinter = nullptr;
  TCanvas* FScreenCanvas = nullptr;
  std::unique_ptr<TCanvas> FOwnScreenCanvas;
};

}  // namespace brulon
