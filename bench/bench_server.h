#pragma once
// The database server the tests use (the BRULON_TEST_DB_* variables that
// scripts/db-env.sh prints), reached with the bare client library to set up
// a benchmark's own databases, which are dropped again at the end.

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/database0.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon::bench {

struct TBenchServer {
  std::string socket, host, user;
  unsigned int port = 0;
  MYSQL* handle = nullptr;
  std::string problem;
  std::vector<std::string> databases;  // dropped by the destructor

  TBenchServer() = default;
  TBenchServer(const TBenchServer&) = delete;
  TBenchServer& operator=(const TBenchServer&) = delete;
  ~TBenchServer() {
    for (const std::string& name : databases) Run("DROP DATABASE IF EXISTS `" + name + "`");
    if (handle) mysql_close(handle);
  }

  // Connects with multi-statement commands; false, with `problem` saying
  // why, when no server is configured or the connection fails.
  bool Connect() {
    const char* s = std::getenv("BRULON_TEST_DB_SOCKET");
    const char* h = std::getenv("BRULON_TEST_DB_HOST");
    const char* u = std::getenv("BRULON_TEST_DB_USER");
    const char* p = std::getenv("BRULON_TEST_DB_PORT");
    socket = s ? s : "";
    host = h ? h : "";
    user = u && *u ? u : "root";
    port = p ? static_cast<unsigned int>(std::atoi(p)) : 0;
    if (socket.empty() && host.empty()) {
      problem = "no database server (eval \"$(scripts/db-env.sh)\")";
      return false;
    }
    handle = Open(CLIENT_MULTI_STATEMENTS, &problem);
    return handle != nullptr;
  }

  // Another connection with the same settings; nullptr on failure, with the
  // reason in `*error` when given.
  MYSQL* Open(unsigned long flags, std::string* error = nullptr) const {
    MYSQL* connection = mysql_init(nullptr);
    mysql_optionsv(connection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(connection, socket.empty() ? host.c_str() : nullptr, user.c_str(), "", nullptr, port,
                            socket.empty() ? nullptr : socket.c_str(), flags)) {
      if (error) *error = mysql_error(connection);
      mysql_close(connection);
      return nullptr;
    }
    return connection;
  }

  // Runs one or more statements and discards their results; false, with
  // `problem` set, when one fails.
  bool Run(const std::string& sql) {
    if (mysql_query(handle, sql.c_str()) != 0) {
      problem = mysql_error(handle);
      return false;
    }
    do {
      if (MYSQL_RES* r = mysql_store_result(handle)) mysql_free_result(r);
    } while (mysql_next_result(handle) == 0);
    return true;
  }

  // The first value of a statement's first row; nothing for no row, a Null
  // or a failure (with `problem` set).
  std::optional<std::string> Scalar(const std::string& sql) {
    if (mysql_query(handle, sql.c_str()) != 0) {
      problem = mysql_error(handle);
      return std::nullopt;
    }
    MYSQL_RES* result = mysql_store_result(handle);
    MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
    std::optional<std::string> value;
    if (row && row[0]) value.emplace(row[0], mysql_fetch_lengths(result)[0]);
    if (result) mysql_free_result(result);
    return value;
  }

  // Creates a database from `ddl`; it is dropped when the object goes.
  bool Create(const std::string& name, const std::string& ddl) {
    databases.push_back(name);
    return Run("CREATE DATABASE `" + name + "`; USE `" + name + "`; " + ddl);
  }

  // A global and a company database, "<prefix>_<pid>_global" and
  // "_company", made from the schema; false, with `problem` set, on failure.
  bool CreateSchemaPair(const std::string& prefix, std::string& global_db, std::string& company_db) {
    global_db = prefix + "_" + std::to_string(getpid()) + "_global";
    company_db = prefix + "_" + std::to_string(getpid()) + "_company";
    return Create(global_db, SchemaDdl(TSchemaDatabase::Global)) &&
           Create(company_db, SchemaDdl(TSchemaDatabase::Company));
  }

  // Connects `session`'s gateway to this server with `global_db` as its
  // global database and logs it into `company_db` as company co1.
  void LogIn(TZRKUserSession& session, TZRKServerController& controller, const std::string& global_db,
             const std::string& company_db) const {
    TZRKDBConnectionProperties& properties = session.ZRKDatabase().DBConnectionProperties();
    ApplyTo(properties);
    properties.GlobalDatabase = global_db;
    session.ZRKDatabase().DBConnect();
    session.SetZRKServerController(&controller);
    session.LoginEntity(company_db, "co1", "Bench", "ent1");
  }

  // The same server as the gateway's connection settings.
  void ApplyTo(TZRKDBConnectionProperties& properties) const {
    properties.Socket = socket;
    properties.Server = socket.empty() ? host : "";
    properties.Port = static_cast<int32_t>(port);
    properties.UserName = user;
  }
};

}  // namespace brulon::bench
