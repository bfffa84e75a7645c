/*
 * Gathers header lines and print items and renders them to a page printer or to a text, CSV, HTML
 * or RTF destination. A file output stamps the title, opens the destination, writes headers and
 * items through WriteLine and closes again. Printer output measures the fonts, prepares the items
 * and then runs the item list in passes until one draws nothing or tiling is off. Drawing opens
 * sheets on demand, and NextPage adds the header to a sheet when its page ends, so the sheet flags
 * tie StartSheet, NextPage and DrawPageHeader together.
 */
#include "reports/print/print_engine.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "base/date_utils.h"
#include "base/strings.h"
#include "reports/print/pdf_page_device.h"
#include "reports/print/print_db_grid.h"
#include "reports/print/print_items.h"

namespace brulon {
namespace {

// Entry 0 makes the index equal to the type, whereas the font and height tables below begin with
// type 1 and are read at type - 1. A new type needs an entry in all three, in enum order.
constexpr std::string_view kItemTypeNames[] = {
    "txNone",     "txHeader",        "txHeader2", "txHeader3",       "txHeading1", "txHeading2",
    "txText",     "txWrappedText",   "txStrings", "txDBGridCaption", "txDBGrid",
};

// The fonts and line heights of item types 1 to 10, in field order.
constexpr TFont TPrintEngine::*kItemFonts[] = {
    &TPrintEngine::FHeaderFont,   &TPrintEngine::FHeader2Font,       &TPrintEngine::FHeader3Font,
    &TPrintEngine::FHeading1Font, &TPrintEngine::FHeading2Font,      &TPrintEngine::FTextFont,
    &TPrintEngine::FWrappedTextFont, &TPrintEngine::FStringsFont,    &TPrintEngine::FDBGridCaptionFont,
    &TPrintEngine::FDBGridFont,
};
constexpr int TPrintEngine::*kItemHeights[] = {
    &TPrintEngine::FHeaderDY,   &TPrintEngine::FHeader2DY,      &TPrintEngine::FHeader3DY,
    &TPrintEngine::FHeading1DY, &TPrintEngine::FHeading2DY,     &TPrintEngine::FTextDY,
    &TPrintEngine::FWrappedTextDY, &TPrintEngine::FStringsDY,   &TPrintEngine::FDBGridCaptionDY,
    &TPrintEngine::FDBGridDY,
};

bool IsItemType(int item_type) { return item_type >= txHeader && item_type <= txDBGrid; }

std::string DateTimeToStr(TDateTime value) { return DateToDMYSlash(value) + " " + TimeToHMS(value); }

}  // namespace

std::string_view PrintItemTypeName(int item_type) {
  return IsItemType(item_type) ? kItemTypeNames[item_type] : std::string_view();
}

// Goes over the input once, so the ampersands it inserts are not escaped again: R&D becomes
// R&amp;D. Quotes stay as they are, so the result suits element text and not attribute values.
std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string RtfText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '{' || c == '}') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// For example, 5" pipe, long becomes "5"" pipe, long".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

TPrintEngine::TPrintEngine() {
  FHeaderFont = TFont{};  // black Arial 10 without style
  FHeader2Font = FHeader3Font = FHeading1Font = FHeading2Font = FTextFont = FWrappedTextFont = FStringsFont =
      FDBGridCaptionFont = FDBGridFont = FHeaderFont;
}

TPrintEngine::~TPrintEngine() { TPrintEngine::Clear(); }

void TPrintEngine::Clear() {
  FHeader.clear();
  FHeader2.clear();
  FHeader3.clear();
  while (!Items.empty()) Items.pop_back();  // the last first
  FFromPage = 1;
  FToPage = 999;
}

TFont& TPrintEngine::ItemFont(int item_type) {
  if (!IsItemType(item_type)) throw std::invalid_argument("Missing print item type");
  return this->*kItemFonts[item_type - 1];
}

const TFont& TPrintEngine::ItemFont(int item_type) const {
  return const_cast<TPrintEngine*>(this)->ItemFont(item_type);
}

int TPrintEngine::ItemDY(int item_type) const {
  if (!IsItemType(item_type)) throw std::invalid_argument("Missing print item type");
  return this->*kItemHeights[item_type - 1];
}

TCanvas& TPrintEngine::ScreenCanvas() {
  // A canvas set from outside wins. The engine's own is created at first need and kept for later
  // calls.
  if (FScreenCanvas != nullptr) return *FScreenCanvas;
  if (!FOwnScreenCanvas) FOwnScreenCanvas = CreateScreenCanvas();
  return *FOwnScreenCanvas;
}

// --- Building the content ---------------------------------------------------

void TPrintEngine::PrintHeader(std::string_view text) {
  if (!text.empty()) FHeader.emplace_back(text);
}
void TPrintEngine::PrintHeader2(std::string_view text) {
  if (!text.empty()) FHeader2.emplace_back(text);
}
void TPrintEngine::PrintHeader3(std::string_view text) {
  if (!text.empty()) FHeader3.emplace_back(text);
}

namespace {

// Creates an item of the engine, loads it and appends it to the list.
template <typename Item, typename Content>
void AppendLoaded(TPrintEngine& engine, const Content& content) {
  // The item joins the list after Load has succeeded, so content that throws leaves Items
  // unchanged. The two grid methods below keep the same order.
  auto item = std::make_unique<Item>(engine);
  item->Load(content);
  engine.Items.push_back(std::move(item));
}

}  // namespace

void TPrintEngine::PrintHeading1(std::string_view text) { AppendLoaded<TPrintHeading1>(*this, text); }
void TPrintEngine::PrintHeading2(std::string_view text) { AppendLoaded<TPrintHeading2>(*this, text); }
void TPrintEngine::PrintText(std::string_view text) { AppendLoaded<TPrintText>(*this, text); }
void TPrintEngine::PrintWrappedText(std::string_view text) { AppendLoaded<TPrintWrappedText>(*this, text); }
void TPrintEngine::PrintStrings(const std::vector<std::string>& lines) { AppendLoaded<TPrintStrings>(*this, lines); }
void TPrintEngine::PrintDBGrid(const TDBGrid& grid, std::string_view caption) {
  auto item = std::make_unique<TPrintDBGrid>(*this);
  item->Load(grid, caption);
  Items.push_back(std::move(item));
}
void TPrintEngine::PrintDBGridBlock(const TDBGrid& grid, std::string_view caption, std::string_view key_field) {
  auto item = std::make_unique<TPrintDBGrid>(*this);
  item->LoadBlock(grid, caption, key_field);
  Items.push_back(std::move(item));
}

// --- File destinations ------------------------------------------------------

void TPrintEngine::PrepareHeader() {
  FPrintNow = Now();
  if (FHeader.empty()) FHeader.emplace_back();
  FFirstHeader = FHeader[0] + " - " + DateTimeToStr(FPrintNow);
}

void TPrintEngine::OpenDest() {
  if (FDestFileName.empty()) {
    if (FDestStream == nullptr) throw std::runtime_error("The print output has no destination file or stream");
    return;
  }
  // Binary mode keeps the single carriage returns and converted bytes of WriteLine as they are.
  // The members are set after the open succeeded, so a failure leaves FDestStream alone.
  auto file = std::make_unique<std::ofstream>(FDestFileName, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) throw std::runtime_error("Cannot create file \"" + FDestFileName + "\"");
  FDestFile = std::move(file);
  FDestStream = FDestFile.get();
}

void TPrintEngine::CloseDest(bool quiet) {
  if (!FDestFile) return;
  // Closing flushes the buffer, so a full disk may show up here first; the state must be read
  // before the stream object is released.
  FDestFile->close();
  bool failed = FDestFile->fail();
  FDestFile.reset();
  FDestStream = nullptr;
  if (failed && !quiet) throw std::runtime_error("Cannot write file \"" + FDestFileName + "\"");
}

template <typename Body>
void TPrintEngine::WriteToDest(Body body) {
  PrepareHeader();
  OpenDest();
  try {
    body();
  } catch (...) {
    // Closed quietly so that the error from the body reaches the caller instead of a second one
    // about the file. What was written so far is not removed.
    CloseDest(true);
    throw;
  }
  CloseDest(false);
}

void TPrintEngine::WriteLine(std::string_view text) {
  if (FDestStream == nullptr) throw std::runtime_error("The print output has no destination file or stream");
  std::string line = Utf8ToAnsi(text);
  line.push_back('\r');
  FDestStream->write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!FDestStream->good()) throw std::runtime_error("Cannot write the print output \"" + FDestFileName + "\"");
}

void TPrintEngine::OutputToText() {
  WriteToDest([this] {
    WriteLine(FFirstHeader);
    for (size_t i = 1; i < FHeader.size(); ++i) WriteLine(FHeader[i]);
    for (const auto* block : {&FHeader2, &FHeader3}) {
      if (block->empty()) continue;
      WriteLine("");
      for (const std::string& line : *block) WriteLine(line);
    }
    for (auto& item : Items) item->OutputToText();
  });
}

void TPrintEngine::OutputToCsv() {
  WriteToDest([this] {
    WriteLine(CsvField(FFirstHeader));
    for (size_t i = 1; i < FHeader.size(); ++i) WriteLine(CsvField(FHeader[i]));
    for (const auto* block : {&FHeader2, &FHeader3}) {
      if (block->empty()) continue;
      WriteLine("");
      for (const std::string& line : *block) WriteLine(CsvField(line));
    }
    for (auto& item : Items) item->OutputToCSV();
  });
}

void TPrintEngine::OutputToHtml() {
  WriteToDest([this] {
    std::string title = HtmlText(FFirstHeader);
    for (const char* line : {"<HTML>", "<HEAD>"}) WriteLine(line);
    WriteLine("<TITLE>" + title + "</TITLE>");
    for (const char* line : {"</HEAD>", "<BODY>", "<P>"}) WriteLine(line);
    WriteLine(title + "<BR>");
    for (size_t i = 1; i < FHeader.size(); ++i) WriteLine(HtmlText(FHeader[i]) + "<BR>");
    WriteLine("</P>");
    for (const auto* block : {&FHeader2, &FHeader3}) {
      if (block->empty()) continue;
      WriteLine("<P>");
      for (const std::string& line : *block) WriteLine(HtmlText(line) + "<BR>");
      WriteLine("</P>");
    }
    WriteLine("<P>");
    WriteLine("Printed on : " + DateTimeToStr(FPrintNow));
    WriteLine("</P>");
    for (auto& item : Items) item->OutputToHTML();
    WriteLine("</BODY>");
    WriteLine("</HTML>");
  });
}

std::string TPrintEngine::ItemRtfFormat(int item_type) const {
  const TFont& font = ItemFont(item_type);
  // The number serves as style and font index alike and matches the tables OutputToRtf writes. RTF
  // counts font sizes in half points, so size 10 gives fs20. The leading backslash is left to the
  // caller.
  std::string n = std::to_string(item_type);
  std::string out = "s" + n + "\\f" + n + "\\fs" + std::to_string(2 * font.Size);
  if (font.Style.Bold) out += "\\b";
  if (font.Style.Italic) out += "\\i";
  if (font.Style.Underline) out += "\\ul";
  return out;
}

void TPrintEngine::OutputToRtf() {
  WriteToDest([this] {
    // This group stays open until the last line of the body, so an item has to close the groups it
    // opens.
    WriteLine("{\\rtf1\\ansi");
    WriteLine("{\\fonttbl");
    for (int n = txHeader; n <= txDBGrid; ++n) {
      const TFont& font = ItemFont(n);
      WriteLine("{\\f" + std::to_string(n) + "\\fnil\\fcharset" + std::to_string(font.Charset) + " " +
                RtfText(font.Name) + ";}");
    }
    WriteLine("}");
    WriteLine("{\\stylesheet");
    WriteLine("{\\s0\\f1\\fs24 default;}");
    for (int n = txHeader; n <= txDBGrid; ++n) {
      std::string number = std::to_string(n);
      WriteLine("{\\s" + number + "\\f" + number + "\\fs" + std::to_string(2 * ItemFont(n).Size) + " " +
                std::string(PrintItemTypeName(n)) + ";}");
    }
    WriteLine("}");
    WriteLine("{\\header");
    WriteLine("\\pard\\plain\\" + ItemRtfFormat(txHeader));
    WriteLine(RtfText(FFirstHeader));
    for (size_t i = 1; i < FHeader.size(); ++i) WriteLine("\\par " + RtfText(FHeader[i]));
    int block_type = txHeader2;
    for (const auto* block : {&FHeader2, &FHeader3}) {
      if (!block->empty()) {
        WriteLine("\\par\\pard\\plain\\" + ItemRtfFormat(block_type));
        for (const std::string& line : *block) WriteLine("\\par " + RtfText(line));
      }
      // Moved on even when the second block is empty, so the third keeps its own style.
      block_type = txHeader3;
    }
    WriteLine("}");
    for (auto& item : Items) item->OutputToRtf();
    WriteLine("}");
  });
}

// --- Printer ----------------------------------------------------------------

void TPrintEngine::SelectFont(const TFont& font) {
  if (FCanvas != nullptr) FCanvas->SetFont(font);
}

void TPrintEngine::OutputToPrinter() {
  if (FPrinter == nullptr) throw std::runtime_error("No printer is selected for the print output");
  TPageDevice& printer = *FPrinter;
  PrepareHeader();
  printer.SetOrientation(FOrientation);
  printer.SetTitle(FHeader[0]);
  FPrintNow = Now();
  printer.BeginDoc();
  // Clean means that nothing has been drawn in the job yet; complete means that the current sheet
  // has its header. StartSheet and NextPage decide by these two flags.
  FMediaClean = true;
  FMediaComplete = false;
  FInvisible = false;
  FFirstBlockPrinted = false;
  FMediaPageNumber = 0;
  FMediaColumn = 0;
  try {
    PrintPasses(printer);
  } catch (...) {
    // The canvas pointer is cleared before EndDoc on both paths, which turns SelectFont and the
    // drawing calls into no-ops. The job that was begun is ended even when a pass fails.
    FCanvas = nullptr;
    try {
      printer.EndDoc();
    } catch (...) {
      // The first failure is the one the caller needs to see.
    }
    throw;
  }
  FCanvas = nullptr;
  printer.EndDoc();
}

void TPrintEngine::PrintPasses(TPageDevice& printer) {
  FCanvas = &printer.Canvas();
  // A text height of 20 at a pitch of 120 gives lines of 24. Heights and margins are ready before
  // the items set themselves up below.
  for (int n = txHeader; n <= txDBGrid; ++n) {
    SelectFont(ItemFont(n));
    this->*kItemHeights[n - 1] = FCanvas->TextHeight("A") * FLinePitch / 100;
  }
  SelectFont(TFont{});  // the margins are counted in Arial 10
  LeftPrintableX = FLeftMargin * FCanvas->TextWidth("A");
  TopPrintableY = FTopMargin * FCanvas->TextHeight("A");
  RightPrintableX = printer.PageWidth();
  BottomPrintableY = printer.PageHeight();
  for (auto& item : Items) item->SetupForPrinter();

  // Each pass prints the next slice of the grids' columns on its own pages;
  // the other items draw in pass 0 only but advance alike in every pass.
  FColumn = -1;
  do {
    // PrintAt and PrintInRect raise this when they draw, and a pass that leaves it false ends the
    // loop. A grid of two column slices, printed in full, therefore takes three passes, the third
    // drawing nothing.
    FColumnUsed = false;
    FPageNumber = 0;
    // Called before FColumn moves on: it finishes the last sheet of the previous pass and brings
    // the page number to 1.
    NextPage();
    FColumn += 1;
    for (auto& item : Items) item->OutputToPrinter();
  } while (FColumnUsed && FTiled);
  NextPage();  // the header of the last sheet
}

void TPrintEngine::DrawPageHeader() {
  // The items keep drawing in their own font after a page break.
  TFont item_font = FCanvas->Font();
  SelectFont(FHeaderFont);
  Y = TopPrintableY;
  FCanvas->TextOut(LeftPrintableX, Y, FFirstHeader);
  Y += FHeaderDY;
  for (size_t i = 1; i < FHeader.size(); ++i) {
    FCanvas->TextOut(LeftPrintableX, Y, FHeader[i]);
    Y += FHeaderDY;
  }
  struct Block {
    const std::vector<std::string>& lines;
    const TFont& font;
    int dy;
  };
  for (const Block& block : {Block{FHeader2, FHeader2Font, FHeader2DY}, Block{FHeader3, FHeader3Font, FHeader3DY}}) {
    if (block.lines.empty()) continue;
    SelectFont(block.font);
    Y += block.dy;
    for (const std::string& line : block.lines) {
      FCanvas->TextOut(LeftPrintableX, Y, line);
      Y += block.dy;
    }
  }
  std::string label = "  Page " + std::to_string(FMediaPageNumber);
  if (FMediaColumn < 1)
    label.push_back(' ');
  else
    AppendUtf8(label, static_cast<uint32_t>(65 + FMediaColumn));  // "B" for the second pass
  FCanvas->TextOut(RightPrintableX - FCanvas->TextWidth(label), TopPrintableY, label);
  // Makes the next draw ask for a new sheet, and keeps NextPage from adding the header twice.
  FMediaComplete = true;
  SelectFont(item_font);
}

void TPrintEngine::NextPage() {
  // A sheet's header is drawn when its page ends, with the page number and
  // pass of the content drawn on it.
  if (!FMediaClean && !FMediaComplete && FCanvas != nullptr) DrawPageHeader();
  // Y starts below the header that DrawPageHeader will draw later, so both must count lines alike.
  // Two title lines of 20 and three second-block lines of 15 put it 40 + 4 * 15 = 100 below the
  // top.
  Y = TopPrintableY + static_cast<int>(FHeader.size()) * FHeaderDY;
  if (!FHeader2.empty()) Y += static_cast<int>(FHeader2.size() + 1) * FHeader2DY;
  if (!FHeader3.empty()) Y += static_cast<int>(FHeader3.size() + 1) * FHeader3DY;
  FPageNumber += 1;
}

void TPrintEngine::LineAdvance(int dy) {
  Y += dy;
  if (Y + dy > BottomPrintableY) NextPage();
}

// The page number restarts in each pass, so the range picks the same logical pages of each pass.
bool TPrintEngine::PageInRange() const { return FFromPage <= FPageNumber && FPageNumber <= FToPage; }

// Sheets are opened by drawing, not by NextPage, so logical pages that are empty or out of range
// use no paper.
void TPrintEngine::StartSheet() {
  if (FMediaClean) {
    FMediaClean = false;  // the first sheet of the job
  } else if (FMediaComplete) {
    FPrinter->NewPage();
    FMediaComplete = false;
  } else {
    return;  // the current sheet goes on
  }
  // Kept apart from FPageNumber and FColumn, because a new pass resets the page number before the
  // header of this sheet is drawn.
  FMediaPageNumber = FPageNumber;
  FMediaColumn = FColumn;
}

void TPrintEngine::PrintAt(int x, int y, std::string_view text) {
  if (FInvisible || !PageInRange() || FCanvas == nullptr) return;
  StartSheet();
  FCanvas->TextOut(x, y, text);
  FColumnUsed = true;
}

void TPrintEngine::PrintInRect(const TRect& rect, int x, int y, std::string_view text) {
  if (FInvisible || !PageInRange() || FCanvas == nullptr) return;
  StartSheet();
  FCanvas->TextRect(rect, x, y, text);
  FColumnUsed = true;
}

void TPrintEngine::PrintCell(int left, int right, std::string_view text, int alignment) {
  if (FCanvas == nullptr) return;
  // Measured in the font selected now, so callers set it first. For a cell from 100 to 200, text
  // 40 wide starts at 160 when right aligned and at 130 when centred. Text 120 wide starts at 80
  // when right aligned, where the clip cuts its beginning, while centring is held at 100 and loses
  // the end.
  int width = FCanvas->TextWidth(text);
  int x = left;
  if (alignment == taRightJustify) {
    x = right - width;
  } else if (alignment == taCenter) {
    x = std::max(left, left + (right - left - width) / 2);
  }
  TRect clip{left, Y, right, Y + FCanvas->TextHeight("A")};
  PrintInRect(clip, x, Y, text);
}

}  // namespace brulon
