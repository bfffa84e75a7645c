// The file destinations of the print engine: exact line forms, the golden
// files of the sample report, escaping, code page and failures.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "golden_file.h"
#include "reports/print/print_items.h"
#include "sample_report.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::ReadFile;
using test::TempFolder;

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClockForTests(test::SampleNow()); }
  void TearDown() override { SetClockForTests(std::nullopt); }

  // One output of `engine` into a stream, as the engine writes it.
  template <typename Output>
  static std::string Render(TPrintEngine& engine, Output output) {
    std::ostringstream out;
    engine.SetDestStream(&out);
    (engine.*output)();
    engine.SetDestStream(nullptr);
    return out.str();
  }
  static std::vector<std::string> Lines(const std::string& text) { return test::CrLines(text); }
};

using PrintGolden = PrintTest;

TEST_F(PrintGolden, SampleReportInEveryFileFormat) {
  TempFolder folder;
  test::TSampleGrid sample;
  TPrintEngine engine;
  engine.SetScreenCanvas(&sample.screen);
  test::BuildSampleReport(engine, sample);
  struct Case {
    const char* file;
    void (TPrintEngine::*output)();
  } cases[] = {
      {"sample.txt", &TPrintEngine::OutputToText},
      {"sample.csv", &TPrintEngine::OutputToCsv},
      {"sample.htm", &TPrintEngine::OutputToHtml},
      {"sample.rtf", &TPrintEngine::OutputToRtf},
  };
  for (const Case& c : cases) {
    engine.SetDestFileName((folder.Path() / c.file).string());
    (engine.*c.output)();
    std::string written = ReadFile(folder.Path() / c.file);
    EXPECT_EQ(written.find('\n'), std::string::npos) << c.file;
    EXPECT_EQ(test::CheckGoldenFile(c.file, written), "");
  }
}

TEST_F(PrintTest, TextOutputLineForms) {
  TPrintEngine engine;
  engine.PrintHeader("Title");
  engine.PrintHeader("Second");
  engine.PrintText("line");
  // Only FHeader: no empty line other than the one the item writes.
  EXPECT_EQ(Render(engine, &TPrintEngine::OutputToText), "Title - 05/03/2026 07:08:09\rSecond\r\rline\r");

  engine.PrintHeader2("H2");
  engine.PrintHeader3("H3");
  EXPECT_EQ(Lines(Render(engine, &TPrintEngine::OutputToText)),
            (std::vector<std::string>{"Title - 05/03/2026 07:08:09", "Second", "", "H2", "", "H3", "", "line"}));
}

TEST_F(PrintTest, HeaderAndItemEdgeCases) {
  TPrintEngine engine;
  engine.PrintHeader("");  // ignored
  engine.PrintText("");    // still an item
  ASSERT_EQ(engine.Items.size(), 1u);
  EXPECT_TRUE(engine.FHeader.empty());
  // No header at all: the title line is " - " and the time stamp; the empty
  // text writes its two empty lines.
  EXPECT_EQ(Render(engine, &TPrintEngine::OutputToText), " - 05/03/2026 07:08:09\r\r\r");
  std::vector<std::string> html = Lines(Render(engine, &TPrintEngine::OutputToHtml));
  std::vector<std::string> tail(html.end() - 5, html.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"<P>", "", "</P>", "</BODY>", "</HTML>"}));
  std::vector<std::string> rtf = Lines(Render(engine, &TPrintEngine::OutputToRtf));
  EXPECT_EQ(rtf.end()[-2], "}");  // the header group closes, nothing for the empty text
  EXPECT_EQ(rtf.back(), "}");
}

TEST_F(PrintTest, ThreeLinesAreThreeCarriageReturns) {
  TempFolder folder;
  TPrintEngine engine;
  engine.PrintText("x");
  engine.SetDestFileName((folder.Path() / "three.txt").string());
  engine.OutputToText();
  std::string written = ReadFile(folder.Path() / "three.txt");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\r'), 3);
  EXPECT_EQ(written.find('\n'), std::string::npos);
}

TEST_F(PrintTest, FilesAreWrittenInWindows1252) {
  TPrintEngine engine;
  engine.PrintHeader("Año");
  EXPECT_EQ(Render(engine, &TPrintEngine::OutputToText).substr(0, 3), "A\xF1o");
}

TEST_F(PrintTest, MarkupAndSeparatorsAreEscaped) {
  EXPECT_EQ(HtmlText("a & b <c> \"d\""), "a &amp; b &lt;c&gt; \"d\"");
  EXPECT_EQ(RtfText("a\\b {c}"), "a\\\\b \\{c\\}");
  struct Case {
    const char* field;
    const char* expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.field), c.expected) << c.field;

  // The text items turn commas into blanks first, so only quotes and line
  // breaks are left to quote; header lines are written unchanged, so a comma
  // there is quoted.
  TPrintEngine engine;
  engine.PrintHeader("Sales, 2026");
  engine.PrintText("a,b \"c\"");
  EXPECT_EQ(Lines(Render(engine, &TPrintEngine::OutputToCsv)),
            (std::vector<std::string>{"\"Sales, 2026 - 05/03/2026 07:08:09\"", "", "\"a b \"\"c\"\"\""}));
}

TEST_F(PrintTest, RtfFormatOfAnItemType) {
  TPrintEngine engine;
  engine.FHeading1Font.Size = 14;
  engine.FHeading1Font.Style = {true, true, true};
  EXPECT_EQ(engine.ItemRtfFormat(txHeading1), "s4\\f4\\fs28\\b\\i\\ul");
  EXPECT_EQ(engine.ItemRtfFormat(txDBGrid), "s10\\f10\\fs20");
  for (int wrong : {0, 11, -1}) {
    try {
      engine.ItemRtfFormat(wrong);
      ADD_FAILURE() << wrong;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Missing print item type");
    }
  }
}

TEST_F(PrintTest, ClearKeepsLayoutAndResetsThePageRange) {
  TPrintEngine engine;
  engine.PrintHeader("t");
  engine.PrintText("x");
  engine.FFromPage = 3;
  engine.FToPage = 4;
  engine.FTextFont.Name = "Courier New";
  engine.FLeftMargin = 7;
  engine.Clear();
  EXPECT_TRUE(engine.Items.empty());
  EXPECT_TRUE(engine.FHeader.empty());
  EXPECT_EQ(engine.FFromPage, 1);
  EXPECT_EQ(engine.FToPage, 999);
  EXPECT_EQ(engine.FTextFont.Name, "Courier New");
  EXPECT_EQ(engine.FLeftMargin, 7);
}

// An item that fails halfway through its output.
class TFailingItem : public TPrintItem {
 public:
  using TPrintItem::TPrintItem;
  void OutputToText() override {
    LineToStream("before");
    throw std::runtime_error("item failed");
  }
};

TEST_F(PrintTest, FailuresReachTheCallerAndCloseTheFile) {
  TempFolder folder;
  TPrintEngine engine;
  EXPECT_THROW(engine.OutputToText(), std::runtime_error);  // neither file nor stream

  engine.SetDestFileName((folder.Path() / "missing" / "out.txt").string());
  EXPECT_THROW(engine.OutputToText(), std::runtime_error);

  engine.Items.push_back(std::make_unique<TFailingItem>(engine));
  std::filesystem::path file = folder.Path() / "failed.txt";
  engine.SetDestFileName(file.string());
  EXPECT_THROW(engine.OutputToText(), std::runtime_error);
  EXPECT_EQ(engine.FDestStream, nullptr);  // the file was closed
  EXPECT_EQ(ReadFile(file), " - 05/03/2026 07:08:09\rbefore\r");
}

}  // namespace
}  // namespace brulon
