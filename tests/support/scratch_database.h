#pragma once
// Scratch databases for tests that need the real server: one global and one
// company database with a unique prefix, loaded with the generated DDL of
// the schema, shared by the tests of one test binary (made on first use,
// dropped when the binary ends) and seeded by each test with the rows it
// needs.
//
// The server comes from the environment (scripts/db-env.sh):
// BRULON_TEST_DB_SOCKET, else BRULON_TEST_DB_HOST and BRULON_TEST_DB_PORT,
// with BRULON_TEST_DB_USER (default root, no password). Without a server a
// test skips with a message, unless BRULON_REQUIRE_DB=1: then it fails.
// A server that is configured but unreachable always fails the test.
//
//   TEST(Queue, FinishesARow) {
//     BRULON_SCRATCH_DATABASES(db);       // or derive the fixture from ScratchDatabaseTest
//     db->Clear(TSchemaDatabase::Company, {"process"});
//     db->Exec(TSchemaDatabase::Company, "INSERT INTO process (Id, Status) VALUES ('p1', 10)");
//     TZRKUserSession session;
//     db->Connect(session);
//     ...
//   }

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/database0.h"
#include "model/schema_registry.h"

namespace brulon {
class TZRKUserSession;
}

namespace brulon::test {

class ScratchDatabases {
 public:
  // The pair of this test binary, made on first use. nullptr when there is
  // none, with the reason in `problem` and `may_skip` telling whether the
  // test may skip (no server configured and BRULON_REQUIRE_DB not set).
  static ScratchDatabases* Shared(std::string* problem, bool* may_skip);
  // A pair of its own (for a test that changes the schema); dropped with the
  // object. Throws std::runtime_error when the server cannot be reached.
  static std::unique_ptr<ScratchDatabases> Create();
  ~ScratchDatabases();
  ScratchDatabases(const ScratchDatabases&) = delete;
  ScratchDatabases& operator=(const ScratchDatabases&) = delete;

  const std::string& Name(TSchemaDatabase database) const {
    return database == TSchemaDatabase::Global ? global_ : company_;
  }

  // Runs one or more statements (separated by ";") in the database; throws
  // std::runtime_error with the server's message.
  void Exec(TSchemaDatabase database, std::string_view sql);
  // The statements in one round trip to the server, as a bench's floor sends
  // a unit of work; they name their tables with the database.
  void ExecInOneTrip(std::string_view sql);
  // The first column of the first row (nullopt for no row or NULL).
  std::optional<std::string> Scalar(TSchemaDatabase database, std::string_view sql);
  // Deletes every row of the tables.
  void Clear(TSchemaDatabase database, std::initializer_list<std::string_view> tables);

  // Connection settings of a gateway for this pair: the test server, and
  // the global database of the pair as "*globaldatabase*".
  TZRKDBConnectionProperties Properties() const;
  // Sets the properties on the session's gateway and connects it (the
  // session is not logged in: that is the test's business).
  void Connect(TZRKUserSession& session) const;
  void Connect(TZRKDatabase0& gateway) const;

 private:
  struct Server;
  ScratchDatabases();
  std::unique_ptr<Server> server_;
  std::string global_, company_;
};

// True when BRULON_REQUIRE_DB=1: database tests fail instead of skipping.
bool DatabaseRequired();

// A fixture whose SetUp takes the shared pair into `scratch_`, or skips or
// fails the test. A derived SetUp calls it first and returns when
// IsSkipped() or HasFatalFailure().
class ScratchDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ScratchDatabases* scratch_ = nullptr;
};

}  // namespace brulon::test

// Declares `var` as the shared scratch pair, or skips/fails the test.
#define BRULON_SCRATCH_DATABASES(var)                                                        \
  ::brulon::test::ScratchDatabases* var = nullptr;                                           \
  do {                                                                                       \
    std::string brulon_scratch_problem;                                                      \
    bool brulon_scratch_may_skip = false;                                                    \
    var = ::brulon::test::ScratchDatabases::Shared(&brulon_scratch_problem,                  \
                                                   &brulon_scratch_may_skip);                \
    if (!var) {                                                                              \
      if (brulon_scratch_may_skip) GTEST_SKIP() << brulon_scratch_problem;                   \
      FAIL() << brulon_scratch_problem;                                                      \
    }                                                                                        \
  } while (false)
