// Several servers on a Galera cluster: three nodes on loopback (the project's
// scripts), a global database with 30 entities and their company databases,
// queued work in each, and three brulon-backend programs with the same server
// number, one per node. After the run, and again after node 2 was killed in
// the middle of a run and started again, SQL over the tables shows every queue
// row ended once and no entity run by two servers at a time.
//
// Skips (does not fail) only where the cluster cannot start for want of its
// packages (galera-4, rsync); the cluster, its ports and the servers go also
// when the test fails.

#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_standin/api_standin.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kEntities = 30;
constexpr int kJournalsPerBatch = 3;    // journals to post, per company and batch
constexpr int kExportsPerBatch = 1;     // GL CSV exports ("GLExport1")
constexpr int kImportsPerBatch = 1;     // GL journal layouts ("Layout_GLJ"), two journals each
constexpr int kServerNumber = 5;        // the same for the three servers
constexpr const char* kMasterPin = "PIN-GALERA-0123456789abcd";
constexpr const char* kGlobal = "brulon_galera_global";

std::string CompanyDb(int entity) {
  char name[40];
  std::snprintf(name, sizeof name, "brulon_galera_c%02d", entity);
  return name;
}
std::string EntityId(int entity) {
  char name[16];
  std::snprintf(name, sizeof name, "gal%07d", entity);
  return name;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One root connection to a node over its socket.
class Node {
 public:
  explicit Node(const fs::path& socket) {
    handle_ = mysql_init(nullptr);
    unsigned int timeout = 10;
    mysql_optionsv(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(handle_, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), CLIENT_MULTI_STATEMENTS))
      throw std::runtime_error("cannot connect to " + socket.string() + ": " + mysql_error(handle_));
  }
  ~Node() { mysql_close(handle_); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Runs statements separated by ";"; throws with the server's message.
  void Exec(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string(mysql_error(handle_)) + " in: " + sql.substr(0, 300));
    do {
      if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
    } while (mysql_next_result(handle_) == 0);
    if (mysql_errno(handle_) != 0) throw std::runtime_error(std::string(mysql_error(handle_)) + " in: " + sql.substr(0, 300));
  }
  // The first column of the first row ("" for none or NULL).
  std::string Scalar(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string(mysql_error(handle_)) + " in: " + sql.substr(0, 300));
    MYSQL_RES* result = mysql_store_result(handle_);
    std::string value;
    if (result) {
      if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) value = row[0];
      mysql_free_result(result);
    }
    return value;
  }
  long long Number(const std::string& sql) { return std::atoll(Scalar(sql).c_str()); }

 private:
  MYSQL* handle_ = nullptr;
};

// The cluster of scripts/galera-start.sh in a folder of this test; stopped
// and removed with the object, also when the test fails.
class Cluster {
 public:
  explicit Cluster(fs::path dir) : dir_(std::move(dir)) {
    Script("galera-stop.sh", "--clean");  // what an earlier, killed run left
  }
  ~Cluster() { Script("galera-stop.sh", "--clean"); }

  // The exit code of scripts/galera-start.sh for the nodes.
  int Start(const std::string& nodes) { return Script("galera-start.sh", nodes); }
  void KillNode(int node) {
    std::string pid = ReadFile(dir_ / ("n" + std::to_string(node)) / "mysqld.pid");
    if (!pid.empty()) kill(std::atoi(pid.c_str()), SIGKILL);
  }
  fs::path Socket(int node) const { return dir_ / ("n" + std::to_string(node)) / "mysqld.sock"; }

 private:
  int Script(const std::string& name, const std::string& args) {
    std::string command = "BRULON_GALERA_DIR='" + dir_.string() + "' '" + std::string(BRULON_SOURCE_DIR) +
                          "/scripts/" + name + "' " + args + " >>'" + (dir_.parent_path() / "galera-scripts.log").string() +
                          "' 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
};

// One brulon-backend program; killed with the object when still running.
class Server {
 public:
  Server(fs::path dir, int index) : dir_(std::move(dir)), index_(index) {}
  ~Server() { Stop(SIGKILL); }
  void Start() {
    std::vector<std::string> args = {BRULON_BACKEND_PROGRAM, "--config-dir", dir_.string(), "--log-dir",
                                     dir_.string(),          "--pause-scale", "0.1"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // Stops it (SIGTERM waits for its workers); false when it did not end in time.
  bool Stop(int signal_number = SIGTERM) {
    if (pid_ <= 0) return true;
    kill(pid_, signal_number);
    int status = 0;
    for (auto until = Clock::now() + 60s; Clock::now() < until;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return false;
  }
  std::string Log() const { return ReadFile(dir_ / "BrulonBackEnd.log"); }
  int Index() const { return index_; }

 private:
  fs::path dir_;
  int index_;
  pid_t pid_ = 0;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
  for (auto until = Clock::now() + timeout; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(500ms);
  }
  return done();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class GaleraTest : public ::testing::Test {
 protected:
  // The rows of one batch of work in every company database: journals of May
  // 2024 to post, exports of that month and journal layouts of June.
  void QueueBatch(Node& node, int batch) {
    std::string zip = Hex(ReadFile(fs::path(BRULON_SOURCE_DIR) / "db/demo/gl_journals_layout.zip"));
    for (int e = 1; e <= kEntities; ++e) {
      std::string db = CompanyDb(e), sql;
      for (int j = 1; j <= kJournalsPerBatch; ++j) {
        std::string id = "b" + std::to_string(batch) + "j" + std::to_string(j);
        int number = batch * 100 + j;
        sql += "INSERT INTO " + db + ".gl_journals_master (Id, Company, Number, Status, Id_Batch, Ledger, Date, Month, Year) "
               "VALUES ('" + id + "', 'co1', " + std::to_string(number) + ", 10, 'b05', '', '2024-05-10', '05', '2024');";
        sql += "INSERT INTO " + db + ".gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Status) "
               "VALUES ('" + id + "-1', '" + id + "', 'co1', 1, '1000', 100 * " + std::to_string(j) + ", 0, 10), "
               "('" + id + "-2', '" + id + "', 'co1', 2, '4000', 0, 100 * " + std::to_string(j) + ", 10);";
      }
      for (int x = 1; x <= kExportsPerBatch; ++x)
        sql += "INSERT INTO " + db + ".process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, "
               "Request_DateTime) VALUES ('b" + std::to_string(batch) + "x" + std::to_string(x) +
               "', 'co1', 'GLExport1', 10, '2024', '5', NOW());";
      for (int i = 1; i <= kImportsPerBatch; ++i) {
        std::string id = "b" + std::to_string(batch) + "i" + std::to_string(i);
        sql += "INSERT INTO " + db + ".process (Id, Company, Process_Type, Status, Request_DateTime, Parameters_0) "
               "VALUES ('" + id + "', 'co1', 'Layout_GLJ', 10, NOW(), '');";
        sql += "INSERT INTO " + db + ".attachments (Id, Company, Link_Id, File_Name, File, File_Size, File_DateTime, "
               "File_Type) VALUES ('" + id + "a', 'co1', '" + id + "', 'polizas_junio.zip', UNHEX('" + zip + "'), " +
               std::to_string(zip.size() / 2) + ", NOW(), 'std');";
      }
      node.Exec(sql);
    }
    queued_journals_ += kEntities * kJournalsPerBatch;
    queued_rows_ += kEntities * (kExportsPerBatch + kImportsPerBatch);
  }

  // A UNION ALL of one query per company database.
  static std::string OverCompanies(const std::string& per_company) {
    std::string sql;
    for (int e = 1; e <= kEntities; ++e) {
      std::string one = per_company;
      for (size_t at = one.find("*db*"); at != std::string::npos; at = one.find("*db*")) one.replace(at, 4, CompanyDb(e));
      sql += (sql.empty() ? "" : " UNION ALL ") + one;
    }
    return "SELECT IFNULL(SUM(n), 0) FROM (" + sql + ") t";
  }

  long long Pending(Node& node) {
    return node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type IN ('GLExport1', 'Layout_GLJ') AND Status = 10 "
        "UNION ALL SELECT COUNT(*) FROM *db*.gl_journals_master WHERE Status IN (10, 11)"));
  }

  // The checks by SQL over the tables; prints the counts.
  void CheckTables(Node& node, const std::string& phase) {
    SCOPED_TRACE(phase);
    long long rows_ended = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type IN ('GLExport1', 'Layout_GLJ') AND Status IN (70, 9)"));
    long long rows_ok = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type IN ('GLExport1', 'Layout_GLJ') AND Status = 70"));
    long long seeded_posted = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.gl_journals_master WHERE Id LIKE 'b%j%' AND Status = 70"));
    long long imported = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.gl_journals_master WHERE Year = '2024' AND Month = '6'"));
    long long imports_ok = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type = 'Layout_GLJ' AND Status = 70"));
    // Duplicates: a second file of one export, a journal number given twice,
    // a journal that does not balance, balances that count a line twice.
    long long duplicate_files = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM (SELECT Link_Id FROM *db*.attachments WHERE Link_Id LIKE 'b%x%' "
        "GROUP BY Link_Id HAVING COUNT(*) > 1) d"));
    long long missing_files = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM *db*.process p WHERE p.Process_Type = 'GLExport1' AND p.Status = 70 AND NOT EXISTS "
        "(SELECT 1 FROM *db*.attachments a WHERE a.Link_Id = p.Id)"));
    long long duplicate_numbers = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM (SELECT Number FROM *db*.gl_journals_master GROUP BY Company, Year, Month, Number "
        "HAVING COUNT(*) > 1) d"));
    long long unbalanced = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM (SELECT Id_Journal FROM *db*.gl_journals_detail GROUP BY Id_Journal "
        "HAVING SUM(Debit) <> SUM(Credit)) d"));
    long long balance_mismatch = node.Number(OverCompanies(
        "SELECT COUNT(*) AS n FROM (SELECT (SELECT IFNULL(SUM(d.Debit), 0) FROM *db*.gl_journals_detail d JOIN "
        "*db*.gl_journals_master m ON m.Id = d.Id_Journal WHERE m.Status = 70 AND m.Month = '05') AS posted, "
        "(SELECT IFNULL(SUM(Debits05), 0) FROM *db*.gl_balances WHERE Type = 'CO' AND Year = '2024') AS balanced) b "
        "WHERE posted <> balanced"));
    // An entity claimed while its previous claim had not ended: two servers at once.
    long long concurrent = node.Number(
        "SELECT COUNT(*) FROM (SELECT Event, LAG(Event) OVER (PARTITION BY Entity ORDER BY At, Seq) AS Previous "
        "FROM " + std::string(kGlobal) + ".run_log) r WHERE Event = 'claim' AND Previous = 'claim'");
    std::string runs_by_node = node.Scalar("SELECT GROUP_CONCAT(CONCAT(Node, ':', n) ORDER BY Node) FROM (SELECT Node, "
                                           "COUNT(*) AS n FROM " + std::string(kGlobal) +
                                           ".run_log WHERE Event = 'claim' GROUP BY Node) c");
    long long duplicates = duplicate_files + duplicate_numbers + unbalanced + balance_mismatch;
    std::printf("[%s] rows queued %lld, rows ended %lld (70: %lld); journals queued %lld, posted %lld; journals "
                "imported %lld by %lld layouts; duplicates %lld (files %lld, numbers %lld, unbalanced %lld, balances "
                "%lld); entities run concurrently by two servers %lld; runs by node %s\n",
                phase.c_str(), queued_rows_, rows_ended, rows_ok, queued_journals_, seeded_posted, imported, imports_ok,
                duplicates, duplicate_files, duplicate_numbers, unbalanced, balance_mismatch, concurrent,
                runs_by_node.c_str());
    std::fflush(stdout);
    EXPECT_EQ(rows_ended, queued_rows_);
    EXPECT_EQ(seeded_posted, queued_journals_);
    EXPECT_EQ(imported, 2 * imports_ok);
    EXPECT_EQ(missing_files, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(concurrent, 0);
  }

  long long queued_rows_ = 0;
  long long queued_journals_ = 0;
};

TEST_F(GaleraTest, ThreeServersTakeNoWorkTwiceAndLoseNothingWithANodeLost) {
  const auto started = Clock::now();
  fs::path root = fs::current_path() / "galera-run";
  fs::remove_all(root);
  fs::create_directories(root);
  Cluster cluster(root / "cluster");
  int code = cluster.Start("1");
  if (code == 3) GTEST_SKIP() << "Galera cannot start here (galera-4 or rsync missing): "
                              << ReadFile(root / "galera-scripts.log");
  ASSERT_EQ(code, 0) << ReadFile(root / "galera-scripts.log");

  // The schema and the seed go to the first node before the others join:
  // their full state transfer copies it, far faster than replicating some
  // 5,000 CREATE TABLE statements one by one.
  {
    std::string load;
    load += "set -e; sock='" + cluster.Socket(1).string() + "'; ddl='" + BRULON_SCHEMA_DDL_DIR + "';";
    load += "sql() { mariadb --no-defaults -S \"$sock\" -uroot \"$@\"; };";
    load += "one() { sql -e \"SET SESSION wsrep_on=OFF; CREATE DATABASE $1\"; "
            "(echo 'SET SESSION wsrep_on=OFF;'; cat \"$ddl/$2.sql\") | sql \"$1\"; };";
    load += "one " + std::string(kGlobal) + " global & ";
    for (int e = 1; e <= kEntities; ++e) {
      load += "one " + CompanyDb(e) + " company & ";
      if (e % 6 == 0) load += "wait; ";
    }
    load += "wait";
    fs::path script = root / "load.sh";
    std::ofstream(script) << load << "\n";
    ASSERT_EQ(std::system(("bash '" + script.string() + "' >'" + (root / "load.log").string() + "' 2>&1").c_str()), 0)
        << ReadFile(root / "load.log");
  }
  {
    Node n1(cluster.Socket(1));
    n1.Exec("SET SESSION wsrep_on=OFF");
    std::string global = kGlobal;
    for (int e = 1; e <= kEntities; ++e) {
      std::string db = CompanyDb(e);
      // Inactive until the three servers run: a server that starts resets the
      // runs of its number, also those another server of the number holds.
      n1.Exec("INSERT INTO " + global + ".entities (Id, Entity, Database_Connection, ProcessServer_Number, "
              "ProcessServer_InActive) VALUES ('" + EntityId(e) + "', 'Entity " + std::to_string(e) + "', '" + db +
              "', " + std::to_string(kServerNumber) + ", 1)");
      n1.Exec("INSERT INTO " + db + ".database_config (Id, Config_File) VALUES ('" + EntityId(e) +
              "', '[Process]\\r\\nBrulonBackEnd=on\\r\\n');"
              "INSERT INTO " + db + ".legal_entities (Id, Company, GL_Ledger_Id, Tax_Id) VALUES ('co1', 'co1', '', "
              "'XAXX010101000');"
              "INSERT INTO " + db + ".gl_accounts (Id, Account, Company, Balance, Creditor, Auxiliaries_Manage) VALUES "
              "('1000', '1000', 'co1', 1, 0, 0), ('4000', '4000', 'co1', 0, 1, 0);"
              "INSERT INTO " + db + ".gl_batches (Id, Company, Batch, Month, Year) VALUES ('b05', 'co1', 5, '05', '2024');"
              "INSERT INTO " + db + ".currencies (Id, Company, Local_Currency) VALUES ('mxn', 'co1', 1);"
              "INSERT INTO " + db + ".next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 0)");
    }
    // Every claim (idle to 10) and every end (10 to idle) of an entity, with
    // the node it was written on and the time it was written.
    n1.Exec("CREATE TABLE " + global + ".run_log (Seq INT AUTO_INCREMENT PRIMARY KEY, Entity VARCHAR(10), "
            "Event VARCHAR(10), Node VARCHAR(10), At DATETIME(6));"
            "CREATE TRIGGER " + global + ".run_history AFTER UPDATE ON " + global + ".entities FOR EACH ROW "
            "INSERT INTO " + global + ".run_log (Entity, Event, Node, At) SELECT NEW.Id, "
            "IF(NEW.ProcessServer_LastStatus = 10, 'claim', 'end'), @@wsrep_node_name, SYSDATE(6) FROM DUAL "
            "WHERE (NEW.ProcessServer_LastStatus = 10) <> (IFNULL(OLD.ProcessServer_LastStatus, 0) = 10)");
    QueueBatch(n1, 1);
  }
  ASSERT_EQ(cluster.Start("2 3"), 0) << ReadFile(root / "galera-scripts.log");
  const auto cluster_ready = Clock::now();

  TApiStandin standin;
  standin.SetMasterPin(kMasterPin);
  standin.Start();
  std::vector<std::unique_ptr<Server>> servers;
  for (int s = 1; s <= 3; ++s) {
    fs::path dir = root / ("server" + std::to_string(s));
    fs::create_directories(dir / "temp");
    std::ofstream(dir / "server.ini") << "[BrulonBackEnd]\nNumber=" << kServerNumber
                                      << "\nAPIRestServer_uriFull=" << standin.Host()
                                      << "\nAPIRestServer_MasterPIN=" << kMasterPin
                                      << "\nAPIRestServer_ConnectTimeoutMs=500\nAPIRestServer_TimeoutMs=2000\n"
                                      << "\n[Path]\nTempDir=" << (dir / "temp").string() << "/\n";
    std::ofstream(dir / "db.ini") << "[DatabaseConnection]\nProvider=MYSQL\nUser=root\nSocket="
                                  << cluster.Socket(s).string() << "\n\n[GlobalDatabase]\nDatabase=" << kGlobal << "\n";
    servers.push_back(std::make_unique<Server>(dir, s));
    servers.back()->Start();
  }
  auto logs = [&] {
    std::string text;
    for (auto& server : servers) text += "--- server " + std::to_string(server->Index()) + "\n" + server->Log();
    return text;
  };
  // Each dealer has started (and reset the runs of its number) once it has
  // stamped its first cycle.
  Node n1(cluster.Socket(1)), n3(cluster.Socket(3));
  ASSERT_TRUE(WaitFor([&] {
    for (auto& server : servers)
      if (server->Log().find("Service Execute") == std::string::npos) return false;
    return !n1.Scalar("SELECT Last_Status FROM " + std::string(kGlobal) + ".process_server").empty();
  }, 60s)) << logs();
  std::this_thread::sleep_for(3s);
  n1.Exec("UPDATE " + std::string(kGlobal) + ".entities SET ProcessServer_InActive = 0");

  ASSERT_TRUE(WaitFor([&] { return Pending(n1) == 0; }, 240s)) << "still pending: " << Pending(n1) << "\n" << logs();
  const auto first_run = Clock::now();
  CheckTables(n1, "three nodes");

  // The same with node 2 lost in the middle of a run.
  QueueBatch(n1, 2);
  std::string global = kGlobal;
  bool in_flight = WaitFor([&] {
    // Past its process rows a run only pauses; the loss should meet a process.
    return n1.Number("SELECT COUNT(*) FROM " + global + ".entities e WHERE e.ProcessServer_LastStatus = 10 AND "
                     "e.ProcessServer_LastStatus_Description LIKE 'T%' AND "
                     "(SELECT Node FROM " + global + ".run_log r WHERE r.Entity = e.Id AND r.Event = 'claim' "
                     "ORDER BY At DESC LIMIT 1) = 'n2'") > 0;
  }, 60s);
  EXPECT_TRUE(in_flight) << "server 2 never ran an entity";
  size_t server2_errors_before = Count(servers[1]->Log(), "| Error: ");
  cluster.KillNode(2);
  std::this_thread::sleep_for(8s);
  size_t server2_errors_away = Count(servers[1]->Log(), "| Error: ");
  ASSERT_EQ(cluster.Start("2"), 0) << ReadFile(root / "galera-scripts.log");
  size_t server2_runs_before = Count(servers[1]->Log(), "run ended");
  ASSERT_TRUE(WaitFor([&] { return Pending(n3) == 0; }, 240s)) << "still pending: " << Pending(n3) << "\n" << logs();
  // The entities server 2 held when its node went are released by it.
  ASSERT_TRUE(WaitFor([&] {
    return n3.Number("SELECT COUNT(*) FROM " + global + ".entities WHERE ProcessServer_LastStatus = 10") == 0;
  }, 120s)) << logs();
  EXPECT_TRUE(WaitFor([&] { return Count(servers[1]->Log(), "run ended") > server2_runs_before; }, 60s))
      << "server 2 did not resume\n" << servers[1]->Log();
  CheckTables(n3, "node 2 killed and back");
  EXPECT_GT(server2_errors_away, server2_errors_before) << "server 2 logged nothing while its node was away";
  Node n2(cluster.Socket(2));
  EXPECT_EQ(n2.Number("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                      "'wsrep_cluster_size'"), 3);
  EXPECT_EQ(n2.Scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                      "'wsrep_local_state_comment'"), "Synced");

  for (auto& server : servers) EXPECT_TRUE(server->Stop()) << "server " << server->Index() << " did not stop";
  auto seconds = [](auto from, auto to) { return std::chrono::duration_cast<std::chrono::seconds>(to - from).count(); };
  std::printf("times: cluster and databases %llds, first run %llds, with node 2 lost %llds, total %llds\n",
              static_cast<long long>(seconds(started, cluster_ready)),
              static_cast<long long>(seconds(cluster_ready, first_run)),
              static_cast<long long>(seconds(first_run, Clock::now())),
              static_cast<long long>(seconds(started, Clock::now())));
}

}  // namespace
}  // namespace brulon::test
