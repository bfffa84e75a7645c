// One dealer cycle over 50 idle entities whose dispatch tables do no work
// (every row skipped after its switch), with every pause of the service set
// to zero: the cost of running an entity (worker thread, token request,
// connection, login, progress and idle writes, 43 switch reads), against the
// bare cost of the same number of OpenDataset round trips on the same
// server in the same run. Needs the local server (eval "$(scripts/db-env.sh)").
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api_standin/api_standin.h"
#include "db/database0.h"
#include "base/service_log.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "service/process_dealer.h"
#include "base/service_pauses.h"

#include "bench_server.h"

using namespace brulon;

namespace {

constexpr int kServer = 3;

// A setting of the run from the environment (BRULON_BENCH_ENTITIES and the
// like), or its default.
double Setting(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atof(text) : fallback;
}
// How many idle entities: 50, or BRULON_BENCH_ENTITIES.
const int kEntities = static_cast<int>(Setting("BRULON_BENCH_ENTITIES", 50));

// The global and the company database of the benchmark, its settings
// folder and the API stand-in.
struct BenchSetup {
  std::string problem;
  std::string global, company;
  std::filesystem::path folder;
  TApiStandin standin;
  brulon::bench::TBenchServer server;
  TZRKDBConnectionProperties properties;

  BenchSetup() {
    if (!server.Connect()) {
      problem = server.problem;
      return;
    }
    server.ApplyTo(properties);
    std::string base = "brb_dealer_" + std::to_string(getpid());
    global = base + "_g";
    company = base + "_c";
    properties.GlobalDatabase = global;
    if (!server.Create(global, SchemaDdl(TSchemaDatabase::Global)) ||
        !server.Create(company, SchemaDdl(TSchemaDatabase::Company)))
      problem = server.problem;
    std::string entities, configs;
    for (int i = 0; i < kEntities; ++i) {
      std::string id = "bench" + std::to_string(10000 + i);
      entities += std::string(entities.empty() ? "" : ",") + "('" + id + "', '" + company + "', " +
                  std::to_string(kServer) + ", 0)";
      configs += std::string(configs.empty() ? "" : ",") + "('" + id + "', '[Process]\\r\\nBrulonBackEnd=on\\r\\n')";
    }
    Run("USE `" + global +
        "`; INSERT INTO entities (Id, Database_Connection, ProcessServer_Number, "
        "ProcessServer_InActive) VALUES " +
        entities);
    Run("USE `" + company + "`; INSERT INTO database_config (Id, Config_File) VALUES " + configs);

    standin.Start();
    char pattern[] = "/tmp/brulon-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::ofstream(folder / "server.ini") << "[BrulonBackEnd]\nNumber=" << kServer
                                         << "\nAPIRestServer_uriFull=" << standin.Host() << "\n";
    std::ofstream(folder / "db.ini") << "[DatabaseConnection]\nServer=" << properties.Server
                                     << "\nPort=" << properties.Port << "\nUser=" << properties.UserName
                                     << "\nSocket=" << properties.Socket << "\n[GlobalDatabase]\nDatabase=" << global
                                     << "\n";
    OpenServiceLog(folder / "bench.log");
  }
  ~BenchSetup() {
    CloseServiceLog();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  void Run(const std::string& sql) {
    if (!server.Run(sql)) problem = server.problem;
  }
};

BenchSetup& Setup() {
  static BenchSetup setup;
  return setup;
}

void BM_DealerCycle50Entities(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchSetup& setup = Setup();
  if (!setup.problem.empty()) {
    state.SkipWithError(setup.problem.c_str());
    return;
  }
  SetServicePauseScale(0);
  TProcessDealerSettings settings;
  settings.config = TServiceConfig(setup.folder);
  TZRKProcessDealer dealer(std::move(settings));
  dealer.Start();
  if (!dealer.FStarted()) {
    state.SkipWithError("the dealer did not start");
    return;
  }
  // The baseline: a session's OpenDataset of one entity row, once per entity.
  TZRKUserSession session;
  session.ZRKDatabase().DBConnectionProperties() = setup.properties;
  session.ZRKDatabase().DBConnect();
  TQuery row("Bench");

  Clock::duration cycle_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    dealer.ExecuteAll();
    dealer.JoinWorkers();
    auto t1 = Clock::now();
    for (int i = 0; i < kEntities; ++i) {
      std::string result =
          session.OpenDataset(row, "SELECT * FROM *globaldatabase*.[entities] WHERE [Id]='*currentid*'", "",
                              "bench" + std::to_string(10000 + i), "Bench");
      benchmark::DoNotOptimize(result);
    }
    auto t2 = Clock::now();
    cycle_time += t1 - t0;
    bare_time += t2 - t1;
  }
  if (dealer.CountProcessRunning() != 0) state.SkipWithError("entities left running");
  double n = static_cast<double>(state.iterations()) * kEntities;
  double run_us = std::chrono::duration<double, std::micro>(cycle_time).count() / n;
  double bare_us = std::chrono::duration<double, std::micro>(bare_time).count() / n;
  state.counters["entity_run_us"] = run_us;
  state.counters["open_dataset_us"] = bare_us;
  state.counters["ratio"] = bare_us > 0 ? run_us / bare_us : 0;
  std::printf("Entity run in a dealer cycle: %.0f us, %.1f times one OpenDataset round trip (%.0f us)\n", run_us,
              bare_us > 0 ? run_us / bare_us : 0.0, bare_us);
  SetServicePauseScale(1);
}
BENCHMARK(BM_DealerCycle50Entities)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Two dealers of one number against one, over the 50 idle entities with the
// pauses at a tenth of their length (a worker start 100 ms, a run's end
// 100 ms, between two cycles 500 ms): each dealer runs five cycles, the
// second's begun a quarter of a pass after the first's, as the cycles of two
// servers fall where they fall. BRULON_BENCH_ENTITIES,
// BRULON_BENCH_PAUSE_SCALE (1: the service's own pauses) and
// BRULON_BENCH_CYCLES measure a host's pass instead. Counts the runs each dealer claimed (a
// trigger on the claim) and the time until all cycles ended: two dealers
// should share the entities, each running about half of the runs one dealer
// makes, in about half its time.
void BM_TwoDealersOfOneNumber(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int kCycles = static_cast<int>(Setting("BRULON_BENCH_CYCLES", 5));
  BenchSetup& setup = Setup();
  if (!setup.problem.empty()) {
    state.SkipWithError(setup.problem.c_str());
    return;
  }
  setup.Run("USE `" + setup.global +
            "`; CREATE OR REPLACE TABLE bench_claims (Instance VARCHAR(40)); "
            "CREATE OR REPLACE TRIGGER bench_claim AFTER UPDATE ON entities FOR EACH ROW INSERT INTO bench_claims "
            "SELECT NEW.ProcessServer_Instance FROM DUAL WHERE NEW.ProcessServer_LastStatus = 10 AND "
            "IFNULL(OLD.ProcessServer_LastStatus, 0) <> 10");
  const double scale = Setting("BRULON_BENCH_PAUSE_SCALE", 0.1);
  SetServicePauseScale(scale);
  auto dealer = [&] {
    TProcessDealerSettings settings;
    settings.config = TServiceConfig(setup.folder);
    auto made = std::make_unique<TZRKProcessDealer>(std::move(settings));
    made->Start();
    return made;
  };
  auto cycles = [kCycles](TZRKProcessDealer& dealer) {
    for (int i = 0; i < kCycles; ++i) {
      dealer.ExecuteAll();
      if (i + 1 < kCycles) ServicePause(kCyclePause);
    }
    dealer.JoinWorkers();
  };
  TZRKUserSession session;
  session.ZRKDatabase().DBConnectionProperties() = setup.properties;
  session.ZRKDatabase().DBConnect();
  // The runs claimed since the last count, and the most one dealer claimed.
  auto runs = [&](int64_t& most) {
    TQuery count("Bench");
    session.OpenDataset(count,
                        "SELECT COALESCE(SUM(n), 0) AS Runs, COALESCE(MAX(n), 0) AS Most FROM (SELECT COUNT(*) AS n "
                        "FROM *globaldatabase*.[bench_claims] GROUP BY Instance) c",
                        "", "", "Bench");
    session.ExecuteQuery("DELETE FROM *globaldatabase*.[bench_claims]");
    most += count.AsInteger("Most");
    return count.AsInteger("Runs");
  };
  double one_s = 0, two_s = 0;
  int64_t one_runs = 0, two_runs = 0, most_of_one = 0, unused = 0;
  for (auto _ : state) {
    runs(unused);
    auto t0 = Clock::now();
    cycles(*dealer());
    auto t1 = Clock::now();
    one_runs += runs(unused);
    auto first = dealer(), second = dealer();
    auto a = std::async(std::launch::async, [&] { cycles(*first); });
    auto b = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for((t1 - t0) / (4 * kCycles));
      cycles(*second);
    });
    a.get();
    b.get();
    auto t2 = Clock::now();
    two_runs += runs(most_of_one);
    one_s += std::chrono::duration<double>(t1 - t0).count();
    two_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_server_runs"] = static_cast<double>(one_runs) / n;
  state.counters["two_servers_runs"] = static_cast<double>(two_runs) / n;
  state.counters["time_ratio"] = one_s > 0 ? two_s / one_s : 0;
  std::printf("%d cycles over %d entities, pauses at %.2f of their length: one server %.1f s (a pass %.1f s) and "
              "%.0f runs; two servers of one number %.1f s and %.0f runs, the busier of them %.0f\n",
              kCycles, kEntities, scale, one_s / n, one_s / n / kCycles, static_cast<double>(one_runs) / n,
              two_s / n, static_cast<double>(two_runs) / n, static_cast<double>(most_of_one) / n);
  setup.Run("USE `" + setup.global + "`; DROP TRIGGER IF EXISTS bench_claim; DROP TABLE IF EXISTS bench_claims");
  SetServicePauseScale(1);
}
BENCHMARK(BM_TwoDealersOfOneNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
