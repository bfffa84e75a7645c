// The falbrook add-on's ledger auxiliary (FLB_Aux1): a 50,000-line XLSX
// auxiliary through Xls_LoadAndFill_GlJournalsImport (1,000 document
// numbers, each linked to an electronic invoice of the company), against a
// bulk INSERT of the same resulting lines through the client library in the
// same run. Needs the local server (eval "$(scripts/db-env.sh)"); without one
// it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/strings.h"
#include "base/value.h"
#include "biff8_writer.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "run_times.h"
#include "sample_sheets.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kLines = 50000;
constexpr int kDocuments = 1000;
constexpr int kRowsPerInsert = 2000;

using Server = brulon::bench::TBenchServer;

struct Bench {
  Server server;
  std::string company_db, temp_dir, auxiliary_zip;
  std::vector<std::string> bulk_inserts;
  TZRKServerController controller;
  TZRKUserSession session;
};

Bench* g_bench = nullptr;

std::string Document(int line) { return std::to_string(100000 + line % kDocuments); }
std::string Account(int line) { return std::to_string(100000 + line % 50); }
// Odd lines are credits and even ones debits. The Credito flags in SeedTables and the credit test
// in WriteAuxiliary follow the same rule, so the three must change together.
std::string Key(int line) { return line % 2 ? "50" : "40"; }
std::string Amount(int line) { return std::to_string(line % 9000) + "." + std::to_string(10 + line % 90); }

// Names its tables without a database, so it has to run after main's USE. It stops at the first
// statement that fails, and main then prints server.problem.
bool SeedTables() {
  std::string sql = "INSERT INTO electronic_invoice (Id, Company, Unique_Id, UUID, Sender_TaxId, Receptor_TaxId, "
                    "Total_Amount, Currency_Id, Currency_Exchange) VALUES ";
  for (int i = 0; i < kDocuments; ++i)
    sql += (i ? ",('e" : "('e") + std::to_string(i) + "','co1','" + Document(i) + "','uuid-" + std::to_string(i) +
           "','AAA010101AAA','XAXX010101000',1160.00,'MXN',1)";
  return g_bench->server.Run(sql) &&
         g_bench->server.Run("INSERT INTO xx_posting_keys (Id, Credito, company) VALUES ('40', 0, 'co1'), "
                             "('50', 1, 'co1')") &&
         g_bench->server.Run("INSERT INTO legal_entities (Id, Tax_Id) VALUES ('co1', 'AAA010101AAA')");
}

// Builds both inputs from the same generators in one pass, so that the two benchmarks store the
// same lines: the sheet rows for the loader and the INSERT statements for the baseline. Needs
// temp_dir set, since the workbook passes through a file there.
void WriteAuxiliary() {
  std::vector<std::vector<std::string>> rows = {
      {"g/l", "pk", "amount in local cur.", "documentno", "year/month", "pstng date", "text", "type"}};
  std::string sql;
  for (int line = 0; line < kLines; ++line) {
    rows.push_back({Account(line), Key(line), Amount(line), Document(line), "2024/5", "31.05.2024",
                    "Line " + std::to_string(line), "SA"});
    // The line as the loader stores it.
    const bool credit = line % 2;
    sql += (line % kRowsPerInsert) ? ","
                                   : "INSERT INTO gl_journals_import_detail (Id, Id_Batch, Company, Status, Numcta, "
                                     "NumUnidenPol, Tipo_Poliza, Anio, Mes, Fecha_Poliza, Concepto_Poliza, "
                                     "Concepto_Transaccion, Debe, Haber, xx_Post_Key, UUID_CFDI, RFC_CFDI, "
                                     "MontoTotal_CFDI, Moneda_CFDI, TipCamb_CFDI) VALUES ";
    // The values are already in stored form, where the sheet leaves work to the loader: 2024/5 is
    // '2024' and '05' here, 31.05.2024 is '2024-05-31', and the key has become a place in Debe or
    // Haber.
    sql += "('b" + std::to_string(line) + "','bulk','co1',0,'" + Account(line) + "','" + Document(line) +
           "','SA','2024','05','2024-05-31','Line " + std::to_string(line) + "','Line " + std::to_string(line) +
           "'," + (credit ? "0," + Amount(line) : Amount(line) + ",0") + "," + Key(line) + ",'uuid-" +
           std::to_string(line % kDocuments) + "','XAXX010101000',1160.00,'MXN',1)";
    if ((line + 1) % kRowsPerInsert == 0) {
      g_bench->bulk_inserts.push_back(sql);
      sql.clear();
    }
  }
  // Takes the short last statement when kLines is not a multiple of kRowsPerInsert; with 50,000
  // and 2,000 nothing is left over.
  if (!sql.empty()) g_bench->bulk_inserts.push_back(sql);
  const std::filesystem::path file = std::filesystem::path(g_bench->temp_dir) / "auxiliar202405.xlsx";
  test::WriteXlsx(file, {test::TextSheet(rows, "Sheet1")});
  g_bench->auxiliary_zip = WriteZipEntries({{"auxiliar202405.xlsx", ReadFileBytes(file)}});
  std::filesystem::remove(file);
}

void BM_BulkInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The statements carry fixed Ids (b0 to b49999), so the rows of the previous iteration go
    // first, outside the measured time.
    if (!g_bench->server.Run("DELETE FROM gl_journals_import_detail WHERE Id_Batch = 'bulk'"))
      return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    // One transaction around the 25 statements, so that the baseline pays for one commit and not
    // for one a statement.
    if (!g_bench->server.Run("START TRANSACTION")) return state.SkipWithError(g_bench->server.problem.c_str());
    for (const std::string& sql : g_bench->bulk_inserts)
      if (!g_bench->server.Run(sql)) return state.SkipWithError(g_bench->server.problem.c_str());
    if (!g_bench->server.Run("COMMIT")) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Xls_LoadAndFill_GlJournalsImport(benchmark::State& state) {
  TZRKUserSession& session = g_bench->session;
  for (auto _ : state) {
    state.PauseTiming();
    // A new queue row for each iteration; the attachment is tied to it through Link_Id, and the
    // file name is the same in Parameters_3, File_Name and the zip entry.
    const std::string id = session.NewId10();
    session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")}, {"Process_Type", Value("FLB_Aux1")},
                                  {"Status", Value(10)}, {"Parameters_2", Value("202405")},
                                  {"Parameters_3", Value("auxiliar202405.xlsx")}});
    session.InsertRow("attachments", {{"Id", Value(session.NewId10())}, {"Link_Id", Value(id)},
                                      {"File_Name", Value("auxiliar202405.xlsx")},
                                      {"File", Value::Blob(g_bench->auxiliary_zip)}});
    state.ResumeTiming();
    Taddon_falbrook_processFiles addon;
    addon.SetZRKUserSession(&session);
    const std::string result = addon.Xls_LoadAndFill_GlJournalsImport(id);
    if (result != "OK") return state.SkipWithError(result.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  // Set before the seeding, because SeedTables and WriteAuxiliary reach the server and the buffers
  // through it.
  g_bench = &bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("addon_auxiliary_import: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbaux_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  if (!server.problem.empty() || !server.Run("USE `" + bench.company_db + "`") || !SeedTables()) {
    std::printf("addon_auxiliary_import: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  // mkdtemp overwrites the six X in place, hence the std::string with its writable data().
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(temp_template.data())) {
    std::printf("addon_auxiliary_import: no temporary folder\n");
    return 1;
  }
  bench.temp_dir = temp_template;
  WriteAuxiliary();
  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");

  // Wall time is used because the client largely waits for the server, which the CPU time of this
  // process would not show.
  benchmark::RegisterBenchmark("BM_BulkInsert", BM_BulkInsert)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Xls_LoadAndFill_GlJournalsImport", BM_Xls_LoadAndFill_GlJournalsImport)
      ->Iterations(3)
      ->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must repeat the registered ones with the suffixes that Iterations(3) and
  // UseRealTime() add; a change there has to be made here too.
  reporter.PrintRatio("Xls_LoadAndFill_GlJournalsImport of 50,000 lines",
                      "BM_Xls_LoadAndFill_GlJournalsImport/iterations:3/real_time",
                      "BM_BulkInsert/iterations:3/real_time", "lines");
  std::printf("(aim: within 3 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
