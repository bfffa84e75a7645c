// One server against two servers of one number over many company databases
// of the full schema (BRULON_BENCH_COMPANIES, default 100), on the plain
// MariaDB of the checkout (eval "$(scripts/db-env.sh)" first). Each run
// starts from fresh databases with one batch of work in every company
// (journals to post, a GL CSV export, a GL journal layout import, a utility
// command and a report request), works it to its end and then makes two
// passes over the idle companies. It prints the time the work took, the time
// of each pass (every company run once more), the runs of each server in the
// passes and the tables MariaDB had to open, and checks that both runs leave
// the same rows. The service's pauses are its own (BRULON_BENCH_PAUSE_SCALE
// to shorten them). No aim: the figures of docs/several-servers.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
using Clock = std::chrono::steady_clock;

constexpr int kServerNumber = 5;
constexpr const char* kMasterPin = "PIN-BENCH-0123456789abcde";

double Setting(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atof(text) : fallback;
}

double SecondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct TRunFigures {
  std::string problem;
  double work_seconds = 0;
  std::vector<double> pass_seconds;
  long long pass_runs = 0;              // claims in the passes, by any server
  std::vector<long long> server_runs;   // the same, by server
  long long opened_tables = 0;          // MariaDB's Opened_tables over the run
  std::vector<std::string> rows;        // what each company (and the global queue) holds at the end
};

long long Status(SqlNode& node, const std::string& name) {
  return node.Number("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" + name + "'");
}

// What a run leaves, without record ids or clock times: the queue rows by
// kind and status, the journals by number and status, the lines, the
// balances' sums and the files of every company, and the report requests.
std::vector<std::string> RowsLeft(SqlNode& node, const GaleraWork& work) {
  std::vector<std::string> rows;
  for (int e = 1; e <= work.Entities(); ++e) {
    const std::string db = work.CompanyDb(e);
    rows.push_back(db + " " + node.Scalar(
        "SELECT CONCAT_WS(' | ', "
        "(SELECT GROUP_CONCAT(IFNULL(Process_Type, ''), ':', Status ORDER BY Process_Type, Status, Id) FROM " + db +
        ".process), "
        "(SELECT GROUP_CONCAT(Number, ':', Status ORDER BY Number, Status) FROM " + db + ".gl_journals_master), "
        "(SELECT COUNT(*) FROM " + db + ".gl_journals_detail), "
        "(SELECT CONCAT(COUNT(*), ':', IFNULL(SUM(Debits05), 0), ':', IFNULL(SUM(Credits05), 0), ':', "
        "IFNULL(SUM(Debits06), 0), ':', IFNULL(SUM(Credits06), 0)) FROM " + db + ".gl_balances), "
        "(SELECT COUNT(*) FROM " + db + ".attachments))"));
  }
  rows.push_back("reports " + node.Scalar("SELECT GROUP_CONCAT(Id, ':', Status ORDER BY Id) FROM " + work.Global() +
                                          ".reports"));
  return rows;
}

// Every entity claimed `passes` times since claim `after`.
bool EveryEntityRun(SqlNode& node, const GaleraWork& work, long long after, int passes) {
  return node.Number("SELECT COUNT(*) FROM (SELECT Entity FROM " + work.Global() + ".claim_servers WHERE Seq > " +
                     std::to_string(after) + " GROUP BY Entity HAVING COUNT(*) >= " + std::to_string(passes) +
                     ") e") == work.Entities();
}

TRunFigures RunServers(int server_count, const fs::path& socket, const fs::path& dir, int companies,
                       double pause_scale) {
  TRunFigures figures;
  GaleraWork work("brulon_bench_companies", companies, kServerNumber);
  SqlNode node(socket);
  work.DropAll(node);
  fs::create_directories(dir);
  work.LoadSchemas(socket, true, dir);
  work.Seed(node);
  // Which server claimed: a claim writes the claiming instance.
  node.Exec("CREATE TABLE " + work.Global() + ".claim_servers (Seq INT AUTO_INCREMENT PRIMARY KEY, "
            "Entity VARCHAR(10), Instance VARCHAR(40), At DATETIME(6));"
            "CREATE TRIGGER " + work.Global() + ".claim_instances AFTER UPDATE ON " + work.Global() + ".entities "
            "FOR EACH ROW INSERT INTO " + work.Global() + ".claim_servers (Entity, Instance, At) "
            "SELECT NEW.Id, NEW.ProcessServer_Instance, SYSDATE(6) FROM DUAL "
            "WHERE NEW.ProcessServer_LastStatus = 10 AND IFNULL(OLD.ProcessServer_LastStatus, 0) <> 10");
  work.QueueBatch(node, 1);

  brulon::TApiStandin standin;
  standin.SetMasterPin(kMasterPin);
  GaleraWork::ScriptReports(standin);
  standin.Start();
  std::vector<std::unique_ptr<BackendServer>> servers;
  for (int s = 1; s <= server_count; ++s) {
    servers.push_back(std::make_unique<BackendServer>(BRULON_BACKEND_PROGRAM, dir / ("server" + std::to_string(s)),
                                                      kServerNumber, standin.Host(), kMasterPin, socket,
                                                      work.Global()));
    servers.back()->pause_scale = pause_scale;
    servers.back()->Start();
  }
  const bool started = WaitUntil([&] {
    for (auto& server : servers)
      if (server->Log().find("Service Execute") == std::string::npos) return false;
    return !node.Scalar("SELECT Last_Status FROM " + work.Global() + ".process_server").empty();
  }, 120s);
  if (!started) {
    figures.problem = "the servers did not start";
    return figures;
  }
  const long long opened = Status(node, "Opened_tables");
  auto from = Clock::now();
  work.Activate(node);
  const auto pass_limit = std::chrono::seconds(static_cast<long long>(60 + companies * 5 * std::max(pause_scale, 0.1)));
  if (!WaitUntil([&] { return work.Pending(node) == 0; }, 3 * pass_limit)) {
    figures.problem = "the work did not end: " + work.PendingDetail(node);
    return figures;
  }
  figures.work_seconds = SecondsSince(from);
  const std::string first_claim = std::to_string(node.Number("SELECT IFNULL(MAX(Seq), 0) FROM " + work.Global() +
                                                             ".claim_servers"));
  from = Clock::now();
  for (int pass = 1; pass <= 2; ++pass) {
    if (!WaitUntil([&] { return EveryEntityRun(node, work, std::stoll(first_claim), pass); }, pass_limit)) {
      figures.problem = "pass " + std::to_string(pass) + " did not end";
      return figures;
    }
    figures.pass_seconds.push_back(SecondsSince(from));
    from = Clock::now();
  }
  const std::string last_claim = std::to_string(node.Number("SELECT MAX(Seq) FROM " + work.Global() +
                                                            ".claim_servers"));
  std::vector<pid_t> pids;
  for (auto& server : servers) pids.push_back(server->Pid());
  for (auto& server : servers) server->Stop();
  figures.opened_tables = Status(node, "Opened_tables") - opened;
  const std::string in_passes = " WHERE c.Seq > " + first_claim + " AND c.Seq <= " + last_claim;
  figures.pass_runs = node.Number("SELECT COUNT(*) FROM " + work.Global() + ".claim_servers c" + in_passes);
  for (pid_t pid : pids)
    figures.server_runs.push_back(node.Number(
        "SELECT COUNT(*) FROM " + work.Global() + ".claim_servers c JOIN " + work.Global() +
        ".server_instances i ON i.Id = c.Instance" + in_passes + " AND i.Process_Id = " +
        std::to_string(pid)));
  figures.rows = RowsLeft(node, work);
  work.DropAll(node);
  return figures;
}

std::string Joined(const std::vector<long long>& values) {
  std::string text;
  for (long long value : values) text += (text.empty() ? "" : " + ") + std::to_string(value);
  return text;
}

void BM_OneAndTwoServersOverManyCompanies(benchmark::State& state) {
  const char* socket = std::getenv("BRULON_TEST_DB_SOCKET");
  if (!socket || !*socket) {
    state.SkipWithError("no plain MariaDB: eval \"$(scripts/db-env.sh)\" first");
    return;
  }
  const int companies = static_cast<int>(Setting("BRULON_BENCH_COMPANIES", 100));
  const double pause_scale = Setting("BRULON_BENCH_PAUSE_SCALE", 1);
  const fs::path root = fs::temp_directory_path() / ("brulon-bench-companies-" + std::to_string(getpid()));
  TRunFigures one, two;
  for (auto _ : state) {
    one = RunServers(1, socket, root / "one", companies, pause_scale);
    if (one.problem.empty()) two = RunServers(2, socket, root / "two", companies, pause_scale);
  }
  fs::remove_all(root);
  for (const TRunFigures* run : {&one, &two})
    if (!run->problem.empty()) {
      state.SkipWithError(run->problem.c_str());
      return;
    }
  // Servers each make their own pauses but take their work from the same
  // rows: what they leave must be alike to the row.
  auto differs = std::mismatch(one.rows.begin(), one.rows.end(), two.rows.begin(), two.rows.end());
  std::printf("%d companies, pauses at %.2f of the service's:\n", companies, pause_scale);
  for (const auto& [name, run] : {std::pair{"one server", &one}, std::pair{"two servers of one number", &two}})
    std::printf("  %-26s work ended in %.1f s, passes %.1f s and %.1f s, %lld runs in them (%s), "
                "%lld tables opened\n",
                name, run->work_seconds, run->pass_seconds[0], run->pass_seconds[1], run->pass_runs,
                Joined(run->server_runs).c_str(), run->opened_tables);
  if (differs.first != one.rows.end()) {
    std::printf("the two runs left different rows:\n  one: %s\n  two: %s\n", differs.first->c_str(),
                differs.second->c_str());
    state.SkipWithError("the two runs left different rows");
    return;
  }
  std::printf("  both runs left the same rows, for example %s\n", one.rows.front().c_str());
  state.counters["one_pass_s"] = one.pass_seconds[1];
  state.counters["two_pass_s"] = two.pass_seconds[1];
}
BENCHMARK(BM_OneAndTwoServersOverManyCompanies)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
