// The cost of the database gateway: translating a statement of the
// placeholder dialect, and the round trip of OpenDataset on a one-row query
// against the bare client library (mysql_query + mysql_store_result) on the
// same server in the same run. The round trips need the local server
// (eval "$(scripts/db-env.sh)"); without it only the translation runs.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "db/database0.h"
#include "model/schema_registry.h"

#include "bench_server.h"
#include "median.h"

using namespace brulon;

namespace {

constexpr std::string_view kStatement =
    "SELECT SUG.[Group_Id], SGRP.[Administrator], SGLE.[Legal_Entity] FROM *database*.[security_user_groups] SUG "
    "LEFT JOIN *database*.[security_group_legal_entities] SGLE ON SUG.[Group_Id] = SGLE.[Group_Id] "
    "LEFT JOIN *database*.[security_groups] SGRP ON SUG.[Group_Id] = SGRP.[Id] "
    "WHERE SUG.[User_Id] = '*user*' AND SGLE.[Legal_Entity] = '*company*' AND [Id]='*currentid*' AND *filter* *limit*";
constexpr std::string_view kOneRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";

TZRKUserSesionParams Context(std::string database) {
  TZRKUserSesionParams p;
  p.Create("brulon_global", std::move(database), "ent1", "co1", "u1", "", "SP");
  return p;
}

void BM_Translate(benchmark::State& state) {
  TZRKUserSesionParams params = Context("brulon_company");
  for (auto _ : state) {
    TSqlStatement s = SQLTranslate(kStatement, "", "a1b2c3d4e5", params);
    benchmark::DoNotOptimize(s.sql);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Translate);

// A database of the benchmark's own with the process table and one row.
struct BenchDatabase {
  bench::TBenchServer server;
  std::string name;
  std::string problem;

  BenchDatabase() {
    if (!server.Connect()) {
      problem = server.problem;
      return;
    }
    name = "brb_" + std::to_string(getpid());
    const TSchemaTable* process = FindSchemaTable(TSchemaDatabase::Company, "process");
    if (!server.Create(name, SchemaDdl(std::span<const TSchemaTable>(process, 1)) +
                                 "INSERT INTO process (Id, Process_Type, Status, Last_Status_Info, Company) "
                                 "VALUES ('a1b2c3d4e5', 'GL_Daybook', 10, 'OK', 'co1');"))
      problem = server.problem;
  }
};

BenchDatabase& Database() {
  static BenchDatabase db;
  return db;
}

// One connection for the gateway and one for the bare library, used in
// turns within the same iteration (which one goes first alternates), so
// that both see the same load of the machine and neither always follows
// the other; the counters hold the mean time of each and their ratio.
//
// The bare connection is made as the gateway makes its own: the same
// connection properties (socket or host and port, user), the same options
// (connect time-out, utf8mb4, rows matched) and the same session mode, so
// both talk to the server over the same transport with the same settings.
MYSQL* BareConnection(const TZRKDBConnectionProperties& p) {
  MYSQL* handle = mysql_init(nullptr);
  unsigned int connect_timeout = 10;
  mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(handle, p.Server.empty() ? nullptr : p.Server.c_str(), p.UserName.c_str(), "", nullptr,
                          static_cast<unsigned int>(p.Port > 0 ? p.Port : 0),
                          p.Socket.empty() ? nullptr : p.Socket.c_str(), CLIENT_FOUND_ROWS)) {
    mysql_close(handle);
    return nullptr;
  }
  mysql_query(handle, "SET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' ");
  return handle;
}

void BM_RoundTripOneRow(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchDatabase& db = Database();
  if (!db.problem.empty()) {
    state.SkipWithError(db.problem.c_str());
    return;
  }
  TZRKDatabase0 gateway;
  TZRKDBConnectionProperties& p = gateway.DBConnectionProperties();
  db.server.ApplyTo(p);
  gateway.DBConnect();
  gateway.SetEntityDatabase(db.name);
  TQuery query("Bench");
  MYSQL* handle = BareConnection(p);
  if (!handle) {
    state.SkipWithError("cannot open the bare connection");
    return;
  }
  // The bare side sends the very text the gateway sent (its comment included).
  if (std::string result = gateway.OpenDataset(query, kOneRow, "", "a1b2c3d4e5", "Bench-OneRow"); result != "OK") {
    state.SkipWithError(result.c_str());
    mysql_close(handle);
    return;
  }
  const std::string sql = query.SQL();
  auto through_gateway = [&] {
    std::string result = gateway.OpenDataset(query, kOneRow, "", "a1b2c3d4e5", "Bench-OneRow");
    benchmark::DoNotOptimize(query.AsString("Last_Status_Info"));
    return result == "OK" && query.RecordCount() == 1;
  };
  auto bare = [&] {
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return false;
    MYSQL_RES* rows = mysql_store_result(handle);
    if (!rows) return false;
    MYSQL_ROW row = mysql_fetch_row(rows);
    benchmark::DoNotOptimize(row);
    mysql_free_result(rows);
    return row != nullptr;
  };
  Clock::duration gateway_time{}, bare_time{};
  bool gateway_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int turn = 0; turn < 2; ++turn) {
      const bool gateway_turn = (turn == 0) == gateway_first;
      auto t0 = Clock::now();
      ok = (gateway_turn ? through_gateway() : bare()) && ok;
      (gateway_turn ? gateway_time : bare_time) += Clock::now() - t0;
    }
    gateway_first = !gateway_first;
    if (!ok) {
      state.SkipWithError("a round trip failed");
      break;
    }
  }
  mysql_close(handle);
  double n = static_cast<double>(state.iterations());
  double gateway_ns = std::chrono::duration<double, std::nano>(gateway_time).count() / n;
  double bare_ns = std::chrono::duration<double, std::nano>(bare_time).count() / n;
  state.counters["gateway_ns"] = gateway_ns;
  state.counters["bare_ns"] = bare_ns;
  state.counters["ratio"] = bare_ns > 0 ? gateway_ns / bare_ns : 0;
}
BENCHMARK(BM_RoundTripOneRow)->UseRealTime();

// Keeps the results to print the two ratios at the end: with repetitions,
// the medians of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        std::string name = run.benchmark_name();
        if (name.starts_with("BM_Translate")) translate_ns_.push_back(run.GetAdjustedRealTime());
        if (name.starts_with("BM_RoundTripOneRow")) {
          gateway_ns_.push_back(run.counters.at("gateway_ns"));
          bare_ns_.push_back(run.counters.at("bare_ns"));
        }
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const double bare = bench::Median(bare_ns_), gateway = bench::Median(gateway_ns_),
                 translate = bench::Median(translate_ns_);
    if (bare <= 0) {
      std::printf("Round trips not measured: no database server\n");
      return;
    }
    std::printf("Translation of one statement: %.0f ns, %.3f of a bare round trip (%.0f ns)\n", translate,
                translate / bare, bare);
    std::printf("OpenDataset round trip (one row): %.0f ns, %.3f times the bare round trip (%+.1f%%)\n", gateway,
                gateway / bare, (gateway / bare - 1) * 100);
  }

 private:
  std::vector<double> translate_ns_, gateway_ns_, bare_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
