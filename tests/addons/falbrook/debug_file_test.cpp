// Debug_File: the rows above an auxiliary's header removed from an .xlsx,
// its references moved with them, or from an .xls, its cells keeping their
// types and formats; the files it cannot or need not change stay as they are.
#include <fstream>

#include "base/strings.h"
#include "falbrook_fixture.h"
#include "office/ooxml_package.h"
#include "office/spreadsheet_workbook.h"

namespace brulon::test {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class DebugFileTest : public FalbrookTest {
 protected:
  // The stream is a temporary, so the file is flushed and closed before its path is returned.
  // Binary mode writes the bytes unaltered, which the byte comparisons of untouched files depend
  // on.
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = temp_.Path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  // Only the first occurrence is replaced. If the text is not found the test fails but runs on
  // with the text unchanged, so a change in the written XML is reported here and not only by a
  // later check.
  static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  Taddon_falbrook_processFiles addon_;
};

// The header stands in row 4 below three rows, one of them blank, so a correct removal moves
// everything up by three.
const TRows kTitled = {{"Auxiliar de cuentas"}, {""}, {"Company one"}, {"G/L", "DocumentNO"}, {"100", "D1"},
                       {"200", "D2"}};

TEST_F(DebugFileTest, RemovesTheTitleRowsOfAnXlsxAndMovesItsReferences) {
  TOoxmlPackage package = TOoxmlPackage::FromBytes(Xlsx("Sheet1", kTitled));
  const std::string sheet_part = "xl/worksheets/sheet1.xml";
  std::string sheet = package.Part(sheet_part);
  // The formula mixes a range and an absolute reference below the header, a cell inside the
  // removed rows and a cell of another sheet; one merge lies in the title and one in the data.
  sheet = Replaced(sheet, "</sheetData>",
                   "<row r=\"7\"><c r=\"C7\"><f>SUM(A5:A6)+A1+Other!A5+$B$6</f></c></row></sheetData>"
                   "<mergeCells count=\"2\"><mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A5:B5\"/></mergeCells>");
  package.SetPart(sheet_part, sheet);
  package.SetPart("xl/workbook.xml",
                  Replaced(package.Part("xl/workbook.xml"), "</sheets>",
                           "</sheets><definedNames><definedName name=\"Data\">Sheet1!$A$5:$B$6</definedName>"
                           "</definedNames>"));
  const std::string file = Save("auxiliar.xlsx", package.ToBytes());

  // The answer is empty for files that were changed and for files left alone, so the saved file
  // itself has to be read back.
  EXPECT_EQ(addon_.Debug_File(file, "Aux"), "");
  TXlsWorkbook workbook = TXlsWorkbook::Open(file);
  workbook.SetActiveSheet(1);
  EXPECT_EQ(workbook.CellText(1, 2), "DocumentNO");
  EXPECT_EQ(workbook.CellText(2, 1), "100");
  EXPECT_EQ(workbook.CellText(3, 2), "D2");
  const TOoxmlPackage saved = TOoxmlPackage::FromFile(file);
  const std::string moved = saved.Part(sheet_part);
  // Row 7 becomes row 4 and A5:A6 becomes A2:A3. A1 was removed and turns into #REF!, Other!A5
  // belongs to a sheet that did not move, and $B$6 shifts to $B$3 although it is absolute.
  EXPECT_NE(moved.find("<c r=\"C4\"><f>SUM(A2:A3)+#REF!+Other!A5+$B$3</f>"), std::string::npos) << moved;
  // A merge wholly inside the removed rows disappears instead of being moved to rows that do not
  // exist.
  EXPECT_EQ(moved.find("A1:B1"), std::string::npos);
  EXPECT_NE(moved.find("<mergeCell ref=\"A2:B2\""), std::string::npos);
  // Defined names are kept in the workbook part, outside the sheet, and must shift as well: rows 5
  // to 6 become 2 to 3.
  EXPECT_NE(saved.Part("xl/workbook.xml").find("Sheet1!$A$2:$B$3"), std::string::npos);
}

TEST_F(DebugFileTest, RemovesTheTitleRowsOfAnXlsKeepingTypesAndFormats) {
  TBiffSheet auxiliary = TextSheet(
      {{"Auxiliar de cuentas"}, {""}, {"Company one"}, {"G/L", "DocumentNO", "Importe", "Fecha"}, {"100", "D1"}},
      "Aux");
  // Cells are written with rows and columns counted from 0 but read back from 1. Row 4 here is the
  // fifth row, and with three rows gone it is read as row 2.
  auxiliary.cells.push_back({4, 2, TBiffCell::Number, "", 1250.5, "#,##0.00"});
  auxiliary.cells.push_back({4, 3, TBiffCell::Number, "", 45352, "dd/mm/yyyy"});  // 2024-03-01
  auxiliary.cells.push_back({5, 0, TBiffCell::Number, "", 200, ""});
  auxiliary.cells.push_back({5, 1, TBiffCell::Boolean, "", 1, ""});
  auxiliary.cells.push_back({5, 2, TBiffCell::Error, "#DIV/0!", 0, ""});
  const TBiffSheet other = TextSheet({{"keep"}, {"me"}}, "Otra");
  const std::string file = Save("auxiliar.xls", WriteBiff8Workbook({auxiliary, other}));

  EXPECT_EQ(addon_.Debug_File(file, "Aux"), "");
  // The file must still be an .xls in its contents, not just in its name.
  EXPECT_EQ(TXlsWorkbook::DetectFormat(ReadFileBytes(file)), TWorkbookFormat::Xls);
  TXlsWorkbook workbook = TXlsWorkbook::Open(file);
  ASSERT_EQ(workbook.SheetCount(), 2);
  workbook.SetActiveSheet(1);
  EXPECT_EQ(workbook.SheetName(), "Aux");
  EXPECT_EQ(workbook.RowCount(), 3);
  std::vector<std::string> shown;
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 4; ++col) shown.push_back(workbook.CellText(row, col));
  // The formatted amount and date prove that the number formats came through; without them the
  // bare values 1250.5 and 45352 would be displayed.
  EXPECT_EQ(shown, (std::vector<std::string>{"G/L", "DocumentNO", "Importe", "Fecha", "100", "D1", "1,250.50",
                                             "01/03/2024", "200", "TRUE", "#DIV/0!", ""}));
  // The displayed text cannot tell the text "100" from the number 200, so the kinds are checked
  // apart from it.
  EXPECT_EQ(workbook.CellValue(2, 3).Kind(), TValueKind::Float);
  EXPECT_EQ(workbook.CellValue(3, 1).Kind(), TValueKind::Float);
  EXPECT_EQ(workbook.CellValue(2, 1).Kind(), TValueKind::Text);
  EXPECT_EQ(workbook.CellValue(3, 2).Kind(), TValueKind::Boolean);
  // The second sheet has no header row and must keep both its rows.
  workbook.SetActiveSheet(2);
  EXPECT_EQ(workbook.SheetName(), "Otra");
  EXPECT_EQ(workbook.CellText(2, 1), "me");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Taddon_falbrook_processFiles Debug_File: " + file +
                                                  ": rows 1 to 3 removed"}));
}

// The file of type "Bal" holds the same rows that are cut under "Aux" in the first test, so the
// type alone keeps it unchanged.
TEST_F(DebugFileTest, LeavesWhatItCannotOrNeedNotChange) {
  const struct {
    std::string name, bytes, type;
  } cases[] = {
      {"titled.csv", "title\ng/l,documentno\n1,D\n", "Aux"},                      // no writer of its format
      {"plain.xlsx", Xlsx("Sheet1", {{"g/l", "documentno"}, {"1", "D"}}), "Aux"},  // header in row 1
      {"none.xlsx", Xlsx("Sheet1", {{"title"}, {"g/l", "reference"}}), "Aux"},     // no header
      {"other.xlsx", Xlsx("Sheet1", kTitled), "Bal"},                              // another file type
      {"damaged.xlsx", "PK\x03\x04 damaged", "Aux"},
  };
  for (const auto& c : cases) {
    const std::string file = Save(c.name, c.bytes);
    EXPECT_EQ(addon_.Debug_File(file, c.type), "") << c.name;
    // Comparing bytes also catches a file that was saved again with the same cells.
    EXPECT_EQ(ReadFileBytes(file), c.bytes) << c.name;
  }
  // The log starts anew with each test, so these five lines come from the five files above.
  EXPECT_EQ(LogLines().size(), 5u);
}

}  // namespace
}  // namespace brulon::test
