// Rows ended per second: the same queued work (30 entities, three batches of
// journals to post, GL CSV exports, GL journal layout imports, utility
// commands and report requests each) run
// by one server on the plain MariaDB of the checkout (BRULON_TEST_DB_SOCKET,
// scripts/db-env.sh) and by three servers of one number on a three-node
// Galera cluster on loopback; prints both and their ratio. No aim: it shows
// what the cluster costs and gains on one machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_standin/api_standin.h"
#include "support/galera_cluster.h"

namespace {

namespace fs = std::filesystem;
using namespace brulon::test;
using namespace std::chrono_literals;

constexpr int kEntities = 30;
constexpr int kBatches = 3;
constexpr int kServerNumber = 5;
constexpr const char* kMasterPin = "PIN-BENCH-0123456789abcde";

// Runs the servers over the queued work; rows and journals ended per second,
// or 0 with `problem` set.
double RowsPerSecond(GaleraWork& work, const std::vector<fs::path>& sockets, const fs::path& dir,
                     std::string& problem) {
  brulon::TApiStandin standin;
  standin.SetMasterPin(kMasterPin);
  GaleraWork::ScriptReports(standin);
  standin.Start();
  std::vector<std::unique_ptr<BackendServer>> servers;
  for (size_t s = 0; s < sockets.size(); ++s) {
    servers.push_back(std::make_unique<BackendServer>(BRULON_BACKEND_PROGRAM, dir / ("server" + std::to_string(s + 1)),
                                                      kServerNumber, standin.Host(), kMasterPin, sockets[s],
                                                      work.Global()));
    servers.back()->Start();
  }
  SqlNode node(sockets[0]);
  bool started = WaitUntil([&] {
    for (auto& server : servers)
      if (server->Log().find("Service Execute") == std::string::npos) return false;
    return !node.Scalar("SELECT Last_Status FROM " + work.Global() + ".process_server").empty();
  }, 60s);
  if (!started) {
    problem = "the servers did not start";
    return 0;
  }
  std::this_thread::sleep_for(2s);
  const auto from = std::chrono::steady_clock::now();
  work.Activate(node);
  if (!WaitUntil([&] { return work.Pending(node) == 0; }, 600s)) {
    problem = "the work did not end";
    return 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  for (auto& server : servers) server->Stop();
  return static_cast<double>(work.queued_rows + work.queued_journals + work.queued_reports) / seconds;
}

void BM_RowsEndedPlainAndCluster(benchmark::State& state) {
  const char* socket = std::getenv("BRULON_TEST_DB_SOCKET");
  if (!socket || !*socket) {
    state.SkipWithError("no plain MariaDB: eval \"$(scripts/db-env.sh)\" first");
    return;
  }
  fs::path root = fs::temp_directory_path() / ("brulon-bench-galera-" + std::to_string(getpid()));
  fs::create_directories(root / "plain");
  fs::create_directories(root / "cluster-run");
  double plain = 0, cluster_rate = 0;
  std::string problem;
  for (auto _ : state) {
    {
      GaleraWork work("brulon_bench_plain", kEntities, kServerNumber);
      SqlNode node{fs::path(socket)};
      work.DropAll(node);
      work.LoadSchemas(socket, true, root / "plain");
      work.Seed(node);
      for (int b = 1; b <= kBatches; ++b) work.QueueBatch(node, b);
      plain = RowsPerSecond(work, {fs::path(socket)}, root / "plain", problem);
      work.DropAll(node);
    }
    if (!problem.empty()) break;
    GaleraCluster cluster(root / "cluster", root / "galera-scripts.log");
    if (cluster.Start("1") != 0) {
      problem = "the cluster did not start: " + ReadWholeFile(root / "galera-scripts.log");
      break;
    }
    GaleraWork work("brulon_bench_galera", kEntities, kServerNumber);
    work.LoadSchemas(cluster.Socket(1), false, root / "cluster-run");
    {
      SqlNode n1(cluster.Socket(1));
      n1.Exec("SET SESSION wsrep_on=OFF");
      work.Seed(n1);
      for (int b = 1; b <= kBatches; ++b) work.QueueBatch(n1, b);
    }
    if (cluster.Start("2 3") != 0) {
      problem = "the cluster did not start: " + ReadWholeFile(root / "galera-scripts.log");
      break;
    }
    cluster_rate = RowsPerSecond(work, {cluster.Socket(1), cluster.Socket(2), cluster.Socket(3)},
                                 root / "cluster-run", problem);
  }
  fs::remove_all(root);
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  state.counters["plain_rows_per_s"] = plain;
  state.counters["cluster_rows_per_s"] = cluster_rate;
  state.counters["cluster_vs_plain"] = plain > 0 ? cluster_rate / plain : 0;
  std::printf("rows ended per second: one server on plain MariaDB %.1f, three servers on the Galera cluster %.1f, "
              "ratio %.2f\n", plain, cluster_rate, plain > 0 ? cluster_rate / plain : 0);
}
BENCHMARK(BM_RowsEndedPlainAndCluster)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
