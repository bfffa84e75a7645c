#pragma once
// What the Galera test and benchmark share: root connections to a node, the
// loopback cluster of scripts/galera-start.sh in a folder of their own
// (removed with the object, also after a failure), brulon-backend programs
// (killed with the object), and the work they queue: entities with their
// company databases, and batches of journals to post, GL CSV exports, GL
// journal layout imports and utility commands in each, report requests in
// the global queue.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct st_mysql;

namespace brulon {
class TApiStandin;
}

namespace brulon::test {

std::string ReadWholeFile(const std::filesystem::path& file);
// Polls `done` every half second until it answers true or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout);
// How often `part` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& part);

// One root connection to a server over its socket.
class SqlNode {
 public:
  explicit SqlNode(const std::filesystem::path& socket);
  ~SqlNode();
  SqlNode(const SqlNode&) = delete;
  SqlNode& operator=(const SqlNode&) = delete;
  // Runs statements separated by ";"; throws with the server's message.
  void Exec(const std::string& sql);
  // The first column of the first row ("" for none or NULL).
  std::string Scalar(const std::string& sql);
  long long Number(const std::string& sql);

 private:
  st_mysql* handle_ = nullptr;
};

class GaleraCluster {
 public:
  // `dir` holds the nodes; the scripts' output goes to `log`.
  GaleraCluster(std::filesystem::path dir, std::filesystem::path log);
  ~GaleraCluster();
  // The exit code of scripts/galera-start.sh for the nodes ("1", "2 3");
  // 3 when Galera cannot run here.
  int Start(const std::string& nodes);
  void KillNode(int node);
  std::filesystem::path Socket(int node) const;
  // Copies each node's error log, settings and the ports into `to` (the
  // nodes' folder goes with the object): what a failed run leaves to read.
  void KeepLogs(const std::filesystem::path& to) const;

 private:
  int Script(const std::string& name, const std::string& args);
  std::filesystem::path dir_, log_;
};

// One brulon-backend program with its "server.ini" and "db.ini" in `dir`.
class BackendServer {
 public:
  BackendServer(std::string program, std::filesystem::path dir, int number, const std::string& api_host,
                const std::string& master_pin, const std::filesystem::path& socket,
                const std::string& global_database);
  ~BackendServer();
  void Start();
  // SIGTERM (it waits for its workers); false when it did not end in time.
  bool Stop();
  // The program's process id while it runs (its instance's Process_Id).
  pid_t Pid() const { return pid_; }
  std::string Log() const;
  // The service's pauses as a share of their length (--pause-scale), set
  // before Start: a tenth makes cycles and worker starts come quickly.
  double pause_scale = 0.1;

 private:
  std::string program_;
  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

// The databases of the test work, named after `prefix`: the global
// database prefix + "_global" and company databases prefix + "_c01" ...
class GaleraWork {
 public:
  GaleraWork(std::string prefix, int entities, int server_number);
  const std::string& Global() const { return global_; }
  std::string CompanyDb(int entity) const;
  std::string EntityId(int entity) const;
  int Entities() const { return entities_; }

  // Creates the databases from the generated DDL in parallel sessions of
  // the server at `socket`; `replicated` false loads them on that node only
  // (a Galera node before the others join: their state transfer copies it).
  // Throws with the loader's output on failure.
  void LoadSchemas(const std::filesystem::path& socket, bool replicated, const std::filesystem::path& work_dir) const;
  // Entities (inactive), their company parameters, accounts and a batch of
  // May 2024, and the run log: a row per claim and per end of an entity run,
  // with the node ("" on a plain server) and the time it was written.
  void Seed(SqlNode& node) const;
  // One batch of work in every company database, and report requests of
  // each entity in the global queue.
  void QueueBatch(SqlNode& node, int batch);
  // The API stand-in's answers for the report requests: a one-cell report.
  static void ScriptReports(TApiStandin& standin);
  void Activate(SqlNode& node) const;
  // Queue rows, journals and report requests not ended yet.
  long long Pending(SqlNode& node) const;
  // What is pending, by kind, for a failure message.
  std::string PendingDetail(SqlNode& node) const;
  // A UNION ALL of `per_company` ("*db*" for the database, a column n) summed.
  std::string OverCompanies(const std::string& per_company) const;
  void DropAll(SqlNode& node) const;

  long long queued_rows = 0;      // GLExport1, Layout_GLJ and Utils rows
  long long queued_journals = 0;  // journals to post
  long long queued_reports = 0;   // report requests of the global queue

  static constexpr int kJournalsPerBatch = 3;
  static constexpr int kExportsPerBatch = 1;
  static constexpr int kImportsPerBatch = 1;   // two journals each
  static constexpr int kCommandsPerBatch = 1;  // utility command "Test-Runing"
  static constexpr int kReportsPerBatch = 1;

 private:
  std::string prefix_, global_;
  int entities_;
  int server_number_;
};

}  // namespace brulon::test
