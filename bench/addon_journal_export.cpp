// The falbrook add-on's journal export of one month of 100,000 imported
// lines (10,000 journals of ten lines; every fifth line with a CFDI document
// row, every tenth with a foreign invoice, every eighth with a check): the
// staged export (FLB_GLTit2's master stage, then FLB_GLTit4's set-based
// stage) and the single-step export (the FLB_GLTit row run after run, journal by journal), against
// a bare SELECT of the same lines streamed to a file (mysql_use_result),
// SELECT ... INTO OUTFILE where the server allows it, and a bare INSERT ...
// SELECT of the journal lines, all in the same run; the set-based stage is
// also timed alone. Aim: the staged export within 2 times the bare INSERT ...
// SELECT, the single-step export within 5 times. Needs the local server (eval "$(scripts/db-env.sh)"); without one it
// says so and exits 0. Both exports take record ids from a generator that
// claims its digits in the global database, as a server's do: the single step
// needs one per line and per document row, more than the 10,000 a second of
// one pair.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_steps.h"
#include "db/database_id_claims.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kJournals = 10000;
constexpr int kLinesPerJournal = 10;

struct Bench {
  bench::TBenchServer server;
  std::string company_db, db;
  TZRKServerController controller;
  TZRKUserSession session;
  std::unique_ptr<Taddon_falbrook_processFiles> addon;
  int queued = 0;
};

Bench* g_bench = nullptr;

bool Seed(Bench& bench) {
  for (int from = 0; from < kJournals; from += 1000) {
    std::string lines, documents;
    for (int j = from; j < from + 1000; ++j)
      for (int l = 0; l < kLinesPerJournal; ++l) {
        const int n = j * kLinesPerJournal + l;
        const std::string id = "l" + std::to_string(n);
        lines += std::string(lines.empty() ? "" : ",") + "('" + id + "', 'co1', '" + std::to_string(100000 + j) +
                 "', '2024', '05', 'DR', '2024-05-10', 'Poliza " + std::to_string(j) + "', '601-01', 'Linea " +
                 std::to_string(l) + "', " + (l % 2 ? "0, 100" : "100, 0") + ", 0, " +
                 (n % 10 == 0 ? "'F-" + std::to_string(n) + "', 'US1', 100" : "NULL, NULL, NULL") + ", " +
                 (n % 8 == 0 ? "'00" + std::to_string(n) + "', 100" : "NULL, NULL") + ", 'V" + std::to_string(j % 50) +
                 "', 'USD', 18.5)";
        if (n % 5 == 0)
          documents += std::string(documents.empty() ? "" : ",") + "('d" + std::to_string(n) + "', '" + id +
                       "', 'U-" + std::to_string(n) + "', 116, 'XAXX010101000')";
      }
    if (!bench.server.Run("INSERT INTO " + bench.db +
                          ".gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Tipo_Poliza, "
                          "Fecha_Poliza, Concepto_Poliza, Numcta, Concepto_Transaccion, Debe, Haber, Status, "
                          "NumFactExt, TaxID_Ext, MontoTotal_Ext, Num_Chq, Monto_Chq, xx_vendor, xx_Curr, "
                          "xx_ExchangeGL) VALUES " + lines) ||
        !bench.server.Run("INSERT INTO " + bench.db +
                          ".gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI, MontoTotal_CFDI, "
                          "RFC_CFDI) VALUES " + documents))
      return false;
  }
  return bench.server.Run("ANALYZE TABLE " + bench.db + ".gl_journals_import_detail, " + bench.db +
                          ".gl_journals_import_detail_documents");
}

// Back to the month as imported: no journals, no exported lines.
bool Reset(Bench& bench) {
  const std::string& d = bench.db;
  if (!bench.server.Run("DELETE FROM " + d + ".gl_journals_detail; DELETE FROM " + d +
                          ".gl_journals_detail_documents; DELETE FROM " + d + ".gl_journals_detail_payments; DELETE FROM " +
                          d + ".gl_journals_master; DELETE FROM " + d + ".gl_batches; DELETE FROM " + d +
                          ".process; UPDATE " + d + ".gl_journals_import_detail SET Status = 0, Id_Journal = NULL"))
    return false;
  // The server purges what the reset deleted and rewrote before the timing
  // begins, not while it runs (a server without this wait, as MySQL, purges
  // it meanwhile).
  bench.server.Run("SET GLOBAL innodb_max_purge_lag_wait = 0");
  return true;
}

std::string Queue(Bench& bench, const std::string& type) {
  const std::string id = "q" + std::to_string(++bench.queued);
  bench.server.Run("INSERT INTO " + bench.db + ".process (Id, Company, Process_Type, Status, Parameters_0, "
                   "Parameters_1, Parameters_2) VALUES ('" + id + "', 'co1', '" + type +
                   "', 10, 'Falbrook', '2024', '05')");
  return id;
}

void BM_StagedExport(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    const std::string masters = Queue(bench, "FLB_GLTit2"), details = Queue(bench, "FLB_GLTit4");
    state.ResumeTiming();
    std::string answer = bench.addon->Export_Journal_Master(masters, "co1");
    if (answer != "OK") return state.SkipWithError(("masters: " + answer.substr(0, 200)).c_str());
    answer = bench.addon->Export_Journal_Detail_Script(details);
    if (answer != "OK") return state.SkipWithError(("details: " + answer.substr(0, 200)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

// The set-based stage alone, after a master stage run outside the timing.
void BM_SetBasedStage(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    const std::string masters = Queue(bench, "FLB_GLTit2"), details = Queue(bench, "FLB_GLTit4");
    std::string answer = bench.addon->Export_Journal_Master(masters, "co1");
    if (answer != "OK") return state.SkipWithError(("masters: " + answer.substr(0, 200)).c_str());
    state.ResumeTiming();
    answer = bench.addon->Export_Journal_Detail_Script(details);
    if (answer != "OK") return state.SkipWithError(("details: " + answer.substr(0, 200)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

// The FLB_GLTit row as the server runs it: run after run (each bounded by
// the lines it writes) until the row closes.
void BM_SingleStepExport(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    const std::string id = Queue(bench, "FLB_GLTit");
    state.ResumeTiming();
    for (int run = 0;; ++run) {
      TQuery row{"bench"};
      if (!IsOkResult(bench.session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'",
                                                "", id, "bench")))
        return state.SkipWithError("the queue row cannot be read");
      if (row.AsInteger("Status") != 10) {
        if (row.AsString("Last_Status_Info") != "OK")
          return state.SkipWithError(row.AsString("Last_Status_Info").substr(0, 200).c_str());
        break;
      }
      if (run > kJournals) return state.SkipWithError("the row does not close");
      falbrook::ExportJournals(*bench.addon, row);
    }
  }
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

void BM_BareInsertSelect(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    if (!bench.server.Run("INSERT INTO " + bench.db + ".gl_journals_detail (Line, Account, Description, Debit, Credit, "
                          "Date, Month, Year, Status, Contact, Company, Id, Id_Journal) SELECT 1, LEFT(Numcta, 10), "
                          "LEFT(Concepto_Transaccion, 80), Debe, Haber, Fecha_Poliza, Mes, Anio, 0, xx_vendor, "
                          "Company, Id, Id_Journal FROM " + bench.db + ".gl_journals_import_detail WHERE Company = "
                          "'co1' AND Anio = '2024' AND Mes = '05' AND Status = 0"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

void BM_BareSelectToFile(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("bench_export_" +
                                                                              std::to_string(getpid()) + ".txt");
  for (auto _ : state) {
    const std::string sql = "SELECT * FROM " + bench.db + ".gl_journals_import_detail WHERE Company = 'co1' AND "
                            "Anio = '2024' AND Mes = '05'";
    if (mysql_query(bench.server.handle, sql.c_str()) != 0)
      return state.SkipWithError(mysql_error(bench.server.handle));
    MYSQL_RES* result = mysql_use_result(bench.server.handle);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const unsigned int fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      for (unsigned int f = 0; f < fields; ++f) {
        if (f) out << '\t';
        if (row[f]) out << row[f];
      }
      out << '\n';
    }
    mysql_free_result(result);
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

void BM_SelectIntoOutfile(benchmark::State& state) {
  Bench& bench = *g_bench;
  int run = 0;
  for (auto _ : state) {
    const std::string file = "/tmp/bench_outfile_" + std::to_string(getpid()) + "_" + std::to_string(++run) + ".txt";
    if (!bench.server.Run("SELECT * INTO OUTFILE '" + file + "' FROM " + bench.db +
                          ".gl_journals_import_detail WHERE Company = 'co1' AND Anio = '2024' AND Mes = '05'"))
      return state.SkipWithError(("the server refuses INTO OUTFILE: " + bench.server.problem).c_str());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  state.SetItemsProcessed(state.iterations() * kJournals * kLinesPerJournal);
}

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, argv);
  Bench bench;
  if (!bench.server.Connect()) {
    std::printf("addon_journal_export: %s; nothing measured\n", bench.server.problem.c_str());
    return 0;
  }
  std::string global_db;
  const bool created = bench.server.CreateSchemaPair("brbjex", global_db, bench.company_db);
  bench.db = "`" + bench.company_db + "`";
  if (!created || !Seed(bench)) {
    std::printf("addon_journal_export: setup failed: %s\n", bench.server.problem.c_str());
    return 1;
  }
  bench.server.LogIn(bench.session, bench.controller, global_db, bench.company_db);
  UseIdDigitClaims(std::make_shared<TDatabaseIdDigitClaims>(bench.session.ZRKDatabase().DBConnectionProperties(),
                                                            "bench"));
  bench.addon = std::make_unique<Taddon_falbrook_processFiles>();
  bench.addon->SetZRKUserSession(&bench.session);
  g_bench = &bench;

  for (auto [name, function] : {std::pair{"BM_BareSelectToFile", &BM_BareSelectToFile},
                                std::pair{"BM_SelectIntoOutfile", &BM_SelectIntoOutfile},
                                std::pair{"BM_BareInsertSelect", &BM_BareInsertSelect},
                                std::pair{"BM_StagedExport", &BM_StagedExport},
                                std::pair{"BM_SetBasedStage", &BM_SetBasedStage},
                                std::pair{"BM_SingleStepExport", &BM_SingleStepExport}})
    benchmark::RegisterBenchmark(name, function)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double insert_select = reporter.Time("BM_BareInsertSelect/iterations:1/real_time");
  const double select_file = reporter.Time("BM_BareSelectToFile/iterations:1/real_time");
  const double staged = reporter.Time("BM_StagedExport/iterations:1/real_time");
  const double single = reporter.Time("BM_SingleStepExport/iterations:1/real_time");
  const double set_based = reporter.Time("BM_SetBasedStage/iterations:1/real_time");
  if (insert_select > 0 && set_based > 0)
    std::printf("set-based stage alone: %.2f times the bare INSERT ... SELECT\n", set_based / insert_select);
  if (insert_select > 0 && staged > 0)
    std::printf("staged export (%d lines): %.2f times the bare INSERT ... SELECT (aim: within 2 times), %.2f times "
                "the bare SELECT to a file\n",
                kJournals * kLinesPerJournal, staged / insert_select, select_file > 0 ? staged / select_file : 0.0);
  if (insert_select > 0 && single > 0)
    std::printf("single-step export: %.2f times the bare INSERT ... SELECT (aim: within 5 times), %.2f times the "
                "bare SELECT to a file\n",
                single / insert_select, select_file > 0 ? single / select_file : 0.0);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
