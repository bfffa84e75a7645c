#include "report_fixture.h"

#include <xlsxwriter.h>

#include <cstdlib>

#include "base/date_time.h"
#include "support/temp_folder.h"

namespace brulon::test {

std::string SalesTemplate() {
  TempFolder folder;
  std::string file = (folder.Path() / "template.xlsx").string();
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Reporte");
  lxw_format* money = workbook_add_format(workbook);
  format_set_num_format(money, "#,##0.00");
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);

  // Rows and columns from 0 here: row 0 is the sheet's row 1.
  worksheet_write_string(sheet, 0, 0, "Reporte de <#dataset0.uno>", bold);
  worksheet_merge_range(sheet, 1, 0, 1, 2, "Clientes", bold);
  worksheet_set_row(sheet, 2, 20, nullptr);
  worksheet_write_string(sheet, 2, 0, "<#dataset1.Name>", nullptr);
  worksheet_write_string(sheet, 2, 1, "<#dataset1.Total>", money);
  worksheet_write_string(sheet, 2, 2, "<#dataset1.Fecha>", date);
  worksheet_merge_range(sheet, 2, 3, 2, 4, "<#dataset1.AmountToStringText>", nullptr);
  worksheet_write_string(sheet, 3, 1, "<#dataset2.Item>", nullptr);
  worksheet_write_string(sheet, 3, 2, "<#dataset2.Qty>", nullptr);
  worksheet_write_formula(sheet, 3, 3, "=C4*2", nullptr);
  worksheet_write_string(sheet, 4, 0, "Total", bold);
  worksheet_write_formula(sheet, 4, 1, "=SUM(B3:B4)", money);
  worksheet_write_formula(sheet, 4, 2, "=SUM(C4:C4)", nullptr);
  worksheet_write_string(sheet, 5, 0, "Clientes: <#dataset1.#RowCount>", nullptr);
  worksheet_write_string(sheet, 6, 0, "<#dataset1.Nope>", nullptr);
  worksheet_write_string(sheet, 6, 1, "<#nodata.X>", nullptr);
  worksheet_write_string(sheet, 6, 2, "<#dataset5.Nothing>", nullptr);
  worksheet_set_column(sheet, 0, 0, 30, nullptr);
  worksheet_set_column(sheet, 1, 2, 14, nullptr);
  worksheet_set_column(sheet, 3, 4, 40, nullptr);
  workbook_define_name(workbook, "__dataset1__", "=Reporte!$A$3:$E$4");
  workbook_define_name(workbook, "__dataset2__", "=Reporte!$A$4:$E$4");
  workbook_define_name(workbook, "Totales", "=Reporte!$A$5:$C$5");
  workbook_close(workbook);
  return ReadFile(file);
}

std::string TwoCellTemplate(const char* a1, const char* a2) {
  TempFolder folder;
  std::string file = (folder.Path() / "template.xlsx").string();
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja");
  worksheet_write_string(sheet, 0, 0, a1, nullptr);
  worksheet_write_string(sheet, 1, 0, a2, nullptr);
  workbook_close(workbook);
  return ReadFile(file);
}

const char* const kCustomersSql =
    "SELECT 'c1' AS Id, 'Cliente uno' AS Name, 1234.50 AS Total, CAST('2024-03-15' AS DATE) AS Fecha, "
    "1234.50 AS AmountToString, 'USD' AS AmountToStringCurrency "
    "UNION ALL SELECT 'c2', 'Cliente dos', 10, CAST('2024-03-16' AS DATE), 10, '' "
    "UNION ALL SELECT 'c3', 'Cliente tres', 99.99, CAST('2024-03-17' AS DATE), 99.99, ''";
const char* const kItemsSql =
    "SELECT 'c1' AS Customer, 'Tornillo' AS Item, 3 AS Qty UNION ALL SELECT 'c1', 'Tuerca', 5 "
    "UNION ALL SELECT 'c3', 'Clavo', 7";

void FillCustomers(TDataset& customers) {
  customers.ClearFields();
  customers.AddField({"Id", TFieldType::String, 10});
  customers.AddField({"Name", TFieldType::String, 40});
  customers.AddField({"Total", TFieldType::Float});
  customers.AddField({"Fecha", TFieldType::DateTime});
  customers.AddField({"AmountToString", TFieldType::Float});
  customers.AddField({"AmountToStringCurrency", TFieldType::String, 3});
  customers.Open();
  auto day = [](int d) { return Value::DateTime(*EncodeDate(2024, 3, d)); };
  customers.AppendRow({Value("c1"), Value("Cliente uno"), Value(1234.5), day(15), Value(1234.5), Value("USD")});
  customers.AppendRow({Value("c2"), Value("Cliente dos"), Value(10.0), day(16), Value(10.0), Value("")});
  customers.AppendRow({Value("c3"), Value("Cliente tres"), Value(99.99), day(17), Value(99.99), Value("")});
}

void FillItems(TDataset& items) {
  items.ClearFields();
  items.AddField({"Customer", TFieldType::String, 10});
  items.AddField({"Item", TFieldType::String, 40});
  items.AddField({"Qty", TFieldType::Integer});
  items.Open();
  items.AppendRow({Value("c1"), Value("Tornillo"), Value(3)});
  items.AppendRow({Value("c1"), Value("Tuerca"), Value(5)});
  items.AppendRow({Value("c3"), Value("Clavo"), Value(7)});
}

bool LibreOfficeInstalled() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

std::string PdfText(const std::string& pdf_bytes) {
  TempFolder folder;
  std::filesystem::path pdf = folder.Write("report.pdf", pdf_bytes);
  std::filesystem::path text = folder.Path() / "report.txt";
  std::string command = "pdftotext -layout '" + pdf.string() + "' '" + text.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return ReadFile(text);
}

}  // namespace brulon::test
