#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "words/amount_words.h"
#include "base/base64.h"
#include "db/database0.h"
#include "db/server_controller.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "report_fixture.h"
#include "reports/report_manager.h"
#include "support/scratch_database.h"

namespace brulon::test {
namespace {

using json = nlohmann::json;

// A definition with every slot; slots not given have empty SQL.
json Definition(const std::string& type, const std::string& template_bytes, std::map<int, std::string> sql) {
  json def = {{"title", " Ventas "}, {"type", type}, {"templateB64", BytesToBase64(template_bytes)}};
  for (int i = 1; i <= 10; ++i) {
    char nn[3];
    std::snprintf(nn, sizeof nn, "%02d", i);
    def["datasets"][nn] = {{"sql", sql.count(i) ? sql[i] : ""}, {"masterFields", ""}};
  }
  return def;
}

json SalesDefinition(const std::string& type) {
  json def = Definition(type, SalesTemplate(), {{1, kCustomersSql}, {2, kItemsSql}});
  def["datasets"]["02"] = {{"sql", kItemsSql}, {"masterFields", "Id"}, {"detailFields", "Customer"}, {"masterDataset", "1"}};
  return def;
}

json Request(const std::string& filter = "") {
  return {{"reportId", "rep1"}, {"currentRecordId", " x1 "}, {"filterQueryExtra", filter}};
}

class ReportManagerTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Connect(gateway_);
    gateway_.SetZRKServerController(&controller_);
  }
  // Runs the manager; the archive's entries into `entries`.
  std::string Run(const json& def, const json& request, std::vector<TZipEntry>* entries = nullptr) {
    TZRKReportManager manager;
    manager.SetZRKDatabase(&gateway_);
    manager.SetRequestId("e1r1");
    std::string result = manager.Execute(def.dump(), request.dump(), gateway_.DatabaseParams());
    if (entries) *entries = manager.StreamZipReport().Size() ? ReadZipEntries(manager.StreamZipReport().Bytes(), "report") : std::vector<TZipEntry>{};
    return result;
  }
  TZRKServerController controller_;
  TZRKDatabase0 gateway_;
};

TEST_F(ReportManagerTest, RendersTheSalesReportAsXlsx) {
  std::vector<TZipEntry> entries;
  // A known type word in another letter case keeps the new manager's type: XLSX.
  ASSERT_EQ(Run(SalesDefinition("Flex6XLSX"), Request(), &entries), "OK");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Reporte_e1r1.xlsx");
  TXlsWorkbook book = TXlsWorkbook::OpenBytes(entries[0].data, "report");
  EXPECT_EQ(book.CellText(3, 1), "Cliente uno");
  EXPECT_EQ(book.CellText(3, 2), "1,234.50");
  EXPECT_EQ(book.CellText(3, 3), "15/03/2024");
  EXPECT_EQ(book.CellText(5, 2), "Tuerca");
  EXPECT_EQ(book.CellText(8, 2), "Clavo");
  EXPECT_EQ(book.CellText(9, 1), "Total");
  // With a currency column the dollar wording, without it Mexican pesos.
  EXPECT_EQ(book.CellText(3, 4), AmountToWords(TCurrency::FromDouble(1234.5), "USD"));
  EXPECT_NE(book.CellText(7, 4).find("m.n."), std::string::npos);
}

TEST_F(ReportManagerTest, RendersThePdfThroughTheConverter) {
  if (!LibreOfficeInstalled()) GTEST_SKIP() << "LibreOffice (soffice) is not installed: the PDF case is not run";
  std::vector<TZipEntry> entries;
  ASSERT_EQ(Run(SalesDefinition("Flex6pdf"), Request(), &entries), "OK");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Reporte_e1r1.pdf");
  std::string text = PdfText(entries[0].data);
  for (const char* expected : {"Reporte de a1", "Cliente uno", "Tornillo", "Clavo", "1,234.50", "15/03/2024"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST_F(ReportManagerTest, ReplacesRequestTextsInTheQueries) {
  struct Case {
    std::string name;
    std::string sql;
    json request;
    std::string a1, a2;
  } cases[] = {
      {"variables stop at the first gap and are case-sensitive",
       "SELECT '##YEAR|##year|##MONTH' AS V",
       {{"currentRecordId", ""}, {"filterQueryExtra", ""},
        {"vars", {{"01", {{"varName", "YEAR"}, {"value", "2024"}}}, {"03", {{"varName", "MONTH"}, {"value", "05"}}}}}},
       "2024|##year|##MONTH", "1"},
      {"an empty filter is 1=1", "SELECT 'v' AS V FROM DUAL WHERE *filterquery*", Request(""), "v", "1"},
      {"the filter text replaces the marker", "SELECT 'v' AS V FROM DUAL WHERE *filterquery*", Request(" 1=0 "), "", "0"},
      {"the request's slot SQL fills the internal marker", "SELECT V FROM (*InternalSQL01*) t",
       {{"currentRecordId", ""}, {"filterQueryExtra", ""}, {"datasets", {{"01", {{"sql", "SELECT 'interno' AS V"}}}}}},
       "interno", "1"},
      {"the current record id reaches the query", "SELECT '*currentid*' AS V", Request(), "x1", "1"},
  };
  std::string tmpl = TwoCellTemplate("<#dataset1.V>", "<#dataset1.#RowCount>");
  for (const Case& c : cases) {
    std::vector<TZipEntry> entries;
    ASSERT_EQ(Run(Definition("Flex6xlsx", tmpl, {{1, c.sql}}), c.request, &entries), "OK") << c.name;
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(entries.at(0).data, "report");
    EXPECT_EQ(book.CellText(1, 1), c.a1) << c.name;
    EXPECT_EQ(book.CellText(2, 1), c.a2) << c.name;
  }
}

TEST_F(ReportManagerTest, AnswersErrorTextsAndLeavesTheArchiveEmpty) {
  std::string tmpl = TwoCellTemplate("<#dataset2.V>", "<#dataset1.V>");
  json missing = Definition("Flex6xlsx", tmpl, {});
  missing["datasets"].erase("03");
  json bad_master = Definition("Flex6xlsx", tmpl, {});
  bad_master["datasets"]["02"] = {{"sql", ""}, {"masterFields", "a"}, {"detailFields", "b"}, {"masterDataset", "x"}};
  json bad_template = Definition("Flex6xlsx", "not a workbook", {{1, "SELECT 1 AS V"}});
  json empty_template = Definition("Flex6xlsx", "", {});
  struct Case {
    json def;
    std::string expected;
  } cases[] = {
      {missing, "Error TZRKReportManager.Execute():EReportJsonError, The report definition has no member datasets.03.sql"},
      {bad_master, "Error TZRKReportManager.Execute():EReportJsonError, datasets.02.masterDataset is not an integer: x"},
      {bad_template, "ERROR EZipError Al procesar el reporte: "},
      {empty_template, "Error TZRKReportManager.Execute():Exception, Template"},
  };
  for (const Case& c : cases) {
    std::vector<TZipEntry> entries;
    std::string result = Run(c.def, Request(), &entries);
    EXPECT_EQ(result.substr(0, c.expected.size()), c.expected);
    EXPECT_TRUE(entries.empty());
  }
  // A failing query and an empty one leave their datasets closed; the report goes on.
  std::vector<TZipEntry> entries;
  ASSERT_EQ(Run(Definition("Flex6xlsx", tmpl, {{1, "SELECT nothing FROM no_such_table"}}), Request(), &entries), "OK");
  TXlsWorkbook book = TXlsWorkbook::OpenBytes(entries.at(0).data, "report");
  EXPECT_EQ(book.CellText(1, 1), "");
  EXPECT_EQ(book.CellText(2, 1), "");
}

}  // namespace
}  // namespace brulon::test
