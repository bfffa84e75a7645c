#include "reports/print/print_items.h"

#include <algorithm>

#include "base/strings.h"

namespace brulon {
namespace {

// Chunks of the file outputs of a wrapped text, in characters.
constexpr size_t kChunkCharacters = 80;
constexpr size_t kChunkMinimum = 60;
// Characters of one wrapped printer line.
constexpr size_t kPrinterLineCharacters = 1024;

// Byte offset of every character of UTF-8 text, and the length at the end.
std::vector<size_t> CharacterOffsets(std::string_view text) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || i == 0) offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

std::string TPrintItem::CommasToSpaces(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ',', ' ');
  return out;
}

// --- Headings and text lines ------------------------------------------------

void TPrintTextLine::OutputToPrinter() {
  if (FText.empty()) return;
  int dy = FReport.ItemDY(FItemType);
  FReport.LineAdvance(dy);  // a blank line
  if (FReport.FColumn == 0) {
    FReport.SelectFont(FReport.ItemFont(FItemType));
    FReport.PrintAt(FReport.LeftPrintableX, FReport.Y, FText);
  }
  FReport.Y += dy;
}

void TPrintTextLine::OutputToText() {
  LineToStream("");
  LineToStream(FText);
}

void TPrintTextLine::OutputToCSV() {
  LineToStream("");
  LineToStream(CsvText(FText));
}

void TPrintTextLine::OutputToHTML() {
  LineToStream("<P>");
  LineToStream(HtmlText(FText));
  LineToStream("</P>");
}

void TPrintTextLine::OutputToRtf() {
  if (FText.empty()) return;
  LineToStream("\\pard\\plain\\" + RtfFormat(FItemType) + "\\par ");
  LineToStream(RtfText(FText) + "\\par");
}

// --- Wrapped text -----------------------------------------------------------

void TPrintWrappedText::OutputToHTML() {
  LineToStream("<P>");
  WriteChunks(HtmlText);
  LineToStream("</P>");
}

void TPrintWrappedText::DoOutputToTextCSV(bool csv) {
  if (csv)
    WriteChunks(CsvText);
  else
    WriteChunks([](std::string_view chunk) { return std::string(chunk); });
}

template <typename Form>
void TPrintWrappedText::WriteChunks(Form form) {
  LineToStream("");
  std::vector<size_t> offsets = CharacterOffsets(FText);
  size_t length = offsets.size() - 1;
  // Positions count characters from 1, as the chunking rule is stated.
  auto character_is_blank = [&](size_t position) { return FText[offsets[position - 1]] == ' '; };
  size_t index = 1;
  while (index <= length) {
    size_t end = index + kChunkCharacters;
    bool found = false;
    if (end < length) {
      while (end > index + kChunkMinimum) {
        if (character_is_blank(end)) {
          found = true;
          break;
        }
        --end;
      }
    }
    size_t from = offsets[index - 1];
    size_t to = offsets[std::min(end, length + 1) - 1];
    LineToStream(form(std::string_view(FText).substr(from, to - from)));
    index = end + (found ? 1 : 0);  // the blank at the break is dropped
  }
}

void TPrintWrappedText::OutputToPrinter() {
  if (FText.empty()) return;
  TCanvas& canvas = *FReport.FCanvas;
  int available = FReport.RightPrintableX - FReport.LeftPrintableX;
  int dy = FReport.ItemDY(txWrappedText);
  FReport.SelectFont(FReport.FWrappedTextFont);
  FReport.LineAdvance(dy);
  std::string_view text = FText;
  size_t position = 0;
  while (position < text.size()) {
    size_t start = position;
    // The widest run of whole words that fits.
    size_t line_break = std::string_view::npos;
    for (size_t scan = start;;) {
      size_t next = text.find(' ', scan);
      if (next == std::string_view::npos) next = text.size();
      if (canvas.TextWidth(text.substr(start, next - start)) > available) break;
      line_break = next;
      if (next >= text.size()) break;
      scan = next + 1;
    }
    if (line_break == std::string_view::npos && text[start] == ' ') {
      line_break = start;  // no room at all: the blanks are skipped below
    } else if (line_break == std::string_view::npos) {
      // A word wider than the page: as many of its characters as fit, at
      // least one, so that every line consumes text.
      std::vector<size_t> offsets = CharacterOffsets(text.substr(start, text.find(' ', start) - start));
      size_t fitting = 1;
      for (size_t count = 2; count < offsets.size(); ++count) {
        if (canvas.TextWidth(text.substr(start, offsets[count])) > available) break;
        fitting = count;
      }
      line_break = start + offsets[fitting];
    }
    std::string_view line = text.substr(start, line_break - start);
    if (CharacterCount(line) > kPrinterLineCharacters) line = LeftCharacters(line, kPrinterLineCharacters);
    if (FReport.FColumn < 1) FReport.PrintAt(FReport.LeftPrintableX, FReport.Y, line);
    position = start + line.size();
    while (position < text.size() && text[position] == ' ') ++position;
    FReport.LineAdvance(dy);
  }
}

// --- String lists -----------------------------------------------------------

void TPrintStrings::OutputToPrinter() {
  // Later passes advance over the lines without drawing them.
  if (FReport.FColumn > 0) FReport.FInvisible = true;
  int dy = FReport.ItemDY(txStrings);
  FReport.SelectFont(FReport.FStringsFont);
  FReport.LineAdvance(dy);
  for (const std::string& line : FStrings) {
    FReport.PrintAt(FReport.LeftPrintableX, FReport.Y, line);
    FReport.LineAdvance(dy);
  }
  FReport.FInvisible = false;
}

void TPrintStrings::OutputToText() {
  LineToStream("");
  for (const std::string& line : FStrings) LineToStream(line);
}

void TPrintStrings::OutputToCSV() {
  LineToStream("");
  for (const std::string& line : FStrings) LineToStream(CsvText(line));
}

void TPrintStrings::OutputToHTML() {
  LineToStream("<P>");
  for (const std::string& line : FStrings) LineToStream(HtmlText(CommasToSpaces(line)) + "<BR>");
  LineToStream("</P>");
}

void TPrintStrings::OutputToRtf() {
  LineToStream("\\pard\\plain\\" + RtfFormat(txStrings) + "\\par ");
  for (const std::string& line : FStrings) LineToStream("{\\par " + RtfText(line) + "}");
  LineToStream("\\par");
}

}  // namespace brulon
