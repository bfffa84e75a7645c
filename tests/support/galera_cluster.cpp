/*
 * Drives end-to-end tests of the back end against a Galera cluster on the local machine. Shell
 * scripts start and clean the database nodes, server processes are forked with config files
 * written for them, and SQL sent over a node's Unix socket fills the queues they work on. A run
 * loads the schemas, seeds the entities while inactive, starts the servers, then activates the
 * entities and queues batches. Progress is read back from the same tables by counting rows still
 * waiting or in work. Setup failures in SQL or schema loading surface as exceptions, while the
 * cluster scripts report through exit codes.
 */
#include "support/galera_cluster.h"

#include <mysql.h>
#include <signal.h>
#include <xlsxwriter.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_standin/api_standin.h"
#include "base/base64.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives two lower-case digits per byte, so 0xAF becomes "af" and the result is exactly twice as
// long as the input, which QueueBatch uses for the file size. The loop variable is unsigned
// because a negative char would index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty.
std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
  return text;
}

}  // namespace

// A file that is missing or cannot be opened gives an empty string, not an error; KillNode relies
// on that.
std::string ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls every half second and returns at the first success, so a condition that can be true only
// once, such as reaping a child, is not asked again afterwards.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  for (auto until = Clock::now() + timeout; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(500ms);
  }
  // One last look after the deadline catches a condition met during the final sleep, and means
  // even a zero timeout tests it once.
  return done();
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The part must not be empty, or
// the search would never advance.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Connects as root over the node's socket, without a password. The multi-statement flag is what
// lets Exec send several statements in one string.
SqlNode::SqlNode(const fs::path& socket) {
  handle_ = mysql_init(nullptr);
  unsigned int timeout = 10;
  mysql_optionsv(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (!mysql_real_connect(handle_, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
    // The message is copied before the close because its buffer belongs to the handle. The handle
    // is closed here since the destructor does not run for an object whose constructor throws.
    std::string problem = mysql_error(handle_);
    mysql_close(handle_);
    throw std::runtime_error("cannot connect to " + socket.string() + ": " + problem);
  }
}

SqlNode::~SqlNode() { mysql_close(handle_); }

// Runs one or more statements separated by semicolons and discards their results. An error in the
// first is reported by the query call, an error in a later one only when its result is fetched.
void SqlNode::Exec(const std::string& sql) {
  auto fail = [&] { throw std::runtime_error(std::string(mysql_error(handle_)) + " in: " + sql.substr(0, 300)); };
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) fail();
  int next = 0;
  // Every result must be fetched before the connection accepts another command. The next-result
  // call returns 0 while there are more, -1 at the end and a positive number when a later
  // statement failed.
  do {
    if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
  } while ((next = mysql_next_result(handle_)) == 0);
  if (next > 0) fail();
}

// Returns the first column of the first row; no row and SQL NULL both give an empty string. Pass a
// single statement only, because further results would stay unread and block the next command.
std::string SqlNode::Scalar(const std::string& sql) {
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

// An empty or non-numeric answer counts as 0, so a NULL sum cannot be told from a real zero.
long long SqlNode::Number(const std::string& sql) { return std::atoll(Scalar(sql).c_str()); }

GaleraCluster::GaleraCluster(fs::path dir, fs::path log) : dir_(std::move(dir)), log_(std::move(log)) {
  Script("galera-stop.sh", "--clean");  // what an earlier, killed run left
}

GaleraCluster::~GaleraCluster() { Script("galera-stop.sh", "--clean"); }

int GaleraCluster::Start(const std::string& nodes) { return Script("galera-start.sh", nodes); }

// Ends the node with SIGKILL, giving it no chance to shut down in order, and does not wait for it
// to be gone.
void GaleraCluster::KillNode(int node) {
  std::string pid = ReadWholeFile(dir_ / ("n" + std::to_string(node)) / "mysqld.pid");
  // Without this check a missing pid file would become pid 0, and the signal would go to the whole
  // process group of the test.
  if (!pid.empty()) kill(std::atoi(pid.c_str()), SIGKILL);
}

// Copies what exists and skips the rest, since a node that never started or recovered lacks some
// of these files. The node goes into the target name, as in "n2-error.log", so the three nodes do
// not overwrite one another.
void GaleraCluster::KeepLogs(const fs::path& to) const {
  fs::create_directories(to);
  std::error_code ignored;
  fs::copy_file(dir_ / "ports", to / "ports", fs::copy_options::overwrite_existing, ignored);
  for (int node = 1; node <= 3; ++node) {
    fs::path from = dir_ / ("n" + std::to_string(node));
    for (const char* name : {"error.log", "my.cnf", "recover.log"})
      fs::copy_file(from / name, to / ("n" + std::to_string(node) + "-" + name), fs::copy_options::overwrite_existing,
                    ignored);
  }
}

fs::path GaleraCluster::Socket(int node) const { return dir_ / ("n" + std::to_string(node)) / "mysqld.sock"; }

// The arguments are left unquoted so that the shell splits them into words, while the paths are in
// single quotes and must not contain one. Output is appended to the log.
int GaleraCluster::Script(const std::string& name, const std::string& args) {
  std::string command = "BRULON_GALERA_DIR='" + dir_.string() + "' '" + std::string(BRULON_SOURCE_DIR) + "/scripts/" +
                        name + "' " + args + " >>'" + log_.string() + "' 2>&1";
  int status = std::system(command.c_str());
  // Anything but a normal exit, such as a shell ended by a signal, gives -1, which no script can
  // return itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only writes the configuration; Start launches the process. Creating the temp directory also
// creates its parent, where both ini files go. Each stream is a temporary, closed at the end of
// its statement, so the files are complete before a server reads them.
BackendServer::BackendServer(std::string program, fs::path dir, int number, const std::string& api_host,
                             const std::string& master_pin, const fs::path& socket, const std::string& global_database)
    : program_(std::move(program)), dir_(std::move(dir)) {
  fs::create_directories(dir_ / "temp");
  std::ofstream(dir_ / "server.ini") << "[BrulonBackEnd]\nNumber=" << number << "\nAPIRestServer_uriFull=" << api_host
                                     << "\nAPIRestServer_MasterPIN=" << master_pin
                                     << "\nAPIRestServer_ConnectTimeoutMs=500\nAPIRestServer_TimeoutMs=2000\n"
                                     << "\n[Path]\nTempDir=" << (dir_ / "temp").string() << "/\n";
  std::ofstream(dir_ / "db.ini") << "[DatabaseConnection]\nProvider=MYSQL\nUser=root\nSocket=" << socket.string()
                                 << "\n\n[GlobalDatabase]\nDatabase=" << global_database << "\n";
}

BackendServer::~BackendServer() {
  // Stop sets the pid to 0 and a failed fork leaves -1; signalling either would reach processes
  // other than this server. The wait after the kill keeps a zombie from being left behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void BackendServer::Start() {
  std::vector<std::string> args = {program_, "--config-dir", dir_.string(), "--log-dir", dir_.string(),
                                   "--pause-scale", std::to_string(pause_scale)};
  // These pointers refer into the strings of args, which must therefore be complete and unchanged
  // from here on. Everything is built before the fork so that the child only has to call execv.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execv(argv[0], argv.data());
    // Reached only when the program could not be executed. _exit skips the exit handlers and
    // buffered output the child inherited from the test.
    _exit(127);
  }
}

// True means the server ended on SIGTERM within a minute, or none was running; false means it had
// to be killed. The exit status is not examined.
bool BackendServer::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  int status = 0;
  bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 60s);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = 0;
  return ended;
}

std::string BackendServer::Log() const { return ReadWholeFile(dir_ / "BrulonBackEnd.log"); }

// The global name is built from the member because the parameter has already been moved from, so
// prefix_ must stay declared ahead of global_.
GaleraWork::GaleraWork(std::string prefix, int entities, int server_number)
    : prefix_(std::move(prefix)), global_(prefix_ + "_global"), entities_(entities), server_number_(server_number) {}

std::string GaleraWork::CompanyDb(int entity) const {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_c%02d", entity);
  return prefix_ + suffix;
}

// Entity 3 becomes "gal0000003": ten characters, which just fills the Entity column of run_log.
std::string GaleraWork::EntityId(int entity) const {
  char name[16];
  std::snprintf(name, sizeof name, "gal%07d", entity);
  return name;
}

void GaleraWork::LoadSchemas(const fs::path& socket, bool replicated, const fs::path& work_dir) const {
  // When not replicated, the load stays on the node behind this socket, so each node needs its own
  // call. The setting belongs to a session, which is why it precedes both the CREATE DATABASE and
  // the piped schema below.
  std::string local = replicated ? "" : "SET SESSION wsrep_on=OFF;";
  std::string load = "set -e; sock='" + socket.string() + "'; ddl='" + std::string(BRULON_SCHEMA_DDL_DIR) + "'\n";
  load += "sql() { mariadb --no-defaults -S \"$sock\" -uroot \"$@\"; }\n";
  load += "one() { sql -e \"" + local + "CREATE DATABASE $1\"; (echo '" + local + "'; cat \"$ddl/$2.sql\") | sql \"$1\"; }\n";
  // Loads run in the background and each pid is waited for by itself: that returns the load's own
  // status, so set -e stops the script at a failure, whereas a bare wait would report success.
  load += "pids=''; one " + global_ + " global & pids=\"$pids $!\"\n";
  for (int e = 1; e <= entities_; ++e) {
    load += "one " + CompanyDb(e) + " company & pids=\"$pids $!\"\n";
    // Six loads at a time keep a small machine responsive.
    if (e % 6 == 0) load += "for p in $pids; do wait $p; done; pids=''\n";
  }
  // Collects the loads left after the last full group; with eight entities these are companies 7
  // and 8.
  load += "for p in $pids; do wait $p; done\n";
  fs::path script = work_dir / "load.sh", output = work_dir / "load.log";
  std::ofstream(script) << load;
  if (std::system(("bash '" + script.string() + "' >'" + output.string() + "' 2>&1").c_str()) != 0)
    throw std::runtime_error("loading the schemas failed: " + ReadWholeFile(output));
}

// Needs the schemas loaded. The triggers log changes of state, not every update: status 0 to 10
// writes 'claim', 10 to 10 writes nothing, and leaving 10 writes 'end'. SYSDATE gives the moment
// the row is written, where NOW would give the start of the statement.
void GaleraWork::Seed(SqlNode& node) const {
  for (int e = 1; e <= entities_; ++e) {
    // Batch b05 and accounts 1000 and 4000 are the ones the journals of QueueBatch refer to, so
    // the ids must be changed in both places together.
    std::string db = CompanyDb(e);
    // Inactive until the servers run: a server that starts resets the runs of
    // its number, also those another server of the number holds.
    node.Exec("INSERT INTO " + global_ + ".entities (Id, Entity, Database_Connection, ProcessServer_Number, "
              "ProcessServer_InActive) VALUES ('" + EntityId(e) + "', 'Entity " + std::to_string(e) + "', '" + db +
              "', " + std::to_string(server_number_) + ", 1);"
              "INSERT INTO " + db + ".database_config (Id, Config_File) VALUES ('" + EntityId(e) +
              "', '[Process]\\r\\nBrulonBackEnd=on\\r\\n');"
              "INSERT INTO " + db + ".legal_entities (Id, Company, GL_Ledger_Id, Tax_Id) VALUES ('co1', 'co1', '', "
              "'XAXX010101000');"
              "INSERT INTO " + db + ".gl_accounts (Id, Account, Company, Balance, Creditor, Auxiliaries_Manage) VALUES "
              "('1000', '1000', 'co1', 1, 0, 0), ('4000', '4000', 'co1', 0, 1, 0);"
              "INSERT INTO " + db + ".gl_batches (Id, Company, Batch, Month, Year) VALUES ('b05', 'co1', 5, '05', '2024');"
              "INSERT INTO " + db + ".currencies (Id, Company, Local_Currency) VALUES ('mxn', 'co1', 1);"
              "INSERT INTO " + db + ".next_numbers (Id, Company, GL_Journal) VALUES ('n1', 'co1', 0)");
  }
  // A claim keeps its run id, a record id of the claiming server's dealer.
  node.Exec("CREATE TABLE " + global_ + ".run_log (Seq INT AUTO_INCREMENT PRIMARY KEY, Entity VARCHAR(10), "
            "Event VARCHAR(10), Node VARCHAR(64), At DATETIME(6), Run VARCHAR(10));"
            "CREATE TRIGGER " + global_ + ".run_history AFTER UPDATE ON " + global_ + ".entities FOR EACH ROW "
            "INSERT INTO " + global_ + ".run_log (Entity, Event, Node, At, Run) SELECT NEW.Id, "
            "IF(NEW.ProcessServer_LastStatus = 10, 'claim', 'end'), @@wsrep_node_name, SYSDATE(6), "
            "NEW.ProcessServer_LastId FROM DUAL "
            "WHERE (NEW.ProcessServer_LastStatus = 10) <> (IFNULL(OLD.ProcessServer_LastStatus, 0) = 10);"
            // Every time a report request is taken by a server, and every
            // time it leaves that state (ended, or waiting again).
            "CREATE TRIGGER " + global_ + ".report_history AFTER UPDATE ON " + global_ + ".reports FOR EACH ROW "
            "INSERT INTO " + global_ + ".run_log (Entity, Event, Node, At) SELECT NEW.Id, "
            "IF(NEW.Status = 11, 'report', 'report-end'), @@wsrep_node_name, SYSDATE(6) FROM DUAL "
            "WHERE (NEW.Status = 11) <> (IFNULL(OLD.Status, 0) = 11)");
}

void GaleraWork::ScriptReports(TApiStandin& standin) {
  fs::path file = fs::temp_directory_path() / ("brulon-galera-template-" + std::to_string(getpid()) + ".xlsx");
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja");
  worksheet_write_string(sheet, 0, 0, "Empresa <#dataset1.V>", nullptr);
  workbook_close(workbook);
  // Can be read only now, because closing the workbook is what writes the file.
  std::string template_bytes = ReadWholeFile(file);
  fs::remove(file);
  nlohmann::json definition = {{"title", "Saldos"}, {"type", "Flex6xlsx"}, {"templateB64", BytesToBase64(template_bytes)}};
  for (const char* nn : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"})
    definition["datasets"][nn] = {{"sql", ""}, {"masterFields", ""}};
  // Only the first of the ten datasets has a query; its column alias V is the name used by the
  // template's cell.
  definition["datasets"]["01"]["sql"] = "SELECT COUNT(*) AS V FROM *database*.[gl_balances]";
  standin.Script("/Services/ServiceReport/GetRequest",
                 TStandinAnswer::Value(nlohmann::json{{"reportId", "rep1"}, {"currentRecordId", ""},
                                                      {"filterQueryExtra", ""}}.dump()));
  standin.Script("/Services/ServiceReport/GetReport", TStandinAnswer::Value(definition.dump()));
}

// Ids begin with the batch number, so each batch number can be queued only once. Journal numbers
// are the batch times 100 plus the index, so journal 3 of batch 2 is 203, and a batch must stay
// below 100 journals to keep out of the next one's range. That journal debits and credits 300, so
// it balances.
void GaleraWork::QueueBatch(SqlNode& node, int batch) {
  std::string zip = Hex(ReadWholeFile(fs::path(BRULON_SOURCE_DIR) / "db/demo/gl_journals_layout.zip"));
  const std::string b = "b" + std::to_string(batch);
  for (int e = 1; e <= entities_; ++e) {
    std::string db = CompanyDb(e), sql;
    for (int j = 1; j <= kJournalsPerBatch; ++j) {
      std::string id = b + "j" + std::to_string(j), amount = std::to_string(100 * j);
      sql += "INSERT INTO " + db + ".gl_journals_master (Id, Company, Number, Status, Id_Batch, Ledger, Date, Month, "
             "Year) VALUES ('" + id + "', 'co1', " + std::to_string(batch * 100 + j) +
             ", 10, 'b05', '', '2024-05-10', '05', '2024');"
             "INSERT INTO " + db + ".gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Status) "
             "VALUES ('" + id + "-1', '" + id + "', 'co1', 1, '1000', " + amount + ", 0, 10), ('" + id + "-2', '" +
             id + "', 'co1', 2, '4000', 0, " + amount + ", 10);";
    }
    for (int x = 1; x <= kExportsPerBatch; ++x)
      sql += "INSERT INTO " + db + ".process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, "
             "Request_DateTime) VALUES ('" + b + "x" + std::to_string(x) + "', 'co1', 'GLExport1', 10, '2024', '5', NOW());";
    for (int u = 1; u <= kCommandsPerBatch; ++u)
      sql += "INSERT INTO " + db + ".process (Id, Company, Process_Type, Status, Parameters_0, Request_DateTime) "
             "VALUES ('" + b + "u" + std::to_string(u) + "', 'co1', 'Utils', 10, 'Test-Runing', NOW());";
    for (int r = 1; r <= kReportsPerBatch; ++r) {
      // Record ids: the report process finds its request by this id alone.
      std::string id = b + "r" + std::to_string(r) + "e" + std::to_string(e), request = "q" + id;
      // The row gets no Process_Type, so Pending does not count it among the queue rows; the
      // report is counted through its request in the global table instead.
      sql += "INSERT INTO " + db + ".process (Id, Company, Status, Request_DateTime) VALUES ('" + id + "', 'co1', 10, "
             "NOW());"
             "INSERT INTO " + global_ + ".reports (Id, Entity_Database, Entity_Id, Process_Report_Id, Priority, "
             "DateTime_Request, Status) VALUES ('" + request + "', '" + db + "', '" + EntityId(e) + "', '" + id +
             "', 1, NOW(), 10);";
    }
    for (int i = 1; i <= kImportsPerBatch; ++i) {
      std::string id = b + "i" + std::to_string(i);
      sql += "INSERT INTO " + db + ".process (Id, Company, Process_Type, Status, Request_DateTime, Parameters_0) "
             "VALUES ('" + id + "', 'co1', 'Layout_GLJ', 10, NOW(), '');"
             "INSERT INTO " + db + ".attachments (Id, Company, Link_Id, File_Name, File, File_Size, File_DateTime, "
             "File_Type) VALUES ('" + id + "a', 'co1', '" + id + "', 'polizas_junio.zip', UNHEX('" + zip + "'), " +
             std::to_string(zip.size() / 2) + ", NOW(), 'std');";
    }
    node.Exec(sql);
  }
  // The totals grow only after all companies were filled; if a statement throws, they stay as they
  // were even though some companies may already have their rows.
  queued_journals += entities_ * kJournalsPerBatch;
  queued_rows += entities_ * (kExportsPerBatch + kImportsPerBatch + kCommandsPerBatch);
  queued_reports += entities_ * kReportsPerBatch;
}

void GaleraWork::Activate(SqlNode& node) const {
  node.Exec("UPDATE " + global_ + ".entities SET ProcessServer_InActive = 0");
}

// The query must call its count n and write the company database as *db*. UNION ALL matters: two
// companies with 3 rows each must add up to 6, and a plain UNION would merge the equal counts into
// one. At least one entity is needed for the SQL to be valid.
std::string GaleraWork::OverCompanies(const std::string& per_company) const {
  std::string sql;
  for (int e = 1; e <= entities_; ++e) sql += (sql.empty() ? "" : " UNION ALL ") + Replaced(per_company, "*db*", CompanyDb(e));
  return "SELECT IFNULL(SUM(n), 0) FROM (" + sql + ") t";
}

// Reaches 0 when no queued row, journal or report request is waiting or in work any more. Rows
// that ended in an error state outside these lists also count as finished, so 0 alone does not
// prove success.
long long GaleraWork::Pending(SqlNode& node) const {
  return node.Number(OverCompanies(
      "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type IN ('GLExport1', 'Layout_GLJ', 'Utils') AND "
      "Status IN (10, 11, 12, 13) "
      "UNION ALL SELECT COUNT(*) FROM *db*.gl_journals_master WHERE Status IN (10, 11)")) +
         node.Number("SELECT COUNT(*) FROM " + global_ + ".reports WHERE Status IN (10, 11)");
}

// Splits the figure of Pending for a failure message, so its conditions must be kept the same as
// there. The report part lists every status, finished ones included, each with its count and one
// sample of the last status text.
std::string GaleraWork::PendingDetail(SqlNode& node) const {
  return "queue rows " +
         std::to_string(node.Number(OverCompanies(
             "SELECT COUNT(*) AS n FROM *db*.process WHERE Process_Type IN ('GLExport1', 'Layout_GLJ', 'Utils') AND "
             "Status IN (10, 11, 12, 13)"))) +
         ", journals " +
         std::to_string(node.Number(OverCompanies(
             "SELECT COUNT(*) AS n FROM *db*.gl_journals_master WHERE Status IN (10, 11)"))) +
         ", report requests by status " +
         node.Scalar("SELECT GROUP_CONCAT(CONCAT(Status, ':', n, ' ', IFNULL(l, ''))) FROM (SELECT Status, COUNT(*) AS n, "
                     "MAX(Last_Status) AS l FROM " + global_ + ".reports GROUP BY Status) s");
}

// Also works after a partial load, since databases that were never created are passed over.
void GaleraWork::DropAll(SqlNode& node) const {
  node.Exec("DROP DATABASE IF EXISTS " + global_);
  for (int e = 1; e <= entities_; ++e) node.Exec("DROP DATABASE IF EXISTS " + CompanyDb(e));
}

}  // namespace brulon::test
