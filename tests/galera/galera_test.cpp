// Several servers on a Galera cluster: three nodes on loopback (the project's
// scripts), a global database with 30 entities and their company databases,
// queued work in each, and three brulon-backend programs with the same server
// number, one per node, started in the same second. After the run, again
// after server 2 was restarted while the others held entities, and again after
// node 2 was killed in the middle of a run and started again, SQL over the
// tables shows every queue row ended once, no record id made twice and no
// entity run by two servers at a time.
//
// Skips (does not fail) only where the cluster cannot start for want of its
// packages (galera-4, rsync); the cluster, its ports and the servers go also
// when the test fails.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_standin/api_standin.h"
#include "support/galera_cluster.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kEntities = 30;
constexpr int kServerNumber = 5;  // the same for the three servers
constexpr const char* kMasterPin = "PIN-GALERA-0123456789abcd";

// The checks by SQL over the tables and the servers' logs; prints the counts.
void CheckTables(SqlNode& node, const GaleraWork& work, const std::string& phase, const std::string& logs) {
  SCOPED_TRACE(phase);
  auto over = [&](const std::string& per_company) { return node.Number(work.OverCompanies(per_company)); };
  const std::string queue = "Process_Type IN ('GLExport1', 'Layout_GLJ', 'Utils')";
  long long rows_ended = over("SELECT COUNT(*) AS n FROM *db*.process WHERE " + queue + " AND Status IN (70, 9)");
  long long rows_ok = over("SELECT COUNT(*) AS n FROM *db*.process WHERE " + queue + " AND Status = 70");
  long long posted = over("SELECT COUNT(*) AS n FROM *db*.gl_journals_master WHERE Id LIKE 'b%j%' AND Status = 70");
  long long imported = over("SELECT COUNT(*) AS n FROM *db*.gl_journals_master WHERE Year = '2024' AND Month = '6'");
  long long imports_ok =
      over("SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type = 'Layout_GLJ' AND Status = 70");
  // Duplicates: a second file of one export, a journal number given twice,
  // a journal that does not balance, balances that count a line twice.
  long long duplicate_files = over(
      "SELECT COUNT(*) AS n FROM (SELECT Link_Id FROM *db*.attachments WHERE Link_Id LIKE 'b%x%' "
      "GROUP BY Link_Id HAVING COUNT(*) > 1) d");
  long long missing_files = over(
      "SELECT COUNT(*) AS n FROM *db*.process p WHERE p.Process_Type = 'GLExport1' AND p.Status = 70 AND NOT EXISTS "
      "(SELECT 1 FROM *db*.attachments a WHERE a.Link_Id = p.Id)");
  long long duplicate_numbers = over(
      "SELECT COUNT(*) AS n FROM (SELECT Number FROM *db*.gl_journals_master GROUP BY Company, Year, Month, Number "
      "HAVING COUNT(*) > 1) d");
  long long unbalanced = over(
      "SELECT COUNT(*) AS n FROM (SELECT Id_Journal FROM *db*.gl_journals_detail GROUP BY Id_Journal "
      "HAVING SUM(Debit) <> SUM(Credit)) d");
  long long balance_mismatch = over(
      "SELECT COUNT(*) AS n FROM (SELECT (SELECT IFNULL(SUM(d.Debit), 0) FROM *db*.gl_journals_detail d JOIN "
      "*db*.gl_journals_master m ON m.Id = d.Id_Journal WHERE m.Status = 70 AND m.Month = '05') AS posted, "
      "(SELECT IFNULL(SUM(Debits05), 0) FROM *db*.gl_balances WHERE Type = 'CO' AND Year = '2024') AS balanced) b "
      "WHERE posted <> balanced");
  // Report requests of the global queue: ended, delivered, and never taken
  // while an earlier take of them had not ended. A request whose run was lost
  // with its server's node is taken again once it waits again.
  long long reports_ended = node.Number("SELECT COUNT(*) FROM " + work.Global() + ".reports WHERE Status IN (70, 9)");
  long long reports_delivered = over(
      "SELECT COUNT(*) AS n FROM *db*.process WHERE Id LIKE 'b%r%' AND Status = 70 AND Delivery_File IS NOT NULL");
  long long reports_taken_twice = node.Number(
      "SELECT COUNT(*) FROM (SELECT Event, LAG(Event) OVER (PARTITION BY Entity ORDER BY At, Seq) AS Previous FROM " +
      work.Global() + ".run_log WHERE Event LIKE 'report%') r WHERE Event = 'report' AND Previous = 'report'");
  long long reports_taken_again = node.Number(
      "SELECT COUNT(*) FROM (SELECT Entity FROM " + work.Global() + ".run_log WHERE Event = 'report' GROUP BY Entity "
      "HAVING COUNT(*) > 1) d");
  // An entity claimed while its previous claim had not ended: two servers at once.
  long long concurrent = node.Number(
      "SELECT COUNT(*) FROM (SELECT Event, LAG(Event) OVER (PARTITION BY Entity ORDER BY At, Seq) AS Previous FROM " +
      work.Global() + ".run_log) r WHERE Event = 'claim' AND Previous = 'claim'");
  // An entity whose run another server ended: a start that reset a live
  // server's run (its end written through another node than its claim).
  long long ended_by_another = node.Number(
      "SELECT COUNT(*) FROM (SELECT Event, Node, LAG(Event) OVER w AS Previous, LAG(Node) OVER w AS Claimed_On FROM " +
      work.Global() + ".run_log WHERE Event IN ('claim', 'end') WINDOW w AS (PARTITION BY Entity ORDER BY At, Seq)) r "
      "WHERE Event = 'end' AND Previous = 'claim' AND Node <> Claimed_On");
  // Record ids the servers made (ten characters; the test's own are shorter):
  // the claims' run ids, the exports' files, the imported journals and lines.
  std::string made = "SELECT Run AS Id FROM " + work.Global() + ".run_log WHERE Event = 'claim'";
  for (int e = 1; e <= work.Entities(); ++e) {
    const std::string db = work.CompanyDb(e);
    made += " UNION ALL SELECT Id FROM " + db + ".attachments UNION ALL SELECT Id FROM " + db +
            ".gl_journals_master UNION ALL SELECT Id FROM " + db + ".gl_journals_detail";
  }
  long long ids_made = node.Number("SELECT COUNT(*) FROM (" + made + ") u WHERE CHAR_LENGTH(Id) = 10");
  long long ids_twice = node.Number("SELECT COUNT(*) FROM (SELECT Id FROM (" + made +
                                    ") u WHERE CHAR_LENGTH(Id) = 10 GROUP BY Id HAVING COUNT(*) > 1) d");
  // A record id refused as a duplicate key (not the servers' shared row of process_server).
  const std::regex duplicate_id("Duplicate entry '[0-9a-z]{10}'");
  const auto refused_duplicates = static_cast<size_t>(
      std::distance(std::sregex_iterator(logs.begin(), logs.end(), duplicate_id), std::sregex_iterator()));
  std::string runs_by_node =
      node.Scalar("SELECT GROUP_CONCAT(CONCAT(Node, ':', n) ORDER BY Node) FROM (SELECT Node, COUNT(*) AS n FROM " +
                  work.Global() + ".run_log WHERE Event = 'claim' GROUP BY Node) c");
  long long duplicates = duplicate_files + duplicate_numbers + unbalanced + balance_mismatch + reports_taken_twice;
  std::printf("[%s] rows queued %lld, rows ended %lld (70: %lld); journals queued %lld, posted %lld; journals "
              "imported %lld by %lld layouts; report requests queued %lld, ended %lld, delivered %lld, taken again %lld; "
              "duplicates %lld "
              "(files %lld, numbers %lld, unbalanced %lld, balances %lld, reports taken twice at once %lld); entities run "
              "concurrently by two servers %lld, ended by another server %lld; record ids %lld, made twice %lld, "
              "\"Duplicate entry\" in the logs %zu; runs by node %s\n",
              phase.c_str(), work.queued_rows, rows_ended, rows_ok, work.queued_journals, posted, imported, imports_ok,
              work.queued_reports, reports_ended, reports_delivered, reports_taken_again, duplicates, duplicate_files, duplicate_numbers,
              unbalanced, balance_mismatch, reports_taken_twice, concurrent, ended_by_another, ids_made, ids_twice,
              refused_duplicates, runs_by_node.c_str());
  std::fflush(stdout);
  EXPECT_EQ(rows_ended, work.queued_rows);
  EXPECT_EQ(posted, work.queued_journals);
  EXPECT_EQ(imported, 2 * imports_ok);
  EXPECT_EQ(missing_files, 0);
  EXPECT_EQ(reports_ended, work.queued_reports);
  EXPECT_EQ(reports_delivered, work.queued_reports);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(concurrent, 0);
  EXPECT_EQ(ended_by_another, 0);
  EXPECT_EQ(ids_twice, 0);
  EXPECT_EQ(refused_duplicates, 0u);
}

TEST(Galera, ThreeServersTakeNoWorkTwiceAndLoseNothingWithANodeLost) {
  const auto started = Clock::now();
  auto at = [&] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  };
  fs::path root = fs::current_path() / "galera-run";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path scripts_log = root / "galera-scripts.log";
  GaleraCluster cluster(root / "cluster", scripts_log);
  // A failed run keeps the nodes' logs beside the servers' (the cluster's
  // folder is removed with it).
  struct KeepLogsOnFailure {
    GaleraCluster& cluster;
    fs::path to;
    ~KeepLogsOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      cluster.KeepLogs(to);
      std::printf("the run's logs: %s (nodes), %s/server1..3/BrulonBackEnd.log, %s\n", to.c_str(),
                  to.parent_path().c_str(), (to.parent_path() / "galera-scripts.log").c_str());
    }
  } keep_logs{cluster, root / "node-logs"};
  int code = cluster.Start("1");
  if (code == 3) GTEST_SKIP() << "Galera cannot start here (galera-4 or rsync missing): " << ReadWholeFile(scripts_log);
  ASSERT_EQ(code, 0) << ReadWholeFile(scripts_log);

  // The schema and the seed go to the first node before the others join:
  // their full state transfer copies it, far faster than replicating some
  // 6,000 CREATE TABLE statements one by one.
  GaleraWork work("brulon_galera", kEntities, kServerNumber);
  {
    ASSERT_NO_THROW(work.LoadSchemas(cluster.Socket(1), false, root));
    SqlNode n1(cluster.Socket(1));
    n1.Exec("SET SESSION wsrep_on=OFF");
    work.Seed(n1);
    work.QueueBatch(n1, 1);
  }
  ASSERT_EQ(cluster.Start("2 3"), 0) << ReadWholeFile(scripts_log);
  const auto cluster_ready = Clock::now();

  TApiStandin standin;
  standin.SetMasterPin(kMasterPin);
  GaleraWork::ScriptReports(standin);
  standin.Start();
  std::vector<std::unique_ptr<BackendServer>> servers;
  for (int s = 1; s <= 3; ++s)
    servers.push_back(std::make_unique<BackendServer>(BRULON_BACKEND_PROGRAM, root / ("server" + std::to_string(s)),
                                                      kServerNumber, standin.Host(), kMasterPin, cluster.Socket(s),
                                                      work.Global()));
  // Started together, as their units start them after a reboot: the three
  // in the first tenth of one second.
  {
    using namespace std::chrono;
    const auto now = system_clock::now();
    std::this_thread::sleep_until(floor<seconds>(now) + seconds(1));
    for (auto& server : servers) server->Start();
  }
  auto logs = [&] {
    std::string text;
    for (size_t s = 0; s < servers.size(); ++s) text += "--- server " + std::to_string(s + 1) + "\n" + servers[s]->Log();
    return text;
  };
  SqlNode n1(cluster.Socket(1)), n3(cluster.Socket(3));
  // Every dealer has started (and reset the runs of its number) before the
  // entities become active.
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& server : servers)
      if (server->Log().find("Service Execute") == std::string::npos) return false;
    return !n1.Scalar("SELECT Last_Status FROM " + work.Global() + ".process_server").empty();
  }, 60s)) << logs();
  std::this_thread::sleep_for(3s);
  work.Activate(n1);

  ASSERT_TRUE(WaitUntil([&] { return work.Pending(n1) == 0; }, 240s)) << "still pending: " << work.PendingDetail(n1) << "\n"
                                                                       << logs();
  const auto first_run = Clock::now();
  CheckTables(n1, work, "three nodes", logs());
  const std::string global = work.Global();

  // The same with server 2 restarted (an upgrade) while servers 1 and 3 run
  // entities: its start must leave their runs alone.
  work.QueueBatch(n1, 2);
  auto running_on = [&](const std::string& node) {
    return n1.Number("SELECT COUNT(*) FROM " + global + ".entities e WHERE e.ProcessServer_LastStatus = 10 AND "
                     "(SELECT Node FROM " + global + ".run_log r WHERE r.Entity = e.Id AND r.Event = 'claim' "
                     "ORDER BY At DESC LIMIT 1) = '" + node + "'");
  };
  EXPECT_TRUE(WaitUntil([&] { return running_on("n1") > 0 && running_on("n3") > 0; }, 60s))
      << "servers 1 and 3 never ran entities at once";
  EXPECT_TRUE(servers[1]->Stop()) << "server 2 did not stop";
  EXPECT_TRUE(WaitUntil([&] { return running_on("n1") > 0 || running_on("n3") > 0; }, 60s));
  // Besides their own runs, whose end may come before server 2's start, an
  // idle entity is claimed for server 1's live instance, as its dealer claims
  // one, and held until server 2 has started and claims entities of its own.
  const std::string instance_1 = n1.Scalar("SELECT Id FROM " + global + ".server_instances WHERE Taken_Over = 0 AND "
                                           "Process_Id = " + std::to_string(servers[0]->Pid()));
  auto held_for_1 = [&](const std::string& entity) {
    return n1.Number("SELECT COUNT(*) FROM " + global + ".entities WHERE Id = '" + entity + "' AND "
                     "ProcessServer_LastStatus = 10 AND ProcessServer_LastId = 'testhold1' AND "
                     "ProcessServer_Instance = '" + instance_1 + "'") == 1;
  };
  std::string hold;
  for (int attempt = 0; attempt < 5 && (hold.empty() || !held_for_1(hold)); ++attempt) {
    // An entity a server claims meanwhile is not taken: the next idle one.
    hold = n1.Scalar("SELECT Id FROM " + global + ".entities WHERE ProcessServer_LastStatus = 0 ORDER BY Id LIMIT 1");
    n1.Exec("UPDATE " + global + ".entities SET ProcessServer_LastStatus = 10, ProcessServer_LastId = 'testhold1', "
            "ProcessServer_Instance = '" + instance_1 + "' WHERE Id = '" + hold + "' AND ProcessServer_LastStatus = 0");
  }
  ASSERT_TRUE(!instance_1.empty() && held_for_1(hold)) << "no idle entity could be held for server 1's instance";
  const std::string restart_time = n1.Scalar("SELECT SYSDATE(6)");
  servers[1]->Start();
  std::printf("at %llds server 2 restarted while servers 1 and 3 ran %lld and %lld entities\n", at(),
              running_on("n1"), running_on("n3"));
  EXPECT_TRUE(WaitUntil([&] {
    return n1.Number("SELECT COUNT(*) FROM " + global + ".run_log WHERE Event = 'claim' AND Node = 'n2' AND At > '" +
                     restart_time + "'") > 0;
  }, 60s)) << "server 2 claimed no entity after its restart\n" << servers[1]->Log();
  EXPECT_TRUE(held_for_1(hold)) << "server 2's start took the run server 1 held of " << hold;
  n1.Exec("UPDATE " + global + ".entities SET ProcessServer_LastStatus = 0, ProcessServer_LastId = '', "
          "ProcessServer_Instance = '' WHERE Id = '" + hold + "' AND ProcessServer_LastId = 'testhold1'");
  ASSERT_TRUE(WaitUntil([&] { return work.Pending(n1) == 0; }, 240s)) << "still pending: " << work.PendingDetail(n1) << "\n"
                                                                       << logs();
  const auto restart_run = Clock::now();
  CheckTables(n1, work, "server 2 restarted", logs());

  // The same with node 2 lost in the middle of a run.
  work.QueueBatch(n1, 3);
  bool in_flight = WaitUntil([&] {
    // Past its process rows a run only pauses; the loss should meet a process.
    return n1.Number("SELECT COUNT(*) FROM " + global + ".entities e WHERE e.ProcessServer_LastStatus = 10 AND "
                     "e.ProcessServer_LastStatus_Description LIKE 'T%' AND (SELECT Node FROM " + global +
                     ".run_log r WHERE r.Entity = e.Id AND r.Event = 'claim' ORDER BY At DESC LIMIT 1) = 'n2'") > 0;
  }, 60s);
  EXPECT_TRUE(in_flight) << "server 2 never ran an entity";
  size_t errors_before = Occurrences(servers[1]->Log(), "| Error: ");
  // What server 2 holds when its node goes: entities whose last event is its claim.
  const std::string kill_time = n1.Scalar("SELECT SYSDATE(6)");
  const std::string held = n1.Scalar(
      "SELECT IFNULL(GROUP_CONCAT(QUOTE(Id)), '') FROM " + global + ".entities e WHERE (SELECT CONCAT(Event, Node) "
      "FROM " + global + ".run_log r WHERE r.Entity = e.Id ORDER BY At DESC, Seq DESC LIMIT 1) = 'claimn2'");
  cluster.KillNode(2);
  std::printf("at %llds node 2 killed\n", at());
  std::this_thread::sleep_for(8s);
  size_t errors_away = Occurrences(servers[1]->Log(), "| Error: ");
  ASSERT_EQ(cluster.Start("2"), 0) << ReadWholeFile(scripts_log);
  size_t runs_when_back = Occurrences(servers[1]->Log(), "run ended");
  std::printf("at %llds node 2 back\n", at());
  ASSERT_TRUE(WaitUntil([&] { return work.Pending(n3) == 0; }, 240s)) << "still pending: " << work.PendingDetail(n3) << "\n"
                                                                       << logs();
  std::printf("at %llds nothing pending\n", at());
  // The entities server 2 held when its node went are released by it.
  std::printf("entities server 2 held when its node was lost: %s\n", held.c_str());
  ASSERT_TRUE(WaitUntil([&] {
    return held.empty() ||
           n3.Number("SELECT COUNT(DISTINCT Entity) FROM " + global + ".run_log WHERE Event = 'end' AND At > '" +
                     kill_time + "' AND Entity IN (" + held + ")") == static_cast<long long>(Occurrences(held, ",") + 1);
  }, 120s)) << logs();
  EXPECT_TRUE(WaitUntil([&] { return Occurrences(servers[1]->Log(), "run ended") > runs_when_back; }, 60s))
      << "server 2 did not resume\n" << servers[1]->Log();
  std::printf("at %llds every entity released, server 2 running again\n", at());
  CheckTables(n3, work, "node 2 killed and back", logs());
  EXPECT_GT(errors_away, errors_before) << "server 2 logged nothing while its node was away";
  SqlNode n2(cluster.Socket(2));
  EXPECT_EQ(n2.Number("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                      "'wsrep_cluster_size'"), 3);
  EXPECT_EQ(n2.Scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                      "'wsrep_local_state_comment'"), "Synced");

  for (size_t s = 0; s < servers.size(); ++s) EXPECT_TRUE(servers[s]->Stop()) << "server " << s + 1 << " did not stop";
  auto seconds = [](auto from, auto to) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
  };
  std::printf("times: cluster and databases %llds, first run %llds, with server 2 restarted %llds, with node 2 lost "
              "%llds, total %llds\n",
              seconds(started, cluster_ready), seconds(cluster_ready, first_run), seconds(first_run, restart_run),
              seconds(restart_run, Clock::now()), seconds(started, Clock::now()));
}

}  // namespace
}  // namespace brulon::test
