#include <gtest/gtest.h>

#include "words/amount_words.h"
#include "office/ooxml_package.h"
#include "office/spreadsheet_workbook.h"
#include "report_fixture.h"
#include "reports/cell_references.h"
#include "reports/report_data_module.h"
#include "reports/xlsx_template.h"

namespace brulon::test {
namespace {

TEST(CellReferences, MovesRelativePartsAndSkipsTextAndFunctions) {
  struct Case {
    const char* formula;
    int rows, cols;
    const char* expected;
  } cases[] = {
      {"SUM(A1:B2)+$C$3", 2, 1, "SUM(B3:C4)+$C$3"},
      {"LOG10(D4)&\"E5\"", 1, 0, "LOG10(D5)&\"E5\""},
      {"Sheet2!F6+'My sheet'!G7*A$1", 1, 1, "Sheet2!G7+'My sheet'!H8*B$1"},
      {"A1-1", -1, 0, "#REF!-1"},
      {"TABLE1X+A1B", 5, 5, "TABLE1X+A1B"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShiftFormulaRefs(c.formula, c.rows, c.cols), c.expected) << c.formula;
}

class TemplateFill : public ::testing::Test {
 protected:
  void SetUp() override {
    FillCustomers(module_.Query(1));
    TDMReportManager::AddAmountToStringText(module_.Query(1));
    FillItems(module_.Query(2));
  }
  std::vector<TTemplateTable> Tables() {
    std::vector<TTemplateTable> tables = module_.TemplateTables();
    tables[2].master = "dataset1";
    tables[2].master_fields = {"Id"};
    tables[2].detail_fields = {"Customer"};
    return tables;
  }
  TDMReportManager module_;
};

TEST_F(TemplateFill, RepeatsBandsAndMovesWhatLiesBelow) {
  std::string filled = FillXlsxTemplate(SalesTemplate(), Tables());
  TXlsWorkbook book = TXlsWorkbook::OpenBytes(filled, "report");
  struct Cell {
    int row, col;
    std::string text;
  } cells[] = {
      {1, 1, "Reporte de a1"},  {2, 1, "Clientes"},
      {3, 1, "Cliente uno"},    {3, 2, "1,234.50"},   {3, 3, "15/03/2024"},
      {4, 1, ""},               {4, 2, "Tornillo"},   {4, 3, "3"},
      {5, 2, "Tuerca"},         {5, 3, "5"},
      {6, 1, "Cliente dos"},    {6, 2, "10.00"},      {6, 3, "16/03/2024"},
      {7, 1, "Cliente tres"},   {8, 2, "Clavo"},      {8, 3, "7"},
      {9, 1, "Total"},          {10, 1, "Clientes: 3"},
      {11, 1, "#ERROR: unknown field dataset1.Nope"}, {11, 2, "#ERROR: unknown dataset nodata"}, {11, 3, ""},
  };
  for (const Cell& c : cells) EXPECT_EQ(book.CellText(c.row, c.col), c.text) << "row " << c.row << " col " << c.col;
  // Numbers stay numbers and dates stay serials under the cell's format.
  EXPECT_EQ(book.CellValue(3, 2), Value(1234.5));
  EXPECT_EQ(book.CellValue(8, 3), Value(7.0));
  EXPECT_EQ(book.CellText(3, 4), AmountToWords(TCurrency::FromDouble(1234.5), "USD"));
  EXPECT_EQ(book.CellText(6, 4), AmountToWords(TCurrency::FromDouble(10), ""));

  TOoxmlPackage package = TOoxmlPackage::FromBytes(filled);
  const std::string& sheet = package.Part("xl/worksheets/sheet1.xml");
  for (const char* expected : {"<f>SUM(B3:B8)</f>", "<f>SUM(C4:C8)</f>", "<f>C4*2</f>", "<f>C5*2</f>", "<f>C8*2</f>",
                               "ref=\"A2:C2\"", "ref=\"D3:E3\"", "ref=\"D6:E6\"", "ref=\"D7:E7\""})
    EXPECT_NE(sheet.find(expected), std::string::npos) << expected;
  EXPECT_EQ(sheet.find("<f>C6*2</f>"), std::string::npos);  // no items for Cliente dos
  // The height of the master row comes along with each customer.
  size_t heights = 0;
  for (size_t at = sheet.find("ht=\"20\""); at != std::string::npos; at = sheet.find("ht=\"20\"", at + 1)) ++heights;
  EXPECT_EQ(heights, 3u);
  const std::string& workbook = package.Part("xl/workbook.xml");
  EXPECT_NE(workbook.find("Reporte!$A$9:$C$9"), std::string::npos);
  EXPECT_EQ(workbook.find("__dataset1__"), std::string::npos);
  EXPECT_NE(workbook.find("fullCalcOnLoad=\"1\""), std::string::npos);
}

TEST_F(TemplateFill, EmptyDatasetRemovesItsBand) {
  module_.Query(1).ClearData();
  std::string filled = FillXlsxTemplate(SalesTemplate(), Tables());
  TXlsWorkbook book = TXlsWorkbook::OpenBytes(filled, "report");
  EXPECT_EQ(book.CellText(3, 1), "Total");
  EXPECT_EQ(book.CellText(4, 1), "Clientes: 0");
  const std::string& sheet = TOoxmlPackage::FromBytes(filled).Part("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<f>SUM(#REF!)</f>"), std::string::npos);
  EXPECT_EQ(sheet.find("D3:E3"), std::string::npos);
}

TEST_F(TemplateFill, RefusesLinksInACircleAndDamagedTemplates) {
  std::vector<TTemplateTable> tables = Tables();
  tables[1].master = "dataset2";
  tables[1].master_fields = {"Customer"};
  tables[1].detail_fields = {"Id"};
  EXPECT_THROW(FillXlsxTemplate(SalesTemplate(), tables), ETemplateError);
  EXPECT_ANY_THROW(FillXlsxTemplate("not a workbook", Tables()));
}

}  // namespace
}  // namespace brulon::test
