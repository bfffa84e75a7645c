// The loader reads one sheet to the same table whichever file format holds
// it, and follows the sheet's headers, blank rows and displayed texts.

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <fstream>

#include "office/ooxml_package.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_loader.h"
#include "office/zip_helpers.h"
#include "sample_sheets.h"
#include "support/linear_time.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

using test::TBiffCell;
using test::TempFolder;

struct TableImage {
  std::vector<std::pair<std::string, int>> fields;  // name, size
  std::vector<std::vector<std::string>> rows;
  bool operator==(const TableImage&) const = default;
};

void PrintTo(const TableImage& image, std::ostream* out) {
  for (const auto& [name, size] : image.fields) *out << "[" << name << ":" << size << "]";
  for (const auto& row : image.rows) {
    *out << "\n";
    for (const auto& cell : row) *out << "|" << cell;
  }
}

TableImage ImageOf(const TVirtualTable& table) {
  TableImage image;
  for (const TFieldDef& field : table.Fields()) image.fields.emplace_back(field.name, field.size);
  for (size_t r = 0; r < table.RecordCount(); ++r) {
    std::vector<std::string> row;
    for (const Value& value : table.RowAt(r)) row.push_back(NoNullString(value));
    image.rows.push_back(std::move(row));
  }
  return image;
}

std::string Load(TXlsWorkbook& xls, TVirtualTable& table, std::string_view sheet = "", bool as_text = true) {
  return XlsSheetToVirtualTable(as_text, table, &xls, sheet, 5);
}

TEST(SampleXlsFixture, MatchesItsGenerator) {
  std::string generated = test::WriteBiff8Workbook({test::SampleDataSheet(), test::SampleDuplicateSheet()});
  if (std::getenv("BRULON_REGENERATE_FIXTURES")) {
    std::ofstream(test::SampleXlsFixture(), std::ios::binary) << generated;
  }
  EXPECT_EQ(test::ReadFile(test::SampleXlsFixture()), generated)
      << "run test_office with BRULON_REGENERATE_FIXTURES=1 to write the fixture again";
}

TEST(XlsSheetToVirtualTable, SameTableFromXlsxXlsAndCsv) {
  TempFolder folder;
  test::WriteXlsx(folder.Path() / "samples.xlsx", {test::SampleDataSheet(), test::SampleDuplicateSheet()});
  auto csv = folder.Write("Datos.csv", test::CsvText(test::SampleDataSheet()));

  TXlsWorkbook xlsx = TXlsWorkbook::Open(folder.Path() / "samples.xlsx");
  TMemoryStream xls_bytes(test::ReadFile(test::SampleXlsFixture()));
  TXlsWorkbook xls = TXlsWorkbook::OpenStream(xls_bytes);  // FreeXL reads files: through a temporary one
  TXlsWorkbook text = TXlsWorkbook::Open(csv);
  TVirtualTable from_xlsx, from_xls, from_csv;
  ASSERT_EQ(Load(xlsx, from_xlsx, "Datos"), "OK");
  ASSERT_EQ(Load(xls, from_xls, "Datos"), "OK");
  ASSERT_EQ(Load(text, from_csv, "Datos"), "OK");
  EXPECT_EQ(xls.SheetCount(), 2);

  TableImage expected;
  expected.fields = {{"Fecha", 75}, {"XYZ1", 12}, {"Importe", 54}, {"Concepto", 117}, {"XYZ2", 1}, {"Código", 47}};
  expected.rows = {
      {"15/03/2024", "", "1234.5", "Pago año", "", "A-1"},
      {"31/12/2023", "x", "-20", "  ", "", "0012"},
      {"", "", "0.1", "Ünicode € ?, \"q\"", "", ""},  // the table holds Windows-1252 texts
      {"29/02/2000", "", "1000000", "Último", "", "Z"},
  };
  EXPECT_EQ(ImageOf(from_xlsx), expected);
  EXPECT_EQ(ImageOf(from_xls), expected);
  EXPECT_EQ(ImageOf(from_csv), expected);
  EXPECT_TRUE(from_xlsx.Active());
  from_xlsx.First();
  EXPECT_EQ(from_xlsx.AsString("fecha"), "15/03/2024");  // fields by name without regard to case
}

// One sheet of formatted numbers, dates, times and percentages, written as
// XLSX and as XLS: the cells read as the sheet shows them in both.
TEST(XlsSheetToVirtualTable, NumberFormatsReadTheSameFromXlsAndXlsx) {
  using C = TBiffCell;
  test::TBiffSheet sheet{"Formatos", {}};
  const char* headers[] = {"Importe", "Fecha", "Hora", "Porcentaje", "Momento", "Entero"};
  for (int c = 0; c < 6; ++c) sheet.cells.push_back({0, c, C::Text, headers[c], 0, ""});
  struct Row {
    double amount, date, time, percent, moment, whole;
  } rows[] = {
      {1234.5, 45366, 0.5, 0.125, 45366.75, 7},     // 2024-03-15
      {-20, 36585, 0.999988426, 1, 36585.0625, 0},  // 2000-02-29, 23:59:59
      {0.005, 401, 0, -0.0049, 401.5, 1234567},  // 1901-02-04
  };
  int r = 1;
  for (const Row& row : rows) {
    sheet.cells.push_back({r, 0, C::Number, "", row.amount, "#,##0.00"});
    sheet.cells.push_back({r, 1, C::Date, "", row.date, "yyyy-mm-dd"});
    sheet.cells.push_back({r, 2, C::Number, "", row.time, "hh:mm:ss"});
    sheet.cells.push_back({r, 3, C::Number, "", row.percent, "0.0%"});
    sheet.cells.push_back({r, 4, C::Date, "", row.moment, "d/m/yyyy h:mm"});
    sheet.cells.push_back({r, 5, C::Number, "", row.whole, ""});
    ++r;
  }
  TempFolder folder;
  test::WriteXlsx(folder.Path() / "formatos.xlsx", {sheet});
  TMemoryStream xls_bytes(test::WriteBiff8Workbook({sheet}));
  TXlsWorkbook xlsx = TXlsWorkbook::Open(folder.Path() / "formatos.xlsx");
  TXlsWorkbook xls = TXlsWorkbook::OpenStream(xls_bytes);
  TVirtualTable from_xlsx, from_xls;
  ASSERT_EQ(Load(xlsx, from_xlsx, "Formatos"), "OK");
  ASSERT_EQ(Load(xls, from_xls, "Formatos"), "OK");
  const TableImage image = ImageOf(from_xlsx);
  ASSERT_EQ(image.rows.size(), 3u);
  EXPECT_EQ(image.rows[0], (std::vector<std::string>{"1,234.50", "2024-03-15", "12:00:00", "12.5%", "15/3/2024 18:00",
                                                     "7"}));
  EXPECT_EQ(image.rows[1], (std::vector<std::string>{"-20.00", "2000-02-29", "23:59:59", "100.0%", "29/2/2000 1:30",
                                                     "0"}));
  EXPECT_EQ(image.rows[2], (std::vector<std::string>{"0.01", "1901-02-04", "00:00:00", "-0.5%", "4/2/1901 12:00",
                                                     "1234567"}));
  EXPECT_EQ(ImageOf(from_xls), image);
}

TEST(XlsSheetToVirtualTable, DuplicateHeadersIgnoringCase) {
  TempFolder folder;
  test::WriteXlsx(folder.Path() / "samples.xlsx", {test::SampleDataSheet(), test::SampleDuplicateSheet()});
  auto csv = folder.Write("dup.csv", test::CsvText(test::SampleDuplicateSheet()));
  const std::string message =
      "Error al leer la información del archivo. Renglón: 0. Verificar la estructura del archivo (columnas duplicadas).";
  for (const auto& file : {folder.Path() / "samples.xlsx", test::SampleXlsFixture(), csv}) {
    TXlsWorkbook xls = TXlsWorkbook::Open(file);
    TVirtualTable table;
    EXPECT_EQ(Load(xls, table, file == csv ? "dup" : "Duplicados"), message) << file;
  }
}

// A workbook that shows what only XLSX carries: number formats, several
// sheets with the second one active, booleans and formula results.
std::filesystem::path WriteFormattedWorkbook(const TempFolder& folder) {
  auto file = folder.Path() / "formats.xlsx";
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_format* thousands = workbook_add_format(workbook);
  format_set_num_format(thousands, "#,##0");
  lxw_format* day_month = workbook_add_format(workbook);
  format_set_num_format(day_month, "d/m/yyyy");
  lxw_format* money = workbook_add_format(workbook);
  format_set_num_format(money, "$#,##0.00;[Red]-$#,##0.00");
  lxw_worksheet* first = workbook_add_worksheet(workbook, "Primera");
  worksheet_write_number(first, 0, 0, 1234, thousands);
  worksheet_write_string(first, 0, 1, "Fecha", nullptr);
  worksheet_write_string(first, 0, 2, "Pago", nullptr);
  worksheet_write_string(first, 0, 3, "Ok", nullptr);
  worksheet_write_string(first, 0, 4, "Suma", nullptr);
  worksheet_write_number(first, 1, 0, 7, nullptr);
  worksheet_write_number(first, 1, 1, 45356, day_month);  // 2024-03-05
  worksheet_write_number(first, 1, 2, -1234.567, money);
  worksheet_write_boolean(first, 1, 3, 1, nullptr);
  worksheet_write_formula_num(first, 1, 4, "=A2*2", nullptr, 14);
  lxw_worksheet* second = workbook_add_worksheet(workbook, "Segunda");
  worksheet_write_string(second, 0, 0, "Solo", nullptr);
  worksheet_activate(second);
  workbook_close(workbook);
  return file;
}

TEST(XlsSheetToVirtualTable, DisplayedTextsAndRawValues) {
  TempFolder folder;
  TXlsWorkbook xls = TXlsWorkbook::Open(WriteFormattedWorkbook(folder));
  EXPECT_EQ(xls.ActiveSheet(), 2);
  TVirtualTable table;
  ASSERT_EQ(Load(xls, table), "OK");  // an empty name reads sheet 1, not the active one
  EXPECT_EQ(xls.SheetName(), "Primera");
  TableImage image = ImageOf(table);
  ASSERT_EQ(image.fields.size(), 5u);
  EXPECT_EQ(image.fields[0].first, "1,234");
  ASSERT_EQ(image.rows.size(), 1u);
  EXPECT_EQ(image.rows[0], (std::vector<std::string>{"7", "5/3/2024", "-$1,234.57", "TRUE", "14"}));

  ASSERT_EQ(Load(xls, table, "", false), "OK");
  EXPECT_EQ(ImageOf(table).fields[0].first, "1,234");  // headers are always the displayed text
  EXPECT_EQ(ImageOf(table).rows[0], (std::vector<std::string>{"7", "45356", "-1234.567", "True", "14"}));
}

TEST(XlsSheetToVirtualTable, SheetChoice) {
  TempFolder folder;
  TXlsWorkbook xls = TXlsWorkbook::Open(WriteFormattedWorkbook(folder));
  TVirtualTable table;
  ASSERT_EQ(Load(xls, table, "Segunda"), "OK");  // a header row only: fields, no records
  EXPECT_EQ(table.FieldCount(), 1u);
  EXPECT_EQ(table.Field(0).name, "Solo");
  EXPECT_EQ(table.RecordCount(), 0u);

  EXPECT_EQ(Load(xls, table, "segunda"), "No se encontró la hoja segunda a procesar");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.FieldCount(), 0u);
  EXPECT_EQ(XlsSheetToVirtualTable(true, table, nullptr, "", 5), "");
}

TEST(TXlsWorkbook, InlineStringsOfConstantMemoryWorkbooks) {
  TempFolder folder;
  auto file = folder.Path() / "inline.xlsx";
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja");
  worksheet_write_string(sheet, 0, 0, "Clave", nullptr);
  worksheet_write_string(sheet, 1, 0, "Año & <más>", nullptr);
  workbook_close(workbook);
  TXlsWorkbook xls = TXlsWorkbook::Open(file);
  EXPECT_EQ(xls.CellText(2, 1), "Año & <más>");
}

// A package as other writers make them: prefixed names, rich text runs with
// phonetic hints, escaped characters, cells without references, absolute
// relationship targets and the 1904 date system.
std::string HandMadePackage() {
  std::vector<TZipEntry> parts = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<x:workbookPr date1904="1"/><x:sheets><x:sheet name="Uno" sheetId="1" r:id="rId7"/></x:sheets></x:workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/sheets/one.xml"/>)"
       R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/>)"
       R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="../xl/styles.xml"/></Relationships>)"},
      {"xl/strings.xml",
       R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Nombre</t></si>)"
       R"(<si><r><t>Dos </t></r><r><rPr><b/></rPr><t>partes</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></si>)"
       R"(<si><t>Línea_x000D__x000A_dos</t></si></sst>)"},
      {"xl/styles.xml",
       R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="170" formatCode="yyyy\-mm\-dd"/></numFmts>)"
       R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="10"/></cellXfs></styleSheet>)"},
      {"xl/sheets/one.xml",
       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
       R"(<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c r="D1" t="inlineStr"><x:is><x:t>Tres</x:t></x:is></x:c></x:row>)"
       R"(<x:row r="3"><x:c r="A3" s="1"><x:v>0</x:v></x:c><x:c t="s"><x:v>2</x:v></x:c><x:c t="e"><x:v>#N/A</x:v></x:c><x:c s="2"><x:v>0.125</x:v></x:c></x:row>)"
       R"(<x:row r="4"><x:c r="B4" t="str"><x:f>A1</x:f><x:v>fórmula</x:v></x:c><x:c r="C4" s="2"/></x:row>)"
       R"(</x:sheetData></x:worksheet>)"},
  };
  return WriteZipEntries(parts);
}

TEST(TXlsWorkbook, ReadsPackagesOfOtherWriters) {
  TMemoryStream stream(HandMadePackage());
  TXlsWorkbook xls = TXlsWorkbook::OpenStream(stream);
  ASSERT_EQ(xls.SheetCount(), 1);
  EXPECT_EQ(xls.SheetName(), "Uno");
  EXPECT_EQ(xls.ColCount(), 4);
  EXPECT_EQ(xls.RowCount(), 4);
  EXPECT_EQ(xls.CellText(1, 1), "Nombre");
  EXPECT_EQ(xls.CellText(1, 2), "Dos partes");
  EXPECT_EQ(xls.CellText(1, 3), "");
  EXPECT_EQ(xls.CellText(1, 4), "Tres");
  EXPECT_EQ(xls.CellText(3, 1), "1904-01-01");  // serial 0 of the 1904 system
  EXPECT_EQ(xls.CellText(3, 2), "Línea\r\ndos");
  EXPECT_EQ(xls.CellText(3, 3), "#N/A");
  EXPECT_EQ(xls.CellText(3, 4), "12.50%");
  EXPECT_EQ(xls.CellText(4, 2), "fórmula");
  EXPECT_EQ(xls.CellText(4, 3), "");  // a styled cell without value is empty
  EXPECT_TRUE(xls.CellValue(4, 3).IsNull());
}

TEST(TXlsWorkbook, RefusesWhatIsNoWorkbook) {
  EXPECT_THROW(TXlsWorkbook::OpenBytes(std::string("%PDF-1.4\0\x01", 10), "file.pdf"), EWorkbookError);
  std::string not_a_workbook = WriteZipEntries({{"readme.txt", "hello"}});
  EXPECT_THROW(TXlsWorkbook::OpenBytes(not_a_workbook, "readme.zip"), EWorkbookError);
  EXPECT_THROW(TXlsWorkbook::OpenBytes(std::string("PK\x03\x04garbage", 11), "broken.xlsx"), EZipError);
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  EXPECT_THROW(TXlsWorkbook::OpenBytes(compound + std::string(600, '\0'), "broken.xls"), EWorkbookError);
}

TEST(TXlsWorkbook, RefusesSheetsThatWouldExhaustTheMemory) {
  auto package_with = [](const std::string& cells) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(HandMadePackage());
    package.SetPart("xl/sheets/one.xml", "<worksheet><sheetData>" + cells + "</sheetData></worksheet>");
    return package.ToBytes();
  };
  std::string spread;
  for (int r = 1; r <= 400; ++r)
    spread += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  EXPECT_THROW(TXlsWorkbook::OpenBytes(package_with(spread), "spread.xlsx"), EWorkbookError);
  EXPECT_THROW(TXlsWorkbook::OpenBytes(package_with("<row><c r=\"XFE1\"><v>1</v></c></row>"), "wide.xlsx"),
               EWorkbookError);
  TXlsWorkbook one_far_cell = TXlsWorkbook::OpenBytes(package_with("<row r=\"9\"><c r=\"XFD9\"><v>1</v></c></row>"), "far.xlsx");
  EXPECT_EQ(one_far_cell.ColCount(), 16384);
}

// What a workbook holds in memory is a small multiple of its own size:
// one long shared string named by many cells, many sheets naming one
// worksheet part, and many sheets each spreading a sparse grid are refused
// before they take more than a few times their size (the first two took
// gigabytes for files of kilobytes), and references past a sheet's limits
// are refused before their numbers overflow.
TEST(TXlsWorkbook, WorkbooksThatWouldMultiplyTheirSizeAreRefused) {
  auto package_with = [](const std::string& strings, const std::string& cells, int sheets) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(HandMadePackage());
    if (!strings.empty()) package.SetPart("xl/strings.xml", "<sst><si><t>" + strings + "</t></si></sst>");
    package.SetPart("xl/sheets/one.xml", "<worksheet><sheetData>" + cells + "</sheetData></worksheet>");
    std::string names;
    for (int k = 1; k <= sheets; ++k) names += "<x:sheet name=\"S" + std::to_string(k) + "\" r:id=\"rId7\"/>";
    package.SetPart("xl/workbook.xml",
                    R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets>)" +
                        names + "</x:sheets></x:workbook>");
    return package.ToBytes();
  };
  auto refused = [](const std::string& bytes, const std::string& error) {
    SCOPED_TRACE(error);
    try {
      TXlsWorkbook::OpenBytes(bytes, "hostile.xlsx");
      ADD_FAILURE() << "read";
    } catch (const EWorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  };
  // A string of 1 MiB named by 2,000 cells: 2 GB as copies, from kilobytes.
  std::string naming, naming_few;
  for (int r = 1; r <= 2000; ++r) naming += "<row><c t=\"s\"><v>0</v></c></row>";
  for (int r = 1; r <= 20; ++r) naming_few += "<row><c t=\"s\"><v>0</v></c></row>";
  const std::string repeated = package_with(std::string(1 << 20, 'x'), naming, 1);
  EXPECT_LT(repeated.size(), 20000u);
  refused(repeated, "repeat more text than a workbook of its size can hold");
  // The same string named by a few cells is read.
  EXPECT_EQ(TXlsWorkbook::OpenBytes(package_with(std::string(1 << 20, 'x'), naming_few, 1), "ok.xlsx")
                .CellText(20, 1)
                .size(),
            size_t{1} << 20);
  // 100 sheets naming one worksheet part of 20,000 cells.
  std::string many_cells;
  for (int r = 1; r <= 2000; ++r) {
    many_cells += "<row>";
    for (int c = 1; c <= 10; ++c) many_cells += "<c><v>1</v></c>";
    many_cells += "</row>";
  }
  refused(package_with("", many_cells, 100), "names the worksheet part 'xl/sheets/one.xml' of another sheet");
  // References and rows past the sheet's limits, in every case and far past
  // the integer range.
  for (const char* reference : {"A2147483648", "A1048577", "XFE1", "AAAAAAAAAAAAAAAA1", "xfe1"})
    refused(package_with("", "<row><c r=\"" + std::string(reference) + "\"><v>1</v></c></row>", 1),
            "is outside the sheet");
  refused(package_with("", "<row r=\"2147483647\"/><row><c><v>1</v></c></row>", 1), "has a row outside the sheet");

  // A number format whose literal of 1 MiB every number cell of its style
  // shows (a 7 KB workbook took 4 GB), and a text section writing a shared
  // text of 64 KB a thousand times: the text formats make counts as shared
  // strings' copies do.
  auto with_style = [&](const std::string& code, const std::string& strings, const std::string& cells) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(package_with(strings, cells, 1));
    package.SetPart("xl/styles.xml", R"(<styleSheet><numFmts><numFmt numFmtId="170" formatCode=")" + code +
                                         R"("/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="170"/></cellXfs></styleSheet>)");
    return package.ToBytes();
  };
  const std::string literal = "0&quot;" + std::string(1 << 20, 'x') + "&quot;";
  std::string styled_numbers, few_styled;
  for (int r = 1; r <= 2000; ++r) styled_numbers += "<row><c s=\"1\"><v>1</v></c></row>";
  for (int r = 1; r <= 20; ++r) few_styled += "<row><c s=\"1\"><v>1</v></c></row>";
  const std::string long_literal = with_style(literal, "", styled_numbers);
  EXPECT_LT(long_literal.size(), 20000u);
  refused(long_literal, "repeat more text than a workbook of its size can hold");
  EXPECT_EQ(TXlsWorkbook::OpenBytes(with_style(literal, "", few_styled), "ok.xlsx").CellText(20, 1).size(),
            (size_t{1} << 20) + 1);
  std::string copied_text;
  for (int r = 1; r <= 20; ++r) copied_text += "<row><c t=\"s\" s=\"1\"><v>0</v></c></row>";
  std::string many_copies;
  for (int k = 0; k < 1000; ++k) many_copies += "@";
  refused(with_style("0;0;0;" + many_copies, std::string(1 << 16, 'y'), copied_text),
          "repeat more text than a workbook of its size can hold");
}

// A format code is looked up and parsed once, not once per style naming it:
// 10n styles naming one code of 10n bytes take about ten times what n take
// (100,000 styles naming one of 1 MiB held a load for minutes).
TEST(TXlsWorkbook, StylesNamingOneLongFormatReadInLinearTime) {
  auto load = [](int styles) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(HandMadePackage());
    std::string xfs;
    for (int k = 0; k < styles; ++k) xfs += "<xf numFmtId=\"170\"/>";
    package.SetPart("xl/styles.xml", R"(<styleSheet><numFmts><numFmt numFmtId="170" formatCode="0&quot;)" +
                                         std::string(static_cast<size_t>(styles) * 20, 'x') +
                                         R"(&quot;"/></numFmts><cellXfs>)" + xfs + "</cellXfs></styleSheet>");
    package.SetPart("xl/sheets/one.xml", R"(<worksheet><sheetData><row><c s="7"><v>1</v></c></row></sheetData></worksheet>)");
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(package.ToBytes(), "styles.xlsx");
    ASSERT_EQ(book.CellText(1, 1).size(), static_cast<size_t>(styles) * 20 + 1);
  };
  const double ratio = test::TenfoldTimeRatio(load, 1000);
  EXPECT_LT(ratio, test::kLinearTenfoldRatio) << ratio;
}

// The grids of all the sheets of a workbook count together: each sheet
// within what one may spread, all of them not.
TEST(TXlsWorkbook, TheSheetsOfAWorkbookShareOneGridBound) {
  TXlsWorkbook workbook;
  auto spread = [](TXlsSheet& sheet) {
    for (int r = 1; r <= 200; ++r) sheet.At(r, 16384).kind = TXlsCellKind::Number;
  };
  TXlsSheet alone;
  spread(alone);
  spread(workbook.AddSheet("Uno"));
  EXPECT_THROW(
      for (int k = 0; k < 40; ++k) spread(workbook.AddSheet("H" + std::to_string(k))), EWorkbookError);
}

// Number formats are found by their code: a workbook naming 60,000 of
// them (a styles part of a few hundred kilobytes) keeps each once, ten times
// as many in about ten times the time (a hundred times when each was
// compared with all before it).
TEST(TXlsWorkbook, ManyNumberFormatsAreKeptInLinearTime) {
  TXlsWorkbook workbook;
  for (int k = 0; k < 60000; ++k) EXPECT_EQ(workbook.AddNumberFormat("0.00\"" + std::to_string(k) + "\""), k + 1u);
  EXPECT_EQ(workbook.AddNumberFormat("General"), 0u);
  EXPECT_EQ(workbook.AddNumberFormat("0.00\"7\""), 8u);
  EXPECT_EQ(workbook.NumberFormatCode(8), "0.00\"7\"");
  const double ratio = test::TenfoldTimeRatio(
      [](int count) {
        TXlsWorkbook formats;
        for (int k = 0; k < count; ++k) formats.AddNumberFormat("0.00\"" + std::to_string(k) + "\"");
      },
      6000);
  EXPECT_LT(ratio, test::kLinearTenfoldRatio);
}

// Time and memory follow the cells that exist, not their bounding box: two
// cells at A1 and XFD1048576 (a 17-billion-cell box) load at once.
TEST(XlsSheetToVirtualTable, FarApartCellsLoadWithoutVisitingTheBox) {
  auto package_with = [](const std::string& cells) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(HandMadePackage());
    package.SetPart("xl/sheets/one.xml", "<worksheet><sheetData>" + cells + "</sheetData></worksheet>");
    return package.ToBytes();
  };
  TXlsWorkbook corners = TXlsWorkbook::OpenBytes(
      package_with(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Clave</t></is></c></row>)"
                   R"(<row r="1048576"><c r="XFD1048576"><v>7</v></c></row>)"),
      "corners.xlsx");
  EXPECT_EQ(corners.RowCount(), 1048576);
  EXPECT_EQ(corners.ColCount(), 16384);
  TVirtualTable table;
  ASSERT_EQ(Load(corners, table), "OK");
  ASSERT_EQ(table.FieldCount(), 16384u);
  EXPECT_EQ(table.Field(0).name, "Clave");
  EXPECT_EQ(table.Field(16383).name, "XYZ16383");
  ASSERT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(NoNullString(table.RowAt(0)[16383]), "7");
  EXPECT_EQ(NoNullString(table.RowAt(0)[0]), "");

  // Rows out of order are read in row order.
  TXlsWorkbook unordered = TXlsWorkbook::OpenBytes(
      package_with(R"(<row r="5"><c r="A5"><v>5</v></c></row><row r="1"><c r="A1"><v>1</v></c></row>)"
                   R"(<row r="3"><c r="B3"><v>3</v></c></row><row r="5"><c r="B5"><v>6</v></c></row>)"),
      "unordered.xlsx");
  TVirtualTable rows;
  ASSERT_EQ(Load(unordered, rows), "OK");
  EXPECT_EQ(ImageOf(rows).rows, (std::vector<std::vector<std::string>>{{"", "3"}, {"5", "6"}}));

  // A table too large for its cells is refused with a clear error: every
  // record holds every column.
  std::string tall = R"(<row r="1"><c r="XFD1"><v>1</v></c></row>)";
  for (int r = 2; r <= 300; ++r) tall += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c></row>";
  TXlsWorkbook wide = TXlsWorkbook::OpenBytes(package_with(tall), "wide.xlsx");
  TVirtualTable refused;
  std::string result = Load(wide, refused);
  EXPECT_TRUE(result.starts_with("Error al leer la información del archivo. Renglón: 0. La hoja Uno reparte 300 "
                                 "celdas en 299 renglones de 16384 columnas"))
      << result;
}

// A shared-string index that is not a whole number in range is an error,
// never string 0.
TEST(TXlsWorkbook, SharedStringIndexMustBeAWholeNumberInRange) {
  auto sheet_with_index = [](const std::string& index) {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(HandMadePackage());
    package.SetPart("xl/sheets/one.xml",
                    R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>)" + index + "</v></c></row></sheetData></worksheet>");
    return package.ToBytes();
  };
  EXPECT_EQ(TXlsWorkbook::OpenBytes(sheet_with_index("1"), "ok.xlsx").CellText(1, 1), "Dos partes");
  for (const char* index : {"x", "99999999999999999999", "18446744073709551616", "-1", "+1", " 1", "1.0", "3", "0x1"}) {
    SCOPED_TRACE(index);
    try {
      TXlsWorkbook::OpenBytes(sheet_with_index(index), "bad.xlsx");
      ADD_FAILURE() << "read";
    } catch (const EWorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find("names shared string"), std::string::npos) << e.what();
    }
  }
}

TEST(TXlsWorkbook, CsvQuotesLineBreaksAndCodePage) {
  TXlsWorkbook csv = TXlsWorkbook::OpenBytes("a,\"b,\"\"c\"\"\",\"x\ny\"\r\n\xC1rbol,,\n", "t");
  EXPECT_EQ(csv.SheetName(), "t");
  EXPECT_EQ(csv.CellText(1, 2), "b,\"c\"");
  EXPECT_EQ(csv.CellText(1, 3), "x\ny");
  EXPECT_EQ(csv.CellText(2, 1), "Árbol");  // not UTF-8: read as Windows-1252
  EXPECT_EQ(csv.RowCount(), 2);
  EXPECT_EQ(csv.ColCount(), 3);
}

TEST(TXlsWorkbook, DeleteRowsMovesTheRowsBelowUp) {
  struct Case {
    int first, count;
    const char* column;  // column 1 of every row afterwards
  } cases[] = {{1, 1, "b|c|d"}, {2, 2, "a|d"}, {3, 9, "a|b"}, {5, 1, "a|b|c|d"}, {0, 1, "a|b|c|d"}, {2, 0, "a|b|c|d"}};
  for (const Case& c : cases) {
    TXlsWorkbook csv = ReadCsvWorkbook("a,1\nb,2\nc,3\nd,4\n", "t");
    csv.DeleteRows(c.first, c.count);
    std::string column;
    for (int r = 1; r <= csv.RowCount(); ++r) column += (r > 1 ? "|" : "") + csv.CellText(r, 1);
    EXPECT_EQ(column, c.column) << c.first << "," << c.count;
  }
  // Rows without cells in between move up as well.
  TXlsWorkbook gaps = ReadCsvWorkbook("a\n\nc\n\ne\n", "t");
  gaps.DeleteRows(2, 2);
  EXPECT_EQ(gaps.RowCount(), 3);
  EXPECT_EQ(gaps.CellText(1, 1) + "|" + gaps.CellText(2, 1) + "|" + gaps.CellText(3, 1), "a||e");
}

// An unclosed quote would swallow the rest of the file: the load would
// answer "OK" with fewer rows. It is an error naming the line where the
// field began.
TEST(ReadCsvWorkbook, UnclosedQuoteIsAnErrorNamingItsLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"a,b\n\"open,c\nd,e\n", 2},
      {"a,\"x\ny\"\r\nb,\"z\r\n1\r\n2", 3},  // lines inside a closed quoted field count
      {"\"", 1},
      {"a\rb\r\"c\"\"", 3},                  // a doubled quote does not close it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ReadCsvWorkbook(c.text, "t");
      ADD_FAILURE() << "read";
    } catch (const EWorkbookError& e) {
      EXPECT_EQ(std::string(e.what()),
                "CSV 't': the quoted field that begins on line " + std::to_string(c.line) + " is not closed");
    }
  }
  EXPECT_EQ(ReadCsvWorkbook("a,\"b\"\n\"c\"", "t").CellText(2, 1), "c");  // closed at the very end
}

// A record's line break is searched up to the first one: 400,000 lines
// ended by LF alone (or CR alone) read, and ten times as many lines in about
// ten times the time (a hundred times when each record searched the rest of
// the text for the break the file never holds).
TEST(ReadCsvWorkbook, LinesOfOneBreakReadInLinearTime) {
  for (const char* line : {"a,b\n", "a,b\r"}) {
    SCOPED_TRACE(line);
    auto text = [line](int count) {
      std::string lines;
      for (int k = 0; k < count; ++k) lines += line;
      return lines;
    };
    TXlsWorkbook csv = ReadCsvWorkbook(text(400000), "t", ',');
    EXPECT_EQ(csv.RowCount(), 400000);
    EXPECT_EQ(csv.CellText(400000, 2), "b");
    const double ratio = test::TenfoldTimeRatio(
        [&text](int count) {
          const std::string lines = text(count);
          ReadCsvWorkbook(lines, "t", ',');
        },
        10000);
    EXPECT_LT(ratio, test::kLinearTenfoldRatio);
  }
}

TEST(ReadCsvWorkbook, TakesTheLayoutsDelimiter) {
  struct Case {
    char delimiter;
    const char* text;
  } cases[] = {{';', "1,5;\"a;b\";x\n"}, {'\t', "1,5\t\"a\tb\"\tx\n"}, {'|', "1,5|\"a|b\"|x\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.delimiter));
    TXlsWorkbook csv = ReadCsvWorkbook(c.text, "t", c.delimiter);
    EXPECT_EQ(csv.CellText(1, 1), "1,5");  // a comma is data then
    EXPECT_EQ(csv.CellText(1, 2), std::string("a") + c.delimiter + "b");
    EXPECT_EQ(csv.CellText(1, 3), "x");
    EXPECT_EQ(csv.ColCount(), 3);
  }
}

}  // namespace
}  // namespace brulon
