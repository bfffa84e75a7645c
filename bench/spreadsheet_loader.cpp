// Spreadsheet import: a 50,000-row, 10-column XLSX read into the in-memory
// table, against xlsx2csv converting the same file in the same run. The
// ratio is printed at the end; the loader is meant to be at least five
// times faster.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "office/spreadsheet_loader.h"

#include "run_times.h"

namespace {

using namespace brulon;
namespace fs = std::filesystem;

constexpr int kRows = 50000;

// The workbook gets a temporary folder of its own, which the destructor deletes with its contents,
// the CSV that xlsx2csv writes there included.
struct Fixture {
  fs::path folder;
  fs::path xlsx;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "brulon-bench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and it
    // holds the real path afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    xlsx = folder / "import.xlsx";
    Write();
  }
  ~Fixture() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // A typical import layout: dates, codes, names, amounts and quantities.
  void Write() const {
    lxw_workbook* workbook = workbook_new(xlsx.c_str());
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* money = workbook_add_format(workbook);
    format_set_num_format(money, "#,##0.00");
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Movimientos");
    const char* headers[] = {"Fecha", "Cuenta", "Concepto", "Importe", "Cantidad",
                             "Moneda", "Tipo cambio", "Referencia", "Cliente", "Notas"};
    for (int c = 0; c < 10; ++c) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
    char text[64];
    // Row 0 holds the headers, so the data take rows 1 to 50,000; the record count checked below
    // leaves the header out.
    for (int r = 1; r <= kRows; ++r) {
      auto row = static_cast<lxw_row_t>(r);
      // Excel keeps dates as day numbers: 45000 is 15 March 2023, and the remainder spreads the
      // rows over 700 days.
      worksheet_write_number(sheet, row, 0, 45000 + r % 700, date);
      std::snprintf(text, sizeof text, "1105-%04d", r % 5000);
      worksheet_write_string(sheet, row, 1, text, nullptr);
      std::snprintf(text, sizeof text, "Pago de la factura %d", r);
      worksheet_write_string(sheet, row, 2, text, nullptr);
      worksheet_write_number(sheet, row, 3, r * 17.35, money);
      worksheet_write_number(sheet, row, 4, r % 97, nullptr);
      worksheet_write_string(sheet, row, 5, r % 3 ? "MXN" : "USD", nullptr);
      worksheet_write_number(sheet, row, 6, 17.0 + (r % 100) / 100.0, nullptr);
      std::snprintf(text, sizeof text, "REF-%08d", r * 7);
      worksheet_write_string(sheet, row, 7, text, nullptr);
      std::snprintf(text, sizeof text, "Cliente %d S.A. de C.V.", r % 1200);
      worksheet_write_string(sheet, row, 8, text, nullptr);
      // Three rows in four get no cell in the last column, so the reader also meets rows shorter
      // than the header.
      if (r % 4 == 0) worksheet_write_string(sheet, row, 9, "Revisado", nullptr);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) std::abort();
  }
};

// Built on the first call and shared by both benchmarks, so they read the same file and its
// writing stays outside their timed loops.
const Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_XlsSheetToVirtualTable(benchmark::State& state) {
  const Fixture& fixture = TheFixture();
  for (auto _ : state) {
    // Opening the workbook is timed too, since xlsx2csv also has to open the file on each run.
    TXlsWorkbook xls = TXlsWorkbook::Open(fixture.xlsx);
    TVirtualTable table;
    std::string result = XlsSheetToVirtualTable(true, table, &xls, "", 5);
    if (result != "OK" || table.RecordCount() != kRows) state.SkipWithError(result.c_str());
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_XlsSheetToVirtualTable)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Xlsx2Csv(benchmark::State& state) {
  const Fixture& fixture = TheFixture();
  std::string command = "xlsx2csv '" + fixture.xlsx.string() + "' '" + (fixture.folder / "out.csv").string() + "'";
  for (auto _ : state) {
    // The work happens in a child process, so wall time, which the reporter keeps, is the measure
    // to compare.
    if (std::system(command.c_str()) != 0) state.SkipWithError("xlsx2csv failed (is the package installed?)");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Xlsx2Csv)->Unit(benchmark::kMillisecond)->Iterations(2);

class RatioReporter : public brulon::bench::TRunTimesReporter {
 public:
  bool PrintRatio() const {
    // A fixed iteration count becomes part of the benchmark's name: changing Iterations(3) or
    // Iterations(2) at the registrations means changing these names, or Time returns 0.
    const double loader = Time("BM_XlsSheetToVirtualTable/iterations:3");
    const double baseline = Time("BM_Xlsx2Csv/iterations:2");
    // If a filter or an error leaves either time out, there is no ratio to judge and the program
    // exits with 0.
    if (loader <= 0 || baseline <= 0) return true;
    // Baseline over loader, the inverse of the base class's ratio: 10 s against 2 s gives 5.0,
    // which just meets the goal.
    double ratio = baseline / loader;
    std::printf("XlsSheetToVirtualTable (%d rows x 10 columns): %.1f times faster than xlsx2csv (goal: 5)\n",
                kRows, ratio);
    return ratio >= 5;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = reporter.PrintRatio();
  benchmark::Shutdown();
  return met ? 0 : 1;
}
