// Filling a report template: a band of 20,000 records of six cells (text,
// number, date, integer, text with a literal, formula), against writing the
// same cells into a new workbook with libxlsxwriter. The ratio is printed
// at the end; the template engine is meant to take at most three times as long.

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/dataset.h"
#include "base/date_time.h"
#include "reports/report_data_module.h"
#include "reports/xlsx_template.h"

#include "run_times.h"

namespace {

using namespace brulon;

// Both benchmarks and the printed rate use this one count, so a change here keeps the two sides
// comparable.
constexpr int kRecords = 20000;

std::filesystem::path TempFile(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("bench_reports_") + name);
}

// Opens in binary mode so that no byte of the zipped workbook is translated. A file that can't be
// opened gives an empty string, not an error.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A workbook's sheet "Datos" with the header row and the two number formats.
struct DataSheet {
  lxw_worksheet* sheet;
  lxw_format* money;
  lxw_format* date;
};
// Used for the template and for the baseline workbook, so both start from the same header row and
// formats. The returned pointers belong to the workbook and are invalid once workbook_close has
// run.
DataSheet NewDataSheet(lxw_workbook* workbook) {
  DataSheet out{workbook_add_worksheet(workbook, "Datos"), workbook_add_format(workbook), workbook_add_format(workbook)};
  format_set_num_format(out.money, "#,##0.00");
  format_set_num_format(out.date, "dd/mm/yyyy");
  const char* headers[] = {"Nombre", "Importe", "Fecha", "Cantidad", "Nota", "Doble"};
  for (int c = 0; c < 6; ++c) worksheet_write_string(out.sheet, 0, c, headers[c], nullptr);
  return out;
}

std::string BandTemplate() {
  std::filesystem::path file = TempFile("template.xlsx");
  lxw_workbook* workbook = workbook_new(file.c_str());
  auto [sheet, money, date] = NewDataSheet(workbook);
  worksheet_write_string(sheet, 1, 0, "<#dataset1.Name>", nullptr);
  worksheet_write_string(sheet, 1, 1, "<#dataset1.Amount>", money);
  worksheet_write_string(sheet, 1, 2, "<#dataset1.Day>", date);
  worksheet_write_string(sheet, 1, 3, "<#dataset1.Qty>", nullptr);
  worksheet_write_string(sheet, 1, 4, "Folio <#dataset1.Name>", nullptr);
  worksheet_write_formula(sheet, 1, 5, "=B2*2", money);
  worksheet_write_formula(sheet, 2, 1, "=SUM(B2:B2)", money);
  // Names the band in A1 terms: row index 1 and columns 0 to 5 are A2:F2. The total in row 3 lies
  // outside this range.
  workbook_define_name(workbook, "__dataset1__", "=Datos!$A$2:$F$2");
  // Closing writes the file and frees the workbook, so it has to come before the read below.
  workbook_close(workbook);
  return ReadAll(file);
}

// Values are matched to fields by position, so each row must follow the AddField order. Record
// 400, for example, gets "Cliente 400", 500.0, day 45035 and quantity 12.
void FillRecords(TDataset& data) {
  data.AddField({"Name", TFieldType::String, 40});
  data.AddField({"Amount", TFieldType::Float});
  data.AddField({"Day", TFieldType::DateTime});
  data.AddField({"Qty", TFieldType::Integer});
  data.Open();
  for (int i = 0; i < kRecords; ++i)
    data.AppendRow({Value("Cliente " + std::to_string(i)), Value(i * 1.25), Value::DateTime(45000.0 + i % 365),
                    Value(i % 97)});
}

void BM_FillXlsxTemplate(benchmark::State& state) {
  std::string tmpl = BandTemplate();
  TDMReportManager module;
  FillRecords(module.Query(1));
  std::vector<TTemplateTable> tables = module.TemplateTables();
  size_t bytes = 0;
  // Only the fill is timed; the template, records and tables are prepared once, before the loop.
  for (auto _ : state) bytes = FillXlsxTemplate(tmpl, tables).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
// The fixed iteration count becomes part of the run name, which PrintRatio looks up as
// "/iterations:3". Change both together.
BENCHMARK(BM_FillXlsxTemplate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same cells written directly, and the file read back into memory as the template engine answers.
void BM_XlsxWriterSameCells(benchmark::State& state) {
  TVirtualTable data;
  FillRecords(data);
  std::filesystem::path file = TempFile("plain.xlsx");
  size_t bytes = 0;
  for (auto _ : state) {
    lxw_workbook* workbook = workbook_new(file.c_str());
    auto [sheet, money, date] = NewDataSheet(workbook);
    // The previous pass left the cursor past the last record, so each pass has to rewind.
    data.First();
    for (int i = 0; i < kRecords; ++i, data.Next()) {
      // The header takes row index 0, so record i goes to index i + 1, which formulas call row i +
      // 2. Record 0 gets "=B2*2" and the last one "=B20001*2".
      lxw_row_t row = static_cast<lxw_row_t>(i + 1);
      std::string name = data.AsString("Name");
      worksheet_write_string(sheet, row, 0, name.c_str(), nullptr);
      worksheet_write_number(sheet, row, 1, data.AsFloat("Amount"), money);
      worksheet_write_number(sheet, row, 2, data.FieldByName("Day").AsDateTime(), date);
      worksheet_write_number(sheet, row, 3, static_cast<double>(data.AsInteger("Qty")), nullptr);
      worksheet_write_string(sheet, row, 4, ("Folio " + name).c_str(), nullptr);
      std::string formula = "=B" + std::to_string(i + 2) + "*2";
      worksheet_write_formula(sheet, row, 5, formula.c_str(), money);
    }
    // The last record is in row 20001, so the sum covers B2:B20001 and sits just below it.
    std::string total = "=SUM(B2:B" + std::to_string(kRecords + 1) + ")";
    worksheet_write_formula(sheet, kRecords + 1, 1, total.c_str(), money);
    workbook_close(workbook);
    bytes = ReadAll(file).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_XlsxWriterSameCells)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public brulon::bench::TRunTimesReporter {
 public:
  // Returns whether the goal was met. A time of zero or less on either side allows no ratio, so
  // nothing is printed and the result counts as met.
  bool PrintRatio() const {
    const double engine = Time("BM_FillXlsxTemplate/iterations:3");
    const double baseline = Time("BM_XlsxWriterSameCells/iterations:3");
    if (engine <= 0 || baseline <= 0) return true;
    double ratio = engine / baseline;
    // The division by 1e3 takes the time as milliseconds, the unit set on both benchmarks: 500 ms
    // would print 40000 records/s.
    std::printf("FillXlsxTemplate (%d records x 6 cells): %.0f records/s, %.2f times the time of libxlsxwriter "
                "(goal: at most 3)\n",
                kRecords, kRecords / (engine / 1e3), ratio);
    return ratio <= 3;
  }
};

}  // namespace

// The ratio is read only after the run has passed its results to the reporter. The exit code is 1
// when the ratio exceeds 3, so a script can detect a missed goal.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = reporter.PrintRatio();
  benchmark::Shutdown();
  return met ? 0 : 1;
}
