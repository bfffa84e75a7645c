/*
 * Makes a pair of throwaway MySQL databases on a test server and drops them again. Create reads
 * the server from the environment, connects, removes leftovers of dead processes and loads the
 * schema into two newly named databases; the destructor drops them over the same connection.
 * Shared keeps one pair for the whole test program, or the reason why there is none, which
 * ScratchDatabaseTest turns into a skip or a failure. Exec, Scalar and Clear work on the pair's
 * single connection, so none may leave unread results on it.
 */
#include "support/scratch_database.h"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "db/user_session.h"

namespace brulon::test {
namespace {

constexpr std::string_view kPrefix = "brt_";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Settings {
  std::string socket, host, user;
  unsigned int port = 0;
  bool configured() const { return !socket.empty() || !host.empty(); }
};

Settings FromEnvironment() {
  Settings s;
  s.socket = Env("BRULON_TEST_DB_SOCKET");
  s.host = Env("BRULON_TEST_DB_HOST");
  s.user = Env("BRULON_TEST_DB_USER");
  if (s.user.empty()) s.user = "root";
  std::string port = Env("BRULON_TEST_DB_PORT");
  // Text that is not a number becomes 0, and 0 lets the client library use its default port.
  if (!port.empty()) s.port = static_cast<unsigned int>(std::atoi(port.c_str()));
  return s;
}

// Drops the scratch databases of test processes that no longer run (a
// binary that crashed leaves its pair behind).
void DropOrphans(MYSQL* handle) {
  // The backslash makes the underscore literal; a bare one in LIKE matches any character.
  if (mysql_query(handle, "SHOW DATABASES LIKE 'brt\\_%'") != 0) return;
  MYSQL_RES* result = mysql_store_result(handle);
  if (!result) return;
  std::vector<std::string> orphans;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    std::string name = row[0];
    // atol stops at the next underscore: brt_4242_731905_0_g gives 4242. A name with no number
    // there gives 0 and is left alone.
    long pid = std::atol(name.c_str() + kPrefix.size());
    // The process's own pid is passed over because its other pairs may be in use.
    if (pid > 0 && pid != getpid() && !std::filesystem::exists("/proc/" + std::to_string(pid)))
      orphans.push_back(name);
  }
  mysql_free_result(result);
  for (const std::string& name : orphans) {
    std::string drop = "DROP DATABASE IF EXISTS `" + name + "`";
    mysql_query(handle, drop.c_str());
  }
}

}  // namespace

struct ScratchDatabases::Server {
  Settings settings;
  MYSQL* handle = nullptr;
  ~Server() {
    if (handle) mysql_close(handle);
  }

  void Run(std::string_view sql) {
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string("Scratch database: ") + mysql_error(handle) + " in: " +
                               std::string(sql.substr(0, 200)));
    // Consume every result of a multi-statement text; an error in a later
    // statement shows up here.
    while (true) {
      if (MYSQL_RES* r = mysql_store_result(handle)) mysql_free_result(r);
      // 0 means another result follows, -1 that none is left, and a positive value that the next
      // statement failed.
      int next = mysql_next_result(handle);
      if (next == -1) break;
      if (next > 0)
        throw std::runtime_error(std::string("Scratch database: ") + mysql_error(handle) + " in: " +
                                 std::string(sql.substr(0, 200)));
    }
  }
};

bool DatabaseRequired() { return Env("BRULON_REQUIRE_DB") == "1"; }

ScratchDatabases::ScratchDatabases() : server_(std::make_unique<Server>()) {}

// The pair object exists before any step can fail, so when one throws, the destructor drops what
// was already created and the connection is closed.
std::unique_ptr<ScratchDatabases> ScratchDatabases::Create() {
  static std::atomic<int> counter{0};
  std::unique_ptr<ScratchDatabases> pair(new ScratchDatabases());
  Server& server = *pair->server_;
  server.settings = FromEnvironment();
  if (!server.settings.configured())
    throw std::runtime_error("No test database server: set BRULON_TEST_DB_SOCKET (eval \"$(scripts/db-env.sh)\")");
  mysql_library_init(0, nullptr, nullptr);
  server.handle = mysql_init(nullptr);
  mysql_optionsv(server.handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const Settings& s = server.settings;
  // The socket wins over the host when both are set. CLIENT_MULTI_STATEMENTS is what lets Exec
  // send USE and its statements as one text.
  if (!mysql_real_connect(server.handle, s.socket.empty() ? s.host.c_str() : nullptr, s.user.c_str(), "",
                          nullptr, s.port, s.socket.empty() ? nullptr : s.socket.c_str(), CLIENT_MULTI_STATEMENTS))
    throw std::runtime_error(std::string("Test database server unreachable (") +
                             (s.socket.empty() ? s.host : s.socket) + "): " + mysql_error(server.handle) +
                             "; start it with scripts/db-start.sh");
  DropOrphans(server.handle);
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000;
  // Gives for example brt_4242_731905_0, to which _g and _c are added. The pid must stay right
  // after the prefix, where DropOrphans reads it; the counter keeps the pairs of one process
  // apart.
  std::string base = std::string(kPrefix) + std::to_string(getpid()) + "_" + std::to_string(stamp) + "_" +
                     std::to_string(counter++);
  pair->global_ = base + "_g";
  pair->company_ = base + "_c";
  // Strict mode turns a value that does not fit into an error instead of a silent change; it holds
  // for this connection only.
  server.Run("SET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
  for (TSchemaDatabase db : {TSchemaDatabase::Global, TSchemaDatabase::Company}) {
    const std::string& name = pair->Name(db);
    server.Run("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    pair->Exec(db, SchemaDdl(db));
  }
  return pair;
}

ScratchDatabases::~ScratchDatabases() {
  if (!server_ || !server_->handle) return;
  // Uses mysql_query and not Run, which throws. The names are still empty if the connection
  // failed, and IF EXISTS covers a database that was never created.
  for (const std::string* name : {&global_, &company_})
    if (!name->empty()) {
      std::string drop = "DROP DATABASE IF EXISTS `" + *name + "`";
      mysql_query(server_->handle, drop.c_str());
    }
}

namespace {

// The shared pair lives until the end of the test program.
struct SharedPair {
  std::once_flag once;
  std::unique_ptr<ScratchDatabases> pair;
  std::string problem;
  bool may_skip = false;
};

SharedPair& SharedState() {
  static SharedPair shared;
  return shared;
}

class DropSharedPair : public ::testing::Environment {
 public:
  void TearDown() override { SharedState().pair.reset(); }
};

// Registered before main. GoogleTest owns the object and calls TearDown after the last test, so
// the pair is dropped before static destruction begins.
[[maybe_unused]] const auto* const kDropAtEnd = ::testing::AddGlobalTestEnvironment(new DropSharedPair);

}  // namespace

ScratchDatabases* ScratchDatabases::Shared(std::string* problem, bool* may_skip) {
  SharedPair& shared = SharedState();
  // The failure is caught inside the lambda, so call_once counts as done and later tests get the
  // stored problem without trying the server again.
  std::call_once(shared.once, [&] {
    if (!FromEnvironment().configured()) {
      shared.may_skip = !DatabaseRequired();
      shared.problem = shared.may_skip
                           ? "No test database server configured (eval \"$(scripts/db-env.sh)\"); skipped"
                           : "BRULON_REQUIRE_DB=1 but no test database server is configured";
      return;
    }
    try {
      shared.pair = Create();
    } catch (const std::exception& e) {
      shared.problem = e.what();
    }
  });
  if (problem) *problem = shared.problem;
  if (may_skip) *may_skip = shared.may_skip;
  return shared.pair.get();
}

void ScratchDatabaseTest::SetUp() {
  std::string problem;
  bool may_skip = false;
  scratch_ = ScratchDatabases::Shared(&problem, &may_skip);
  if (scratch_) return;
  if (may_skip) GTEST_SKIP() << problem;
  FAIL() << problem;
}

void ScratchDatabases::Exec(TSchemaDatabase database, std::string_view sql) {
  // One round trip: a bench's floor sends a unit's statements in one.
  std::string use = "USE `" + Name(database) + "`;";
  use.append(sql);
  server_->Run(use);
}

// Reads a single result, so `sql` must be one statement; the length from the server keeps a value
// with zero bytes whole.
std::optional<std::string> ScratchDatabases::Scalar(TSchemaDatabase database, std::string_view sql) {
  std::string use = "USE `" + Name(database) + "`";
  server_->Run(use);
  MYSQL* handle = server_->handle;
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    throw std::runtime_error(std::string("Scratch database: ") + mysql_error(handle));
  MYSQL_RES* result = mysql_store_result(handle);
  if (!result) return std::nullopt;
  std::optional<std::string> value;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
    unsigned long* lengths = mysql_fetch_lengths(result);
    value = std::string(row[0], lengths[0]);
  }
  mysql_free_result(result);
  return value;
}

// The deletes run in list order, so a table that refers to another by foreign key goes before it.
void ScratchDatabases::Clear(TSchemaDatabase database, std::initializer_list<std::string_view> tables) {
  std::string sql;
  for (std::string_view table : tables) sql += "DELETE FROM `" + std::string(table) + "`;";
  if (!sql.empty()) Exec(database, sql);
}

TZRKDBConnectionProperties ScratchDatabases::Properties() const {
  const Settings& s = server_->settings;
  TZRKDBConnectionProperties p;
  p.ProviderName = TZRKDBProviderName::ZRKMySQL;
  p.Socket = s.socket;
  p.Server = s.socket.empty() ? s.host : "";
  p.Port = static_cast<int32_t>(s.port);
  p.UserName = s.user;
  p.GlobalDatabase = global_;
  return p;
}

void ScratchDatabases::Connect(TZRKDatabase0& gateway) const {
  gateway.DBConnectionProperties() = Properties();
  gateway.DBConnect();
}

void ScratchDatabases::Connect(TZRKUserSession& session) const { Connect(session.ZRKDatabase()); }

}  // namespace brulon::test
