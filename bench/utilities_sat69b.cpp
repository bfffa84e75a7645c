// Marking the company's CFDIs from the SAT 69-B list: MarkBlackListSAT69B
// over 100,000 listed taxpayers and 200,000 invoices, against the bare
// UPDATE ... JOIN of the same rows by the client library in the same run;
// and one batch of 7,000 fuel concepts through the summaries command, which
// must stay well under the server's 5-second cycle. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "run_times.h"
#include "utilities/process_utilities.h"

#include "bench_server.h"

using namespace brulon;

namespace {

using Server = brulon::bench::TBenchServer;

constexpr int kListed = 100000;
constexpr int kInvoices = 200000;
constexpr int kConcepts = 7000;

// The connection in server does the setup and the bare update; session opens its own for the
// commands, on the same databases.
struct Bench {
  Server server;
  std::string global_db, company_db;
  TZRKServerController controller;
  TZRKUserSession session;
  TProcessUtilities process;
  int next_row = 0;
};

Bench* g_bench = nullptr;

// Every third invoice's issuer is listed; the list's situations alternate.
bool Seed(Server& server, const Bench& bench) {
  // Sender numbers are seq * 3 % 300000: invoice 1 gets RFC000000003 and invoice 33,333
  // RFC000099999, both listed, while invoice 33,334 gets RFC000100002, past the end of the list.
  // The numbers repeat from invoice 100,001, so 66,666 of the 200,000 find a listed row. Every
  // tenth invoice belongs to 'co2' and falls outside the bare update. The quotas run for 365 days
  // from 2023-01-01, one for each date BM_FuelSummaryBatch uses.
  return server.Run(
      "USE `" + bench.global_db + "`;"
      "INSERT INTO sat_lista_negra_69b (Id, RFC, Situacion_Contribuyente) SELECT CONCAT('l', seq), "
      "CONCAT('RFC', LPAD(seq, 9, '0')), IF(seq % 2 = 0, 'Definitivo', 'Presunto') FROM seq_1_to_" +
      std::to_string(kListed) + ";"
      "USE `" + bench.company_db + "`;"
      "INSERT INTO electronic_invoice (Id, Company, Type_Code, Sender_TaxId) SELECT CONCAT('i', seq), "
      "IF(seq % 10 = 0, 'co2', 'co1'), 'ECfdi33InR', CONCAT('RFC', LPAD(seq * 3 % (" +
      std::to_string(kListed * 3) + "), 9, '0')) FROM seq_1_to_" + std::to_string(kInvoices) + ";"
      "INSERT INTO electronic_invoice_whitelist (Id, Company, Type, Description, White_List, Grouper) VALUES "
      "('w1', 'co1', 'ESTIMULO', 'MAGNA', 1, 'G1');"
      "INSERT INTO sat_estimulos_fiscales_cuotas (Id, Company, Fecha, Cuota_Disminuida) SELECT CONCAT('q', seq), "
      "'co1', '2023-01-01' + INTERVAL seq DAY, 0.25 FROM seq_0_to_364;");
}

// Each RFC is listed once, so an invoice joins at most one row and gets one definite situation;
// unlisted senders drop out of the inner join and are not written.
std::string BareMark(const Bench& bench) {
  return "UPDATE `" + bench.company_db + "`.electronic_invoice e JOIN `" + bench.global_db +
         "`.sat_lista_negra_69b l ON l.RFC = e.Sender_TaxId SET e.Status_SAT_69B = l.Situacion_Contribuyente "
         "WHERE e.Company = 'co1'";
}

// Between runs the marks are cleared, so each run writes them again.
bool ClearMarks(Server& server, const Bench& bench) {
  return server.Run("UPDATE `" + bench.company_db + "`.electronic_invoice SET Status_SAT_69B = NULL");
}

void BM_BareUpdateJoin(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string sql = BareMark(bench);
  for (auto _ : state) {
    state.PauseTiming();
    // MySQL and MariaDB skip the write when a column already has the new value, so marks left in
    // place would make the second iteration cheaper than the first.
    if (!ClearMarks(bench.server, bench)) return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    if (!bench.server.Run(sql)) return state.SkipWithError(bench.server.problem.c_str());
  }
}

void BM_MarkBlackListSAT69B(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a queue row of its own, and the counter shared with the fuel benchmark
    // keeps the Ids distinct. A failed ClearMarks ends the condition below before the row is
    // added.
    const std::string id = "m" + std::to_string(++bench.next_row);
    if (!ClearMarks(bench.server, bench) ||
        !bench.server.Run("INSERT INTO `" + bench.company_db + "`.process (Id, Company, Process_Type, Status, "
                          "Parameters_0) VALUES ('" + id + "', 'co1', 'Utils', 10, 'MarkBlackListSAT69B')"))
      return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    const std::string answer = bench.process.MarkBlackListSAT69B(id);
    // rfind from position 0 tests only the start of the answer, so text after the OK is accepted,
    // while an answer that has OK further on isn't.
    if (answer.rfind("OK", 0) != 0) return state.SkipWithError(answer.c_str());
  }
}

// One call works a batch of 7,000 pending concepts into the summaries.
void BM_FuelSummaryBatch(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "f" + std::to_string(++bench.next_row);
    const std::string db = "`" + bench.company_db + "`";
    // Both tables are emptied first, so each call has the full 7,000 concepts to work and no
    // totals from the call before. Their dates spread over 2023 by seq % 365: 7,000 is 19 times
    // 365 plus 65, so 65 days get 20 concepts and the rest 19.
    if (!bench.server.Run("DELETE FROM " + db + ".electronic_invoice_combustibles_conceptos; DELETE FROM " + db +
                          ".electronic_invoice_combustibles_acumulado; INSERT INTO " + db +
                          ".electronic_invoice_combustibles_conceptos (Id, Company, NombreCombustible, Unidad, "
                          "Fecha, Cantidad, Importe, Traslados1Importe, Status_process) SELECT CONCAT('c', seq), "
                          "'co1', 'MAGNA', 'Litros', '2023-01-01' + INTERVAL seq % 365 DAY, 40, 880, 140.8, 60 "
                          "FROM seq_1_to_" + std::to_string(kConcepts) + "; INSERT INTO " + db +
                          ".process (Id, Company, Process_Type, Status, Parameters_0) VALUES ('" + id +
                          "', 'co1', 'Utils', 10, 'CFDIsUpdateSumarizadoCombustibles')"))
      return state.SkipWithError(bench.server.problem.c_str());
    state.ResumeTiming();
    const std::string answer = bench.process.CFDIs_Update_SumarizadoComplementoGasolina(id);
    // Pending is the one answer accepted after a batch; even OK stops the benchmark with an error.
    if (answer != "Pending") return state.SkipWithError(answer.c_str());
  }
  // Two iterations give 14,000 concepts, the base of the library's per-second figure.
  state.SetItemsProcessed(state.iterations() * kConcepts);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("utilities_sat69b: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brb69b_" + std::to_string(getpid());
  bench.global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(bench.global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  // Seed runs only if the databases were created without a problem, and a failed setup exits with
  // 1, unlike a server that can't be reached.
  if (!server.problem.empty() || !Seed(server, bench)) {
    std::printf("utilities_sat69b: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = bench.global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // The iteration count is part of the reported name: PrintRatio below asks for iterations:5, so
  // the two must be changed together. The fuel batch has no bare counterpart; it is reported in
  // milliseconds, to be read against the 5 seconds.
  benchmark::RegisterBenchmark("BM_BareUpdateJoin", BM_BareUpdateJoin)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("BM_MarkBlackListSAT69B", BM_MarkBlackListSAT69B)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("BM_FuelSummaryBatch", BM_FuelSummaryBatch)
      ->Iterations(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("MarkBlackListSAT69B (100,000 listed, 200,000 invoices)",
                      "BM_MarkBlackListSAT69B/iterations:5/real_time", "BM_BareUpdateJoin/iterations:5/real_time",
                      "markings");
  std::printf("(aim: within 1.2 times; the fuel batch of %d concepts well under 5 s)\n", kConcepts);
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
