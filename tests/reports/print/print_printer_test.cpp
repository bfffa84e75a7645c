// Printer output on a recording page device (a character as wide as its
// font's size, a line twice as high), and one real PDF.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "reports/print/pdf_page_device.h"
#include "reports/print/print_db_grid.h"
#include "reports/print/print_report.h"
#include "recording_page_device.h"
#include "sample_report.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::TDrawnText;

// Arial 10 on the device: "A" is 10 wide and 20 high, so the default
// margins put the printable area at x 30 and y 40.
constexpr int kPageWidth = 600;
constexpr int kPageHeight = 400;
constexpr int kLeft = 30;
constexpr int kTop = 40;

class PrinterTest : public ::testing::Test {
 protected:
  PrinterTest() : printer(kPageWidth, kPageHeight) {
    engine.SetPrinter(&printer);
    engine.SetScreenCanvas(&printer.canvas);
  }
  void SetUp() override { SetClockForTests(test::SampleNow()); }
  void TearDown() override { SetClockForTests(std::nullopt); }

  static std::vector<std::string> Numbered(const char* prefix, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
  }
  // The "  Page N" label of a sheet: the text drawn at the top that ends at
  // the right edge of the page.
  static std::string Label(const std::vector<TDrawnText>& sheet) {
    for (const TDrawnText& text : sheet)
      if (text.y == kTop && text.x + static_cast<int>(text.text.size()) * text.font.Size == kPageWidth)
        return text.text;
    return "(none)";
  }
  static std::vector<std::string> Labels(const test::TRecordingPageDevice& device) {
    std::vector<std::string> labels;
    for (const auto& sheet : device.sheets) labels.push_back(Label(sheet));
    return labels;
  }
  static bool Drawn(const std::vector<TDrawnText>& sheet, const std::string& text) {
    for (const TDrawnText& drawn : sheet)
      if (drawn.text == text) return true;
    return false;
  }

  test::TRecordingPageDevice printer;
  TPrintEngine engine;
};

TEST_F(PrinterTest, PageHeaderIsDrawnWhenEachPageEnds) {
  engine.PrintHeader("Report");
  engine.PrintHeader2("Sub");
  engine.FStringsFont.Name = "Courier New";
  // Content starts at 40 + 20 + 2 * 20 = 100; the first page has a blank
  // line first, so 14 lines fit on it (120 to 380) and 15 on the others.
  engine.PrintStrings(Numbered("line ", 30));
  engine.OutputToPrinter();

  EXPECT_EQ(printer.title(), "Report");
  EXPECT_EQ(printer.jobs_begun, 1);
  EXPECT_EQ(printer.jobs_ended, 1);
  ASSERT_EQ(printer.sheets.size(), 3u);
  EXPECT_EQ(Labels(printer), (std::vector<std::string>{"  Page 1 ", "  Page 2 ", "  Page 3 "}));
  size_t content[] = {14, 15, 1};
  for (size_t s = 0; s < printer.sheets.size(); ++s) {
    const auto& sheet = printer.sheets[s];
    ASSERT_EQ(sheet.size(), content[s] + 3) << "sheet " << s;
    // The header comes last, when the page ends.
    const TDrawnText& title = sheet[content[s]];
    EXPECT_EQ(title.text, "Report - 05/03/2026 07:08:09");
    EXPECT_EQ(title.x, kLeft);
    EXPECT_EQ(title.y, kTop);
    EXPECT_EQ(sheet[content[s] + 1].text, "Sub");
    EXPECT_EQ(sheet[content[s] + 1].y, kTop + 40);  // after a blank line
    // After a page break the lines keep their own font.
    for (size_t i = 0; i < content[s]; ++i) EXPECT_EQ(sheet[i].font.Name, "Courier New") << sheet[i].text;
  }
  EXPECT_EQ(printer.sheets[0][0].y, 120);
  EXPECT_EQ(printer.sheets[1][0].y, 100);
  EXPECT_EQ(printer.sheets[1][0].text, "line 15");
}

TEST_F(PrinterTest, OnlyThePagesInRangeTakeSheets) {
  engine.PrintHeader("Report");
  engine.PrintHeader2("Sub");
  engine.PrintStrings(Numbered("line ", 60));  // pages of 14, 15, 15, 15 and 1 lines
  engine.FFromPage = 3;
  engine.FToPage = 4;
  engine.OutputToPrinter();
  EXPECT_EQ(Labels(printer), (std::vector<std::string>{"  Page 3 ", "  Page 4 "}));
  EXPECT_EQ(printer.sheets[0][0].text, "line 30");
  EXPECT_EQ(printer.sheets[1].front().text, "line 45");
}

TEST_F(PrinterTest, NothingIsDrawnWithoutItems) {
  engine.PrintHeader("Report");
  engine.PrintHeader2("Sub");
  engine.OutputToPrinter();
  size_t drawn = 0;
  for (const auto& sheet : printer.sheets) drawn += sheet.size();
  EXPECT_EQ(drawn, 0u);
  EXPECT_EQ(printer.jobs_ended, 1);
}

TEST_F(PrinterTest, LineHeightsFollowTheLinePitch) {
  printer.canvas.Height = [](const TFont& font) { return font.Size; };
  engine.FLinePitch = 150;
  engine.FHeaderFont.Size = 50;
  engine.FTextFont.Size = 33;
  engine.OutputToPrinter();
  EXPECT_EQ(engine.FHeaderDY, 75);
  EXPECT_EQ(engine.FTextDY, 49);
}

class PrinterGridTest : public PrinterTest {
 protected:
  PrinterGridTest() : table("Wide") {
    TFont screen_font;
    screen_font.Size = 8;
    for (int c = 1; c <= 5; ++c) {
      std::string name = "C" + std::to_string(c);
      table.AddField(TFieldDef{name, TFieldType::String});
      // 176 screen pixels of Arial 8 become 440 * 176 / 352 = 220 printer
      // pixels of Arial 10: two columns and their gap fit on a page.
      grid.Columns.push_back({name, "Title " + name, 176, taLeftJustify, screen_font});
    }
    table.Open();
    for (int r = 1; r <= 3; ++r) {
      TDataset::Row row;
      for (int c = 1; c <= 5; ++c) row.emplace_back("r" + std::to_string(r) + "c" + std::to_string(c));
      table.AppendRow(row);
    }
    grid.DataSet = &table;
  }
  TVirtualTable table;
  TDBGrid grid;
};

TEST_F(PrinterGridTest, WideGridsAreTiledIntoPasses) {
  engine.PrintHeader("Report");
  engine.PrintWrappedText("Some words before the grid");
  engine.PrintDBGrid(grid, "Wide grid");
  engine.OutputToPrinter();
  ASSERT_EQ(Labels(printer), (std::vector<std::string>{"  Page 1 ", "  Page 1B", "  Page 1C"}));
  const auto& first = printer.sheets[0];
  const auto& second = printer.sheets[1];
  const auto& third = printer.sheets[2];
  EXPECT_TRUE(Drawn(first, "Some words before the grid"));
  EXPECT_TRUE(Drawn(first, "Wide grid"));
  EXPECT_TRUE(Drawn(first, "r1c2"));
  EXPECT_FALSE(Drawn(first, "r1c3"));
  EXPECT_FALSE(Drawn(second, "Some words before the grid"));
  EXPECT_TRUE(Drawn(second, "Wide grid"));
  EXPECT_TRUE(Drawn(second, "Title C3"));
  EXPECT_TRUE(Drawn(second, "r3c4"));
  EXPECT_TRUE(Drawn(third, "r2c5"));
  EXPECT_FALSE(Drawn(third, "r2c4"));
  // Each slice lands where the first one did, in its own column positions.
  auto find = [](const std::vector<TDrawnText>& sheet, const std::string& text) {
    for (const TDrawnText& drawn : sheet)
      if (drawn.text == text) return drawn;
    return TDrawnText{};
  };
  EXPECT_EQ(find(first, "r3c1").y, find(second, "r3c3").y);
  EXPECT_EQ(find(first, "r3c1").x, kLeft);
  EXPECT_EQ(find(second, "r3c3").x, kLeft);
  EXPECT_EQ(find(second, "r3c4").x, kLeft + 220 + 10);
  EXPECT_EQ(find(second, "r3c4").clip.Right, kLeft + 230 + 220);
}

TEST_F(PrinterTest, TheGoldenSampleTilesItsGrid) {
  test::TSampleGrid sample;
  test::BuildSampleReport(engine, sample);
  engine.OutputToPrinter();
  // At 570 pixels: Code and Item name, then City to Amount, then the note.
  std::vector<std::string> labels = Labels(printer);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels[0], "  Page 1 ");
  EXPECT_EQ(labels.back().back(), 'C');
  for (size_t s = 0; s < labels.size(); ++s) {
    char pass = labels[s].back();
    EXPECT_EQ(Drawn(printer.sheets[s], "Tornillos & tuercas"), pass == ' ' && Drawn(printer.sheets[s], "Items sold"));
    EXPECT_EQ(Drawn(printer.sheets[s], "Amount"), pass == 'B') << labels[s];
    EXPECT_EQ(Drawn(printer.sheets[s], "back\\slash"), pass == 'C') << labels[s];
  }
}

TEST_F(PrinterGridTest, WithoutTilingOnlyTheFirstSliceIsPrinted) {
  engine.PrintDBGrid(grid, "");
  engine.FTiled = false;
  engine.OutputToPrinter();
  ASSERT_EQ(printer.sheets.size(), 1u);
  EXPECT_TRUE(Drawn(printer.sheets[0], "r1c2"));
  EXPECT_FALSE(Drawn(printer.sheets[0], "r1c3"));
}

TEST_F(PrinterGridTest, RowsBreakIntoBlocksAndPagesWithTheirHeadings) {
  for (int r = 4; r <= 14; ++r) {
    TDataset::Row row;
    for (int c = 1; c <= 5; ++c) row.emplace_back("r" + std::to_string(r) + "c" + std::to_string(c));
    table.AppendRow(row);
  }
  engine.PrintDBGrid(grid, "");
  engine.FTiled = false;
  engine.FSubBlockLines = 2;
  engine.OutputToPrinter();
  ASSERT_EQ(printer.sheets.size(), 2u);
  std::vector<int> row_y;
  for (const TDrawnText& text : printer.sheets[0])
    if (text.text.size() > 2 && text.text.substr(text.text.size() - 2) == "c1") row_y.push_back(text.y);
  // Content from 60: a caption line, headings (20 + 40), rows two by two
  // with a blank line between the pairs.
  ASSERT_GE(row_y.size(), 4u);
  EXPECT_EQ(row_y[0], 140);
  EXPECT_EQ(row_y[1], 160);
  EXPECT_EQ(row_y[2], 200);
  EXPECT_TRUE(Drawn(printer.sheets[1], "Title C1"));  // headings again on the next page
  EXPECT_TRUE(Drawn(printer.sheets[1], "r14c1"));
}

TEST_F(PrinterTest, WrappedTextFitsThePrintableWidth) {
  // 570 pixels: 57 characters of Arial 10.
  std::string word(70, 'w');
  engine.PrintWrappedText("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu " + word + " end");
  engine.OutputToPrinter();
  std::vector<std::string> lines;
  for (const TDrawnText& text : printer.sheets[0])
    if (text.y != kTop) lines.push_back(text.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha beta gamma delta epsilon zeta eta theta iota kappa",
                                             "lambda mu nu", std::string(57, 'w'),
                                             std::string(13, 'w') + " end"}));
}

// --- The PDF printer --------------------------------------------------------

std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

TEST(PdfPrinter, WritesPagesWithTheirHeadersAndLabels) {
  ASSERT_EQ(std::system("command -v pdfinfo >/dev/null && command -v pdftotext >/dev/null"), 0)
      << "pdfinfo and pdftotext are missing: run scripts/install-deps.sh";
  SetClockForTests(test::SampleNow());
  test::TempFolder folder;
  std::filesystem::path pdf = folder.Path() / "sample.pdf";
  test::TSampleGrid sample;
  // Measured on the PDF layer's own screen; every column is then wider than
  // half a sheet.
  sample.grid.Canvas = nullptr;
  for (TDBGridColumn& column : sample.grid.Columns) column.Width *= 3;
  TReport report;
  test::BuildSampleReport(report, sample);
  TPrintDestinationSettings settings;
  settings.Destination = pcPaper;
  settings.PrinterFileName = pdf.string();
  TSettingsPrintChooser chooser(settings);
  report.SetChooser(&chooser);
  report.Execute();
  SetClockForTests(std::nullopt);

  std::string quoted = "'" + pdf.string() + "'";
  std::string info = RunCommand("pdfinfo " + quoted);
  EXPECT_NE(info.find("Title:           Sales summary"), std::string::npos) << info;
  std::string pages = info.substr(info.find("Pages:"));
  int page_count = std::stoi(pages.substr(pages.find_first_of("0123456789")));
  std::string text = RunCommand("pdftotext -layout " + quoted + " -");
  EXPECT_NE(text.find("Sales summary - 05/03/2026 07:08:09"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 1"), std::string::npos);
  EXPECT_NE(text.find("Tornillos & tuercas"), std::string::npos);
  EXPECT_NE(text.find("Monthly totals"), std::string::npos);
  // Every column is wider than half a sheet, so each pass prints one column:
  // a sheet for every column, lettered after the first.
  EXPECT_EQ(page_count, 6) << info;
  EXPECT_NE(text.find("Page 1F"), std::string::npos) << text;
}

}  // namespace
}  // namespace brulon
