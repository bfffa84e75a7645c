// Loading a 10,000-movement XLSX bank statement through
// Treasury_Statement_Upload (layout, duplicate check, special movements,
// one transaction), against reading the same workbook and inserting its
// rows with multi-row INSERTs of the bare client library in the same run.
// Both start from the file's bytes. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"
#include "treasury/process_treasury.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Row count of the generated workbook and also the item count each benchmark reports per
// iteration, so a change here alters the load and the rate together. The labels "10,000 movements"
// in the text printed at the end are literals and do not follow it.
constexpr int kMovements = 10000;
constexpr int kRowsPerInsert = 1000;
constexpr const char* kAccount = "0123456789";

using Server = brulon::bench::TBenchServer;

// Members are destroyed in reverse order, so the treasury object and the session go before the
// controller they point to, and `server` goes last, dropping the databases after the session is
// gone. Keep `server` first and `treasury` last.
struct Bench {
  Server server;
  std::string company_db, temp_dir, xlsx;
  TZRKServerController controller;
  TZRKUserSession session;
  TProcessTreasury treasury;
};

// The registered benchmark functions receive nothing but their state, so main hands them the
// prepared objects through this pointer. It is set before the benchmarks run and points to a local
// of main.
Bench* g_bench = nullptr;

// Date, description, reference, deposit, withdrawal and balance; every
// tenth movement a commission, every hundredth an interest payment.
bool WriteStatement(const std::string& file) {
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Movimientos");
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, "dd/mm/yyyy");
  const char* headings[] = {"Fecha", "Concepto", "Referencia", "Depositos", "Retiros", "Saldo"};
  for (int c = 0; c < 6; ++c) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c], nullptr);
  double balance = 0;
  for (int i = 1; i <= kMovements; ++i) {
    const lxw_row_t r = static_cast<lxw_row_t>(i);
    // The day is at most 28, so the date exists in every month. Movement 1 falls on 2 February
    // 2024 and movement 10000 on 5 May.
    lxw_datetime day = {2024, 1 + (i % 12), 1 + (i % 28), 10, 0, 0};
    worksheet_write_datetime(sheet, r, 0, &day, date);
    // The test for 100 comes first, so movement 100 is interest and not a commission. The 10,000
    // rows hold 100 interest payments, 900 commissions and 9,000 supplier payments, whose
    // apostrophes make both routes cope with quotes in the text.
    std::string text = i % 100 == 0   ? "INTERESES Capital: 1,000.00 + Interes: 5.25 - ISR: 0.50 = 4.75"
                       : i % 10 == 0 ? "COMISION SPEI " + std::to_string(i)
                                     : "PAGO PROVEEDOR 'O''HARA' " + std::to_string(i);
    worksheet_write_string(sheet, r, 1, text.c_str(), nullptr);
    worksheet_write_string(sheet, r, 2, ("R" + std::to_string(i)).c_str(), nullptr);
    const double amount = 100 + (i % 977) * 0.25;
    // Odd movements fill the deposit column and even ones the withdrawal column, leaving the other
    // cell unwritten, so readers must accept an empty amount. Movement 1 deposits 100.25, movement
    // 2 withdraws 100.50 and the balance is then -0.25.
    if (i % 2) {
      worksheet_write_number(sheet, r, 3, amount, nullptr);
      balance += amount;
    } else {
      worksheet_write_number(sheet, r, 4, amount, nullptr);
      balance -= amount;
    }
    worksheet_write_number(sheet, r, 5, balance, nullptr);
  }
  // The file is written when the workbook is closed, so its result covers the whole export, and
  // the sheet and format pointers are invalid afterwards.
  return workbook_close(workbook) == LXW_NO_ERROR;
}

bool ClearStatement() {
  // Both benchmarks fill the same table with the same movements in every iteration. Without this
  // the upload's duplicate check would meet the rows of the previous pass, and the baseline would
  // repeat its ids.
  return g_bench->server.Run("DELETE FROM `" + g_bench->company_db + "`.treasury_bank_statement");
}

// Baseline: the workbook read, each movement one row of a multi-row INSERT.
void BM_ReadAndMultiRowInsert(benchmark::State& state) {
  MYSQL* handle = g_bench->server.handle;
  for (auto _ : state) {
    // Emptying the table is preparation, so the clock stops for it. Reading the workbook stays
    // inside the timed part here and in the upload benchmark, which keeps the two comparable.
    state.PauseTiming();
    if (!ClearStatement()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    TXlsWorkbook workbook = ReadXlsxWorkbook(g_bench->xlsx, "bench.xlsx");
    std::string sql;
    int pending = 0;
    auto text = [&](const std::string& value) {
      // Escaping can double every byte and adds a terminator, hence twice the size plus one.
      // O''HARA has 7 bytes, gets a buffer of 15 and comes back as 9, to which the string is then
      // cut.
      std::string escaped(value.size() * 2 + 1, '\0');
      escaped.resize(mysql_real_escape_string(handle, escaped.data(), value.data(), value.size()));
      return "'" + escaped + "'";
    };
    // Rows count from 1 here and row 1 holds the headings, so the movements are rows 2 to 10001.
    for (int r = 2; r <= workbook.RowCount(); ++r) {
      sql += pending ? "," : "INSERT INTO `" + g_bench->company_db + "`.treasury_bank_statement (Id, Bank_Account_Id, "
                             "DateTime, Description, Document, Deposit, Withdrawal, Unique_Id, Balance, Company) VALUES ";
      // The cell a movement leaves empty goes in as 0. The unique id joins the date and reference
      // columns, the same two that the layout in main names in IdUnico.
      sql += "(" + text("b" + std::to_string(r)) + ",'acc1',STR_TO_DATE(" + text(workbook.CellText(r, 1)) + ", '%d/%m/%Y')," +
             text(workbook.CellText(r, 2)) + "," + text(workbook.CellText(r, 3)) + "," +
             std::to_string(workbook.CellValue(r, 4).IsNull() ? 0 : workbook.CellValue(r, 4).AsFloat()) + "," +
             std::to_string(workbook.CellValue(r, 5).IsNull() ? 0 : workbook.CellValue(r, 5).AsFloat()) + "," +
             text(workbook.CellText(r, 1) + workbook.CellText(r, 3)) + "," +
             std::to_string(workbook.CellValue(r, 6).AsFloat()) + ",'co1')";
      // A statement is sent when it holds 1,000 rows or the sheet ends, so 10,000 movements make
      // ten INSERTs. The second condition sends a shorter last batch when the count is not a
      // multiple of 1,000.
      if (++pending == kRowsPerInsert || r == workbook.RowCount()) {
        if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return state.SkipWithError(mysql_error(handle));
        sql.clear();
        pending = 0;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMovements);
}

// The same workbook through the statement upload.
void BM_TreasuryStatementUpload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearStatement()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    TXlsWorkbook workbook = ReadXlsxWorkbook(g_bench->xlsx, "bench.xlsx");
    std::string result = g_bench->treasury.Treasury_Statement_Upload(kAccount, workbook, false, TCurrency(), "co1");
    // The upload reports its outcome as text, and anything other than OK ends the benchmark with
    // that text as the error.
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kMovements);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("bank_statement_upload: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and the temporary folder of simultaneous runs apart.
  const std::string prefix = "brbbank_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  // The results of both calls are ignored because a failure stays in `server.problem`, which is
  // checked before the accounts are inserted.
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // The doubled backslashes leave \n as two characters in the SQL text, and the server turns them
  // into line breaks when it reads the quoted literal. The column numbers must match the order in
  // which WriteStatement writes its cells.
  const std::string layout =
      "[Treasury_Layout]\\nRenglonInicial=2\\nFecha=1\\nDescripcion=2\\nDocumento=3\\nIdUnico=1,3\\nDepositos=4\\n"
      "Retiros=5\\nSaldo=6\\n[Interest_Income]\\nDescripcion=INTERESES\\nCapital=Capital:\\nIntereses=Interes:\\n"
      "ISR=ISR:\\n[Treasury_Commissions]\\nComisiones_Descripcion=COMISION\\nComisiones_Cuenta=6100\\n";
  if (!server.problem.empty() ||
      !server.Run("USE `" + bench.company_db + "`; INSERT INTO banks (Id, Company, Config_File) VALUES ('b1', 'co1', '" +
                  layout + "'); INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id) VALUES "
                  "('acc1', 'co1', '" + kAccount + "', 'b1')")) {
    std::printf("bank_statement_upload: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string.
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) {
    std::printf("bank_statement_upload: no temporary folder\n");
    return 1;
  }
  bench.temp_dir = temp_template;
  const std::string file = bench.temp_dir + "/statement.xlsx";
  if (!WriteStatement(file)) {
    std::printf("bank_statement_upload: cannot write the workbook\n");
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  bench.xlsx.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.treasury.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // The server works in another process, whose effort CPU time would miss, so real time is
  // measured. The fixed count and the real-time setting add "/iterations:3/real_time" to the
  // reported name, and the names given to PrintRatio must carry the same suffix.
  benchmark::RegisterBenchmark("BM_ReadAndMultiRowInsert", BM_ReadAndMultiRowInsert)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_TreasuryStatementUpload", BM_TreasuryStatementUpload)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Treasury_Statement_Upload of 10,000 movements", "BM_TreasuryStatementUpload/iterations:3/real_time",
                      "BM_ReadAndMultiRowInsert/iterations:3/real_time", "statements");
  std::printf("(aim: within 3 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  // Passing an error code makes a failed removal go unnoticed instead of throwing. The databases
  // are dropped later, when `bench` is destroyed on return.
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
