// Maintenance commands against the bare statements of the same work, in the
// same run: SYNCBRNGLAUX over 100,000 items against one INSERT ... SELECT ...
// ON DUPLICATE KEY UPDATE; CopyJournals of 100,000 lines against a bare
// INSERT ... SELECT of masters and lines; and one APPLY-PP-PI call of 1,000
// documents, which must stay well under the server's 5-second cycle. Needs
// the local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0.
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

constexpr int kItems = 100000;
constexpr int kJournals = 10000;  // ten lines each

// One fixture shared by all the benchmarks: server runs the setup and the bare statements, while
// process runs the commands through session. Members are destroyed in reverse order, so process
// goes before the session it was given, and session before its controller.
struct Bench {
  Server server;
  std::string global_db, company_db, target_db;
  TZRKServerController controller;
  TZRKUserSession session;
  TProcessUtilities process;
  int next_row = 0;
};

// The benchmark functions are plain function pointers that receive only the State, so they reach
// the fixture through this pointer. main sets it once the session is logged in, before the
// benchmarks run, and clears it before bench goes out of scope.
Bench* g_bench = nullptr;

std::string Db(const std::string& name) { return "`" + name + "`"; }

bool Seed(Server& server, const Bench& bench) {
  const std::string c = Db(bench.company_db);
  return server.Run(
      "INSERT INTO " + Db(bench.global_db) + ".entities (Id, Database_Connection) VALUES ('e1', '" +
      bench.company_db + "'), ('e2', '" + bench.target_db + "');"
      "INSERT INTO " + c + ".items (Id, Company, Description, Item_Number) SELECT CONCAT('i', seq), 'co1', "
      "CONCAT('Articulo ', seq), CONCAT('N', seq) FROM seq_1_to_" + std::to_string(kItems) + ";"
      "INSERT INTO " + c + ".gl_journals_master (Id, Company, Year, Number, Status) SELECT CONCAT('j', seq), 'co1', "
      "'2023', seq, 70 FROM seq_1_to_" + std::to_string(kJournals) + ";"
      "INSERT INTO " + c + ".gl_journals_detail (Id, Id_Journal, Company, Year, Line, Debit) SELECT CONCAT('d', seq), "
      "CONCAT('j', 1 + (seq - 1) DIV 10), 'co1', 2023, 1 + (seq - 1) % 10, seq FROM seq_1_to_" +
      std::to_string(kJournals * 10) + ";"
      "INSERT INTO " + c + ".purchases_sales_master (Id, Company, Type_Code, Status, DateTime, Currency_Id, "
      "Total_Amount) SELECT CONCAT('p', seq), 'co1', 'PI', 70, '2024-01-01', 'MXN', 100 FROM seq_1_to_1000;"
      "INSERT INTO " + c + ".treasury_master (Id, Company, Status, Currency_Id, Currency_Exchange) VALUES "
      "('t1', 'co1', 70, 'MXN', 1);"
      "INSERT INTO " + c + ".treasury_detail (Id, Company, Treasury_Id, Purchases_Sales_Id, Amount) SELECT "
      "CONCAT('td', seq), 'co1', 't1', CONCAT('p', 1 + (seq - 1) % 1000), 50 FROM seq_1_to_2000;");
}

// Adds a process row at Status 10 and returns its Id, the handle the command is called with.
// next_row is never reset, so the Ids b1, b2 and so on stay distinct across all benchmarks of the
// run.
std::string Queue(Bench& bench, const std::string& keyword, const std::string& p1 = "", const std::string& p2 = "",
                  const std::string& p3 = "") {
  const std::string id = "b" + std::to_string(++bench.next_row);
  bench.server.Run("INSERT INTO " + Db(bench.company_db) + ".process (Id, Company, Process_Type, Status, "
                   "Parameters_0, Parameters_1, Parameters_2, Parameters_3) VALUES ('" + id + "', 'co1', 'Utils', 10, '" +
                   keyword + "', '" + p1 + "', '" + p2 + "', '" + p3 + "')");
  return id;
}

// Emptying the table is left out of the timing, and makes each iteration write all 100,000 rows
// anew instead of updating those of the iteration before.
void BM_BareAuxiliariesUpsert(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string c = Db(bench.company_db);
  for (auto _ : state) {
    state.PauseTiming();
    bench.server.Run("DELETE FROM " + c + ".gl_auxiliaries");
    state.ResumeTiming();
    if (!bench.server.Run("INSERT INTO " + c + ".gl_auxiliaries (Company, Id, Description, Type, Flag_1, Auxiliary) "
                          "SELECT 'co1', Id, LEFT(Description, 50), '1', 2, LEFT(Item_Number, 20) FROM " + c +
                          ".items WHERE Company = 'co1' ON DUPLICATE KEY UPDATE Description = VALUES(Description), "
                          "Auxiliary = VALUES(Auxiliary)"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
}

void BM_SyncAuxiliaries(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    // The bare upsert starts from the same empty table, so the ratio compares equal work; adding
    // the queue row isn't timed either.
    bench.server.Run("DELETE FROM " + Db(bench.company_db) + ".gl_auxiliaries");
    const std::string id = Queue(bench, "SYNCBRNGLAUX");
    state.ResumeTiming();
    const std::string answer = bench.process.SyncBrulon_to_QEX_GL_AUx(id);
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
}

// Nothing is paused here: the two deletes belong to the measured work. The first iteration finds
// the target empty, the later ones remove the 10,000 masters and 100,000 lines just copied,
// without which the same Ids would be inserted again.
void BM_BareCopy(benchmark::State& state) {
  Bench& bench = *g_bench;
  const std::string s = Db(bench.company_db), t = Db(bench.target_db);
  for (auto _ : state) {
    // SELECT * relies on both databases having the same columns in the same order, which holds
    // because main creates both from the Company schema.
    if (!bench.server.Run("DELETE FROM " + t + ".gl_journals_master WHERE Year = '2023'; DELETE FROM " + t +
                          ".gl_journals_detail WHERE Year = 2023; INSERT INTO " + t + ".gl_journals_master SELECT * "
                          "FROM " + s + ".gl_journals_master WHERE Year = '2023'; INSERT INTO " + t +
                          ".gl_journals_detail SELECT d.* FROM " + s + ".gl_journals_detail d JOIN " + s +
                          ".gl_journals_master m ON m.Id = d.Id_Journal WHERE m.Year = '2023'"))
      return state.SkipWithError(bench.server.problem.c_str());
  }
}

void BM_CopyJournals(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    // The parameters are the year, the source database and the target database. The target isn't
    // emptied here, so the command meets whatever earlier copies left there.
    const std::string id = Queue(bench, "CopyJournals", "2023", bench.company_db, bench.target_db);
    state.ResumeTiming();
    const std::string answer = bench.process.CopyJournals(id);
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
}

// Stage 2 of APPLY-PP-PI: 1,000 invoices recomputed in one call.
void BM_ApplyPaymentsBatch(benchmark::State& state) {
  Bench& bench = *g_bench;
  for (auto _ : state) {
    state.PauseTiming();
    // Puts all 1,000 invoices back to the value 11 that the call passes, so every iteration starts
    // from the same state and not from what the previous call left.
    bench.server.Run("UPDATE " + Db(bench.company_db) + ".purchases_sales_master SET Status_Process = 11");
    const std::string id = Queue(bench, "APPLY-PP-PI", "PI");
    state.ResumeTiming();
    const std::string answer = bench.process.ApplyPP_to_PI("co1", "PI", 11, id, "", "");
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  Server& server = bench.server;
  if (!server.Connect()) {
    std::printf("utilities_maintenance: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases of two simultaneous runs apart.
  const std::string prefix = "brbmnt_" + std::to_string(getpid());
  bench.global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  bench.target_db = prefix + "_target";
  server.Create(bench.global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  server.Create(bench.target_db, SchemaDdl(TSchemaDatabase::Company));
  if (!server.problem.empty() || !Seed(server, bench)) {
    std::printf("utilities_maintenance: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  // The properties have to be complete before DBConnect uses them, and LoginEntity comes after the
  // connection; 'co1' is the company of every seeded row that has one.
  server.ApplyTo(properties);
  properties.GlobalDatabase = bench.global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.process.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  using TBench = void (*)(benchmark::State&);
  const std::pair<const char*, TBench> benches[] = {{"BM_BareAuxiliariesUpsert", BM_BareAuxiliariesUpsert},
                                                     {"BM_SyncAuxiliaries", BM_SyncAuxiliaries},
                                                     {"BM_BareCopy", BM_BareCopy},
                                                     {"BM_CopyJournals", BM_CopyJournals},
                                                     {"BM_ApplyPaymentsBatch", BM_ApplyPaymentsBatch}};
  // Real time is what counts, since the work is done in the server and the client's own CPU time
  // would hardly show it. The fixed count of 3 becomes part of the reported name, as in
  // BM_BareCopy/iterations:3/real_time, so the names given to PrintRatio must change with it.
  for (const auto& [name, function] : benches)
    benchmark::RegisterBenchmark(name, function)->Iterations(3)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SYNCBRNGLAUX (100,000 items)", "BM_SyncAuxiliaries/iterations:3/real_time",
                      "BM_BareAuxiliariesUpsert/iterations:3/real_time", "syncs");
  reporter.PrintRatio("CopyJournals (100,000 lines)", "BM_CopyJournals/iterations:3/real_time",
                      "BM_BareCopy/iterations:3/real_time", "copies");
  std::printf("(aims: sync within 2 times, copy within 1.5 times, the 1,000-document APPLY-PP-PI call well under "
              "5 s)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  return 0;
}
