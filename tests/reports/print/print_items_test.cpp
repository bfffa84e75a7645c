// The print items in the file outputs: chunking of wrapped text, string
// lists, padding by characters and the grid snapshot and its tables.

#include <gtest/gtest.h>

#include <sstream>

#include "reports/print/justify.h"
#include "reports/print/print_db_grid.h"
#include "golden_file.h"
#include "recording_page_device.h"

namespace brulon {
namespace {

// The lines an item writes, split at the carriage returns.
template <typename Item>
std::vector<std::string> ItemLines(TPrintEngine& engine, Item& item, void (Item::*output)()) {
  std::ostringstream out;
  engine.SetDestStream(&out);
  (item.*output)();
  // The stream is a local, so the engine must let go of it before this function returns.
  engine.SetDestStream(nullptr);
  return test::CrLines(out.str());
}

TEST(PrintWrappedText, ChunksOfEightyCharacters) {
  std::string with_blank(100, 'x');
  // Index 74 is the 75th character, inside the range searched for a blank. The cut falls there and
  // the blank itself is dropped, so 100 characters become 74 + 25.
  with_blank[74] = ' ';  // position 75
  struct Case {
    std::string text;
    std::vector<size_t> lengths;
  } cases[] = {
      {std::string(81, 'a'), {80, 1}},
      {std::string(82, 'a'), {60, 22}},  // no blank among 61..80: cut at 60
      {with_blank, {74, 25}},
      {std::string(80, 'a'), {80}},
      {"", {}},
  };
  TPrintEngine engine;
  for (const Case& c : cases) {
    TPrintWrappedText item(engine);
    item.Load(c.text);
    std::vector<std::string> lines = ItemLines(engine, item, &TPrintWrappedText::OutputToText);
    // The item writes an empty line before its text, even when the text is empty. The assertion
    // protects the access to the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "");
    std::vector<size_t> lengths;
    for (size_t i = 1; i < lines.size(); ++i) lengths.push_back(lines[i].size());
    EXPECT_EQ(lengths, c.lengths) << c.text;
  }
  // The second line of the text with one blank starts after the blank.
  TPrintWrappedText item(engine);
  item.Load(with_blank);
  // Index 2 is the second chunk, after the leading empty line and the first chunk.
  EXPECT_EQ(ItemLines(engine, item, &TPrintWrappedText::OutputToText)[2], with_blank.substr(75));
}

TEST(PrintWrappedText, ChunksCountCharactersNotBytes) {
  TPrintEngine engine;
  TPrintWrappedText item(engine);
  // The 91 characters are cut at 60, which leaves 31. The ñ takes two bytes in UTF-8 but is
  // written as the single Windows-1252 byte F1.
  item.Load(std::string(90, 'a') + "ñ");  // 91 characters, the last two bytes long
  std::ostringstream out;
  engine.SetDestStream(&out);
  item.OutputToCSV();
  EXPECT_EQ(out.str(), "\r" + std::string(60, 'a') + "\r" + std::string(30, 'a') + "\xF1\r");
}

TEST(PrintStrings, FileForms) {
  TPrintEngine engine;
  TPrintStrings empty(engine);
  // An empty list still writes its opening and closing lines, which for text is one empty line.
  EXPECT_EQ(ItemLines(engine, empty, &TPrintStrings::OutputToText), std::vector<std::string>{""});
  EXPECT_EQ(ItemLines(engine, empty, &TPrintStrings::OutputToHTML), (std::vector<std::string>{"<P>", "</P>"}));
  EXPECT_EQ(ItemLines(engine, empty, &TPrintStrings::OutputToRtf),
            (std::vector<std::string>{"\\pard\\plain\\s8\\f8\\fs20\\par ", "\\par"}));

  TPrintStrings list(engine);
  list.Load({"one, two", "x<y"});
  // The comma becomes a blank and joins the one already there, hence two blanks. Only HTML escapes
  // the angle bracket; CSV leaves it alone.
  EXPECT_EQ(ItemLines(engine, list, &TPrintStrings::OutputToHTML),
            (std::vector<std::string>{"<P>", "one  two<BR>", "x&lt;y<BR>", "</P>"}));
  EXPECT_EQ(ItemLines(engine, list, &TPrintStrings::OutputToCSV), (std::vector<std::string>{"", "one  two", "x<y"}));
}

TEST(Justify, PaddingByCharacters) {
  // 107 characters, more than the width plus 100, so that a tail remains to be seen after the cut.
  std::string long_text = std::string(5, 'a') + std::string(100, 'b') + "cd";
  // An odd blank goes to the right when centring: 8 - 3 leaves 5, split 2 and 3. Text that is too
  // long loses its end, even when aligned right. Widths count characters, so "ñandú" is 5 wide
  // although it has 7 bytes.
  struct Case {
    std::string text;
    int width;
    int alignment;
    std::string expected;
  } cases[] = {
      {"abc", 8, taCenter, "  abc   "},
      {"abc", 6, taLeftJustify, "abc   "},
      {"abc", 6, taRightJustify, "   abc"},
      {"abc", 3, taRightJustify, "abc"},
      {"abcdef", 3, taLeftJustify, "abc"},
      {"abcdef", 3, taRightJustify, "abc"},
      {long_text, 5, taLeftJustify, "aaaaacd"},  // the 100 characters after the width go
      {"ñandú", 7, taRightJustify, "  ñandú"},
      {"ñandú", 2, taLeftJustify, "ña"},
      {"", 2, taCenter, "  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PadText(c.text, c.width, c.alignment), c.expected) << c.text << " " << c.width;
}

TDBGridColumn Column(const char* field, const char* title, int width, TAlignment alignment = taLeftJustify) {
  TDBGridColumn column;
  column.FieldName = field;
  column.Title = title;
  column.Width = width;
  column.Alignment = alignment;
  return column;
}

// A grid over a two-column table in memory, with a recording canvas as the screen on which text is
// measured. The grid only points to the table and the canvas, so all of them live together in the
// fixture.
class PrintDBGridTest : public ::testing::Test {
 protected:
  PrintDBGridTest() : table("Grid") {
    table.AddField(TFieldDef{"Key", TFieldType::String});
    table.AddField(TFieldDef{"Amount", TFieldType::String});
    // The fields are defined before the table is opened and filled.
    table.Open();
    grid.DataSet = &table;
    grid.Canvas = &screen;
  }
  void Rows(std::vector<std::pair<const char*, const char*>> rows) {
    for (auto [key, amount] : rows) table.AppendRow({Value(key), Value(amount)});
    // Puts the cursor on the first row, because LoadBlock reads from the current row onwards.
    table.First();
  }
  TVirtualTable table;
  test::TRecordingCanvas screen;
  TDBGrid grid;
  TPrintEngine engine;
};

TEST_F(PrintDBGridTest, SnapshotKeepsPrintableColumnsAndTheCurrentRow) {
  Rows({{"A", "1"}, {"B", "2"}, {"C", "3"}});
  // Only the first and last columns survive. The others have no field, an unknown field, or a
  // width of 0 or 1; width 2 is enough. Field names match without regard to case, as "amount"
  // shows.
  grid.Columns = {Column("Key", "Key", 40),       Column("", "No field", 40),
                  Column("Amount", "Narrow", 1),  Column("Amount", "Zero", 0),
                  Column("Nope", "Unknown", 40),  Column("amount", "Amount", 2, taRightJustify)};
  // Loading starts with the cursor on the second row, yet all three rows must be in the snapshot.
  table.Next();
  TPrintDBGrid item(engine);
  item.Load(grid, "");
  ASSERT_EQ(item.Columns().size(), 2u);
  EXPECT_EQ(item.Columns()[1].FTitle, "Amount");
  EXPECT_EQ(item.Columns()[1].FCells, (std::vector<std::string>{"1", "2", "3"}));
  // The reference text in Arial 10 on the test screen: 44 characters of 10 pixels.
  EXPECT_EQ(item.Columns()[0].FGridStandardTextWidth, 440);
  // Load puts the cursor back where it found it.
  EXPECT_EQ(table.RecNo(), 2u);
}

// LoadBlock reads rows while the key matches, passes over a blank key, and leaves the cursor on
// the first row of the next key. Successive calls can therefore walk a sorted table block by
// block. The row with amount 3 is consumed by the first call but not kept.
TEST_F(PrintDBGridTest, BlockStopsAtTheNextKeyAndSkipsBlankKeys) {
  Rows({{"A", "1"}, {"A", "2"}, {" ", "3"}, {"B", "4"}, {"B", "5"}});
  grid.Columns = {Column("Key", "Key", 40), Column("Amount", "Amount", 40)};
  TPrintDBGrid first(engine);
  first.LoadBlock(grid, "A", "KEY");
  ASSERT_EQ(first.Columns().size(), 1u);  // the key column is left out
  EXPECT_EQ(first.Columns()[0].FCells, (std::vector<std::string>{"1", "2"}));
  // The cursor is now on row 4, and the second block relies on that.
  EXPECT_EQ(table.AsString("Key"), "B");
  TPrintDBGrid second(engine);
  second.LoadBlock(grid, "B", "Key");
  EXPECT_EQ(second.RowCount(), 2u);
  EXPECT_TRUE(table.Eof());
  TPrintDBGrid none(engine);
  // With the cursor already at the end and an empty key, the block has no rows.
  none.LoadBlock(grid, "", "Key");
  EXPECT_EQ(none.RowCount(), 0u);
}

// The grid's width of 40 does not count here. The widest of "Tot", "5" and "120" has 3 characters,
// so 5 is padded to "  5", and each cell is followed by one blank.
TEST_F(PrintDBGridTest, TextColumnsAreAsWideAsTheirWidestText) {
  Rows({{"A", "5"}, {"B", "120"}});
  grid.Columns = {Column("Amount", "Tot", 40, taRightJustify)};
  TPrintDBGrid item(engine);
  item.Load(grid, "");
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToText),
            (std::vector<std::string>{"", "Tot ", "", "  5 ", "120 "}));
}

TEST_F(PrintDBGridTest, CsvHtmlAndRtfTables) {
  // The comma, the blank cell, the empty cell and the empty title are each treated differently by
  // the formats.
  Rows({{"a,b", "  "}, {"", "7"}});
  grid.Columns = {Column("Key", "Key", 96), Column("Amount", "", 48, taCenter)};
  TPrintDBGrid item(engine);
  item.Load(grid, "Cap");
  // The comma inside a cell becomes a blank so that it cannot pass for a separator. An empty title
  // or cell still keeps its place, as in "Key," and ",7".
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToCSV),
            (std::vector<std::string>{"", "Cap", "", "Key,", "", "a b,  ", ",7"}));
  // HTML keeps the comma, and both empty and blank cells get a non-breaking space. The title cell
  // stays empty.
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToHTML),
            (std::vector<std::string>{
                "<P>", "<TABLE BORDER>", "<CAPTION>", "Cap", "</CAPTION>", "<TR>", "<TH>Key</TH>", "<TH></TH>",
                "</TR>", "<TR>", "<TD ALIGN=\"LEFT\"><SAMP>a,b</SAMP></TD>",
                "<TD ALIGN=\"CENTER\"><SAMP> &nbsp </SAMP></TD>", "</TR>", "<TR>",
                "<TD ALIGN=\"LEFT\"><SAMP> &nbsp </SAMP></TD>", "<TD ALIGN=\"CENTER\"><SAMP>7</SAMP></TD>", "</TR>",
                "</TABLE>", "</P>"}));
  // The cellx values are right edges, added up from the left at 15 units a pixel: 96 x 15 = 1440
  // and (96 + 48) x 15 = 2160. An empty title is written as \~ and an empty cell as a full stop,
  // while a cell of blanks stays as it is.
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToRtf),
            (std::vector<std::string>{"\\pard\\plain\\s9\\f9\\fs20\\par", "Cap\\par", "\\pard\\plain\\s10\\f10\\fs20\\par ",
                                      "\\trowd\\cellx1440\\cellx2160", "\\pard\\plain\\s10\\f10\\fs20\\intbl",
                                      "Key\\cell", "\\~\\cell", "\\row", "\\pard\\plain\\s10\\f10\\fs20\\intbl",
                                      "a,b\\cell", "  \\cell", "\\row", "\\pard\\plain\\s10\\f10\\fs20\\intbl",
                                      ".\\cell", "7\\cell", "\\row"}));
}

TEST_F(PrintDBGridTest, WithoutColumnsOnlyTheCaptionIsWritten) {
  Rows({{"A", "1"}});
  // The only column names an unknown field, so the snapshot ends up with no columns although the
  // table has a row.
  grid.Columns = {Column("Nope", "Unknown", 40)};
  TPrintDBGrid item(engine);
  item.Load(grid, "Cap");
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToText), (std::vector<std::string>{"", "Cap", ""}));
  // Three is also the number of lines that come before the row definition in the full RTF table
  // above.
  EXPECT_EQ(ItemLines(engine, item, &TPrintDBGrid::OutputToRtf).size(), 3u);
}

}  // namespace
}  // namespace brulon
