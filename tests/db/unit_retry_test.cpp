// Units of work that lose to another transaction on the real server: a
// deadlock's victim (1213, what a Galera certification failure also answers)
// and a lock wait time-out (1205) are rolled back whole and run again; a unit
// whose transaction ended under it (a conflict, a lost connection) never
// commits what ran after that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

namespace brulon {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDeadlockText = "Error:  q EDatabaseError,Deadlock found when trying to get lock; try restarting "
                                      "transaction SQL:UPDATE x";

class UnitRetry : public test::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"process"});
    scratch_->Exec(TSchemaDatabase::Company,
                   "INSERT INTO process (Id, Status, Company) VALUES ('r1', 10, 'co1'), ('r2', 10, 'co1'), "
                   "('r3', 10, 'co1'), ('r4', 10, 'co1'), ('r5', 10, 'co1')");
    Connect(session_, controller_);
  }

  void Connect(TZRKUserSession& session, TZRKServerController& controller) {
    scratch_->Connect(session);
    session.SetZRKServerController(&controller);
    session.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company 1", "ent1");
  }

  std::string Ids(std::string_view condition) {
    return scratch_
        ->Scalar(TSchemaDatabase::Company,
                 "SELECT IFNULL(GROUP_CONCAT(Id ORDER BY Id), '') FROM process WHERE " + std::string(condition))
        .value_or("?");
  }

  // Waits until another connection's statement holding `fragment` stays
  // running: it waits for a row lock then.
  bool Waits(const std::string& fragment) {
    const std::string sql =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND INFO LIKE '%" +
        fragment + "%'";
    int seen = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      seen = scratch_->Scalar(TSchemaDatabase::Company, sql) == "0" ? 0 : seen + 1;
      if (seen == 5) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Another worker that locks r2 to r5 and then asks for r1, which the unit
  // holds: the unit, the lighter of the two, becomes the deadlock's victim.
  std::thread HeavierRival(std::atomic<bool>& go, std::string& failure) {
    std::atomic<bool> ready{false};
    std::thread rival([this, &go, &failure, &ready] {
      try {
        TZRKServerController controller;
        TZRKUserSession rival;
        Connect(rival, controller);
        ready = true;
        while (!go) std::this_thread::sleep_for(1ms);
        TTransactionGuard unit(rival);
        for (const char* id : {"r2", "r3", "r4", "r5", "r1"})
          statements::Exec(rival, "UPDATE *database*.process SET Status = 11 WHERE Id = '" + std::string(id) + "'");
        unit.Commit();
      } catch (const std::exception& error) {
        failure = error.what();
        ready = true;
      }
    });
    // Logging in reads rows the unit may hold: the rival is ready first.
    while (!ready) std::this_thread::sleep_for(1ms);
    return rival;
  }

  TZRKServerController controller_;
  TZRKUserSession session_;
};

TEST_F(UnitRetry, ADeadlocksVictimRunsAgainAndWritesOnce) {
  std::atomic<bool> go{false};
  std::string rival_failure;
  std::thread rival = HeavierRival(go, rival_failure);
  int runs = 0;
  try {
    RunUnitOfWork(session_, [&] {
      ++runs;
      statements::Exec(session_, "UPDATE *database*.process SET Last_Status_Info = 'unit' WHERE Id = 'r1'");
      statements::Insert(session_, "process", {{"Id", "made" + std::to_string(runs)}, {"Status", 70}});
      if (runs == 1) {
        go = true;
        ASSERT_TRUE(Waits("Status = 11 WHERE Id = ''r1''"));
        // r2 is the rival's: the server ends this unit as the victim.
        statements::Exec(session_, "UPDATE *database*.process SET Last_Status_Info = 'unit' WHERE Id = 'r2'");
      }
    });
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  rival.join();
  EXPECT_EQ(rival_failure, "");
  EXPECT_EQ(runs, 2);
  // The first run left nothing; the second one is all there, after the rival's.
  EXPECT_EQ(Ids("Id LIKE 'made%'"), "made2");
  EXPECT_EQ(Ids("Status = 11"), "r1,r2,r3,r4,r5");
  EXPECT_EQ(Ids("Last_Status_Info = 'unit'"), "r1");
}

TEST_F(UnitRetry, AGuardNeverCommitsWhatRanAfterItsTransactionEnded) {
  std::atomic<bool> go{false};
  std::string rival_failure;
  std::thread rival = HeavierRival(go, rival_failure);
  std::string after;
  try {
    TTransactionGuard unit(session_);
    statements::Insert(session_, "process", {{"Id", "before"}, {"Status", 70}});
    statements::Exec(session_, "UPDATE *database*.process SET Last_Status_Info = 'unit' WHERE Id = 'r1'");
    go = true;
    ASSERT_TRUE(Waits("Status = 11 WHERE Id = ''r1''"));
    // A writer that does not look at the answer goes on after the deadlock.
    session_.ExecuteQuery("UPDATE *database*.process SET Last_Status_Info = 'unit' WHERE Id = 'r2'");
    after = session_.InsertRow("process", {{"Id", Value("after")}, {"Status", Value(70)}});
    unit.Commit();
    ADD_FAILURE() << "the commit of a unit whose transaction ended must throw";
  } catch (const TTransactionConflict& error) {
    EXPECT_TRUE(IsTransactionConflict(error.what())) << error.what();
  }
  rival.join();
  EXPECT_EQ(rival_failure, "");
  EXPECT_TRUE(IsTransactionConflict(after)) << after;
  EXPECT_EQ(Ids("Id IN ('before', 'after')"), "");
  EXPECT_EQ(Ids("Status = 11"), "r1,r2,r3,r4,r5");
  // The session goes on normally after the unit.
  statements::Insert(session_, "process", {{"Id", "next"}, {"Status", 70}});
  EXPECT_EQ(Ids("Id = 'next'"), "next");
}

TEST_F(UnitRetry, ALockWaitTimeOutRunsTheUnitAgain) {
  statements::Exec(session_, "SET SESSION innodb_lock_wait_timeout = 1");
  TZRKServerController controller;
  TZRKUserSession holder;
  Connect(holder, controller);
  statements::Exec(holder, "START TRANSACTION");
  statements::Exec(holder, "UPDATE *database*.process SET Status = 12 WHERE Id = 'r1'");
  int runs = 0;
  std::thread release([&] {
    ASSERT_TRUE(Waits("Last_Status_Info = ''unit'' WHERE Id = ''r1''"));
    std::this_thread::sleep_for(1500ms);  // past the first run's time-out
    statements::Exec(holder, "COMMIT");
  });
  try {
    RunUnitOfWork(session_, [&] {
      ++runs;
      statements::Insert(session_, "process", {{"Id", "made" + std::to_string(runs)}, {"Status", 70}});
      statements::Exec(session_, "UPDATE *database*.process SET Last_Status_Info = 'unit' WHERE Id = 'r1'");
    });
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  release.join();
  EXPECT_GE(runs, 2);
  EXPECT_EQ(Ids("Id LIKE 'made%'"), "made" + std::to_string(runs));
  EXPECT_EQ(Ids("Status = 12 AND Last_Status_Info = 'unit'"), "r1");
}

TEST_F(UnitRetry, ALostConnectionIsNeverMadeAgainInsideTheUnit) {
  TZRKServerController controller;
  TZRKUserSession killer;
  Connect(killer, controller);
  std::string later;
  try {
    TTransactionGuard unit(session_);
    statements::Insert(session_, "process", {{"Id", "before"}, {"Status", 70}});
    statements::Exec(killer, "KILL CONNECTION " + std::to_string(session_.ZRKDatabase().ConnectionId()));
    std::string lost = session_.InsertRow("process", {{"Id", Value("lost")}, {"Status", Value(70)}});
    EXPECT_NE(lost.substr(0, 2), "OK");
    // Connecting again here would write this row outside the transaction.
    later = session_.InsertRow("process", {{"Id", Value("later")}, {"Status", Value(70)}});
    unit.Commit();
    ADD_FAILURE() << "the commit of a unit whose connection was lost must throw";
  } catch (const TTransactionConflict& error) {
    ADD_FAILURE() << "a lost connection is no conflict: " << error.what();
  } catch (const std::runtime_error&) {
  }
  EXPECT_NE(later.substr(0, 2), "OK") << later;
  EXPECT_EQ(Ids("Id IN ('before', 'lost', 'later')"), "");
  // After the unit the session connects again by itself.
  statements::Insert(session_, "process", {{"Id", "next"}, {"Status", 70}});
  EXPECT_EQ(Ids("Id = 'next'"), "next");
}

// How often a unit runs, by what it throws and where it runs.
TEST_F(UnitRetry, RetriesAreBoundedAndOnlyForConflicts) {
  struct Case {
    const char* name;
    const char* thrown;
    bool inside_callers_transaction;
    int runs;
    bool conflict_escapes;
  } cases[] = {
      {"conflict every time", kDeadlockText, false, 1 + kConflictRetries, true},
      {"lock wait time-out every time", "Error:  q EDatabaseError,Lock wait timeout exceeded; try restarting transaction",
       false, 1 + kConflictRetries, true},
      {"other failure", "Error:  q EDatabaseError,Duplicate entry 'x' for key 'PRIMARY'", false, 1, false},
      {"conflict inside the caller's unit", kDeadlockText, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    bool conflict = false, other = false;
    try {
      std::unique_ptr<TTransactionGuard> outer;
      if (c.inside_callers_transaction) outer = std::make_unique<TTransactionGuard>(session_);
      RunUnitOfWork(session_, [&] {
        ++runs;
        throw std::runtime_error(c.thrown);
      });
    } catch (const TTransactionConflict&) {
      conflict = true;
    } catch (const std::runtime_error&) {
      other = true;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(conflict, c.conflict_escapes);
    EXPECT_EQ(other, !c.conflict_escapes);
  }
  // A single statement outside a transaction: run again while it loses.
  int runs = 0;
  EXPECT_EQ(RetryConflicts(session_, [&] { return ++runs < 3 ? std::string(kDeadlockText) : std::string("OK"); }),
            "OK");
  EXPECT_EQ(runs, 3);
}

// A unit knows whether a transaction is open from the server's answers: one
// a caller started by hand holds the unit (a START of its own would commit
// the caller's work), also after a failed statement; once the caller's
// transaction ended, whichever way, the next unit has one of its own.
TEST_F(UnitRetry, AUnitJoinsATransactionOpenBeforeItAndOnlyThen) {
  auto insert = [&](const char* id) {
    statements::Exec(session_, "INSERT INTO *database*.process (Id, Status, Company) VALUES ('" + std::string(id) +
                                   "', 10, 'co1')");
  };
  struct Case {
    const char* name;
    bool failed_statement;
    const char* end_by_hand;  // how the caller ends its transaction
  } cases[] = {{"after a write", false, "ROLLBACK"}, {"after a failed statement", true, "ROLLBACK"},
               {"after a commit", false, "COMMIT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Exec(TSchemaDatabase::Company, "DELETE FROM process WHERE Id LIKE 'h%'");
    statements::Exec(session_, "START TRANSACTION");
    insert("h1");
    if (c.failed_statement) {
      EXPECT_NE(session_.ExecuteQuery("SELECT * FROM *database*.no_such_table"), "OK");
    }
    {
      TTransactionGuard unit(session_);
      EXPECT_TRUE(unit.Nested());
      insert("h2");
      unit.Commit();
    }
    statements::Exec(session_, c.end_by_hand);
    EXPECT_EQ(Ids("Id LIKE 'h%'"), std::string(c.end_by_hand) == "COMMIT" ? "h1,h2" : "");
    {
      TTransactionGuard unit(session_);
      EXPECT_FALSE(unit.Nested());
      insert("h3");
      unit.Rollback();
    }
    EXPECT_EQ(Ids("Id = 'h3'"), "");
  }
}

// The statements of a unit sent in one round trip: written all together or
// not at all, on their own or inside the caller's transaction, and also when
// they are too long for one command; an error shows no secret value.
TEST_F(UnitRetry, StatementsOfAUnitInOneRoundTripAreAllOrNothing) {
  auto insert = [](const std::string& id, const std::string& info = "", bool secret = false) {
    return TDialectStatement{"INSERT INTO *database*.process (Id, Status, Company, Last_Status_Info) "
                             "VALUES ('*id*', 10, 'co1', '*info*')",
                             {{"*id*", id}, {"*info*", info, TSqlParamKind::Value, secret}}};
  };
  const TDialectStatement taken = insert("r1");  // the key exists: the server refuses it
  const std::string long_text((size_t{1} << 20) + 10, 'x');
  TDialectStatement long_insert = insert("o3");
  long_insert.sql = "INSERT INTO *database*.process (Id, Status, Company, Long_Parameters_0) "
                    "VALUES ('*id*', 10, 'co1', '*info*')";
  long_insert.params[1].value = long_text;
  auto questions = [&] {
    TQuery status("questions");
    statements::Open(session_, status, "SHOW SESSION STATUS LIKE 'Questions'", "test");
    return status.FieldByIndex(1).AsInteger();
  };
  struct Case {
    const char* name;
    std::vector<TDialectStatement> unit;
    bool inside_transaction;
    const char* written;     // ids of the unit's rows afterwards
    int64_t round_trips;     // 0: not counted
  };
  const Case cases[] = {
      {"one trip, all written", {insert("o1", "a;b"), insert("o2", "c'd")}, false, "o1,o2", 1},
      // The refusal stops the block before its COMMIT; its ROLLBACK is the second trip.
      {"one trip, the last refused", {insert("o1", "s3cr3t", true), insert("o2"), taken}, false, "", 2},
      {"inside the caller's transaction", {insert("o1"), taken}, true, "", 0},
      {"too long for one command", {insert("o1"), long_insert, taken}, false, "", 0},
      {"too long, all written", {insert("o1"), long_insert}, false, "o1,o3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Exec(TSchemaDatabase::Company, "DELETE FROM process WHERE Id LIKE 'o%' OR Id = 'h1'");
    if (c.inside_transaction) {
      statements::Exec(session_, "START TRANSACTION");
      statements::Exec(session_, "INSERT INTO *database*.process (Id, Status, Company) VALUES ('h1', 10, 'co1')");
    }
    const int64_t before = questions();
    const int64_t asking = questions() - before;  // what asking costs
    const bool refused = std::string(c.written).empty();
    try {
      RunStatementsAsUnit(session_, c.unit);
      EXPECT_FALSE(refused);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(refused) << error.what();
      EXPECT_NE(std::string(error.what()).find("Duplicate entry"), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("s3cr3t"), std::string::npos) << error.what();
    }
    if (c.round_trips) {
      EXPECT_EQ(questions() - before - 2 * asking, c.round_trips);
    }
    EXPECT_EQ(InsideTransaction(session_), c.inside_transaction);
    if (c.inside_transaction) statements::Exec(session_, "COMMIT");
    EXPECT_EQ(Ids("Id LIKE 'o%'"), c.written);
    // The caller's own work outlives the unit's failure.
    EXPECT_EQ(Ids("Id = 'h1'"), c.inside_transaction ? "h1" : "");
  }
}

// A unit's START TRANSACTION goes with its first reads, its writes at
// commit with its COMMIT and a write that waits with its next statement, so
// that none costs a round trip; the unit stays all or nothing: a write sent
// before it is undone with it, a queued or waiting write that fails undoes
// what the unit sent, a nested unit undone drops the writes it queued and
// keeps those its caller had waiting, the commit sends the writes still
// waiting before it makes those that need their answers, and a unit that
// sent nothing costs nothing.
TEST_F(UnitRetry, AUnitsStartAndWritesAtCommitTravelWithItsStatements) {
  auto insert = [](const std::string& id) {
    return TDialectStatement{"INSERT INTO *database*.process (Id, Status, Company) VALUES ('*id*', 10, 'co1')",
                             {{"*id*", id}}};
  };
  auto send = [&](const std::string& id) { statements::Exec(session_, insert(id).sql, insert(id).params); };
  auto answer = std::make_shared<TQuery>("waiting");
  auto wait = [&](const std::string& id) {
    ASSERT_EQ(session_.ZRKDatabase().WriteWithNext(insert(id), answer), "OK");
  };
  auto in_transaction = [&] {
    TQuery state("state");
    statements::Open(session_, state, "SELECT @@in_transaction AS n", "test");
    return state.AsInteger("n");
  };
  struct Case {
    const char* name;
    std::function<void()> unit;  // inside the guard, before its Commit()
    bool commit;
    const char* written;  // ids of the unit's rows afterwards
    uint64_t round_trips;
  };
  const Case cases[] = {
      {"nothing sent", [] {}, true, "", 0},
      {"undone before anything was sent", [&] { WriteAtCommit(session_, {insert("o1")}); }, false, "", 0},
      {"a read, then writes at commit",
       [&] {
         EXPECT_EQ(in_transaction(), 1);
         WriteAtCommit(session_, {insert("o1"), insert("o2")});
       },
       true, "o1,o2", 2},
      {"a write first, undone", [&] { send("o1"); }, false, "", 3},
      {"a nested unit undone drops its writes",
       [&] {
         send("o1");
         WriteAtCommit(session_, {insert("o2")});
         TTransactionGuard nested(session_);
         WriteAtCommit(session_, {insert("o3")});
         nested.Rollback();
       },
       true, "o1,o2", 5},
      {"a write at commit refused undoes the unit",
       [&] {
         send("o1");
         WriteAtCommit(session_, {insert("o2"), insert("r1")});
       },
       true, "", 0},
      {"a waiting write goes with the next statement",
       [&] {
         send("o1");
         wait("o2");
         send("o3");
         EXPECT_EQ(answer->RowsAffected(), 1u);
       },
       true, "o1,o2,o3", 4},
      {"a waiting write refused undoes the unit",
       [&] {
         send("o1");
         wait("r1");
         send("o2");
       },
       true, "", 0},
      {"a nested unit undone undoes the writes it had waiting",
       [&] {
         send("o1");
         TTransactionGuard nested(session_);
         wait("o2");
         nested.Rollback();
       },
       true, "o1", 5},
      {"a nested unit undone keeps the writes its caller had waiting",
       [&] {
         wait("o1");
         TTransactionGuard nested(session_);
         nested.Rollback();
       },
       true, "o1", 4},
      {"the commit sends the waiting writes before it makes the writes that need them",
       [&] {
         wait("o1");
         session_.ZRKDatabase().WriteAtCommit(
             [&] { return std::vector<TDialectStatement>{insert("o" + std::to_string(1 + answer->RowsAffected()))}; });
       },
       true, "o1,o2", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Exec(TSchemaDatabase::Company, "DELETE FROM process WHERE Id LIKE 'o%'");
    answer->SetCommandResult(0, 0);
    const uint64_t before = session_.ZRKDatabase().RoundTrips();
    const bool refused = std::string(c.name).find("refused") != std::string::npos;
    try {
      TTransactionGuard unit(session_);
      c.unit();
      if (c.commit) unit.Commit();
      EXPECT_FALSE(refused);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(refused) << error.what();
      EXPECT_NE(std::string(error.what()).find("Duplicate entry"), std::string::npos) << error.what();
    }
    if (c.round_trips || !refused) {
      EXPECT_EQ(session_.ZRKDatabase().RoundTrips() - before, c.round_trips);
    }
    EXPECT_FALSE(InsideTransaction(session_));
    EXPECT_EQ(Ids("Id LIKE 'o%'"), c.written);
  }
}

// Reads queued behind a unit's COMMIT go in its round trip, after it, and
// the next unit's same reads take their rows without a round trip of their
// own; rows that anything sent since could have changed, reads of other
// texts, a COMMIT that failed, a COMMIT without writes and a locking read
// leave the next unit to send its reads.
TEST_F(UnitRetry, ReadsBehindACommitServeTheNextUnitWhenNothingCameBetween) {
  auto insert = [](const std::string& id) {
    return TDialectStatement{"INSERT INTO *database*.process (Id, Status, Company) VALUES ('*id*', 10, 'co1')",
                             {{"*id*", id}}};
  };
  const std::string counted =
      "SELECT COUNT(*) AS n, @@in_transaction AS t FROM *database*.process WHERE Id LIKE 'o%'";
  const std::string locking = counted + " FOR UPDATE";
  struct Case {
    const char* name;
    std::vector<TDialectStatement> at_commit;
    std::string behind;            // the read queued behind the COMMIT
    std::function<void()> between;  // after the unit, before the next
    std::string next;              // the next unit's read
    int64_t rows;                  // what it counts
    uint64_t round_trips;          // that it costs
  };
  const Case cases[] = {
      {"the same read", {insert("o1")}, counted, [] {}, counted, 1, 0},
      {"a statement between",
       {insert("o1")},
       counted,
       [&] { statements::Exec(session_, insert("o2").sql, insert("o2").params); },
       counted,
       2,
       1},
      {"another read", {insert("o1")}, counted, [] {}, counted + " AND Id <> 'x'", 1, 1},
      {"a refused commit", {insert("o1"), insert("r1")}, counted, [] {}, counted, 0, 1},
      {"a commit without writes", {}, counted, [] {}, counted, 0, 1},
      {"a locking read", {insert("o1")}, locking, [] {}, locking, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Exec(TSchemaDatabase::Company, "DELETE FROM process WHERE Id LIKE 'o%'");
    try {
      TTransactionGuard unit(session_);
      statements::Exec(session_, "UPDATE *database*.process SET Status = 11 WHERE Id = 'r2'");
      if (!c.at_commit.empty()) WriteAtCommit(session_, c.at_commit);
      session_.ReadBehindCommit({{nullptr, c.behind, "", "next", {}}});
      unit.Commit();
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("Duplicate entry"), std::string::npos) << error.what();
    }
    c.between();
    const uint64_t before = session_.ZRKDatabase().RoundTrips();
    TTransactionGuard next(session_);
    TQuery rows("rows");
    EXPECT_EQ(session_.OpenTogether({{&rows, c.next, "", "next", {}}}).front(), "OK");
    EXPECT_EQ(session_.ZRKDatabase().RoundTrips() - before, c.round_trips);
    ASSERT_EQ(rows.RecordCount(), 1u);
    EXPECT_EQ(rows.AsInteger("n"), c.rows);
    // Read behind the COMMIT, not inside the unit before it.
    if (c.round_trips == 0) {
      EXPECT_EQ(rows.AsInteger("t"), 0);
    }
    EXPECT_EQ(rows.Name(), "rows");
    next.Commit();
    EXPECT_FALSE(InsideTransaction(session_));
  }
}

// A one-trip unit that becomes a deadlock's victim halfway loses all of its
// writes and says it lost to another transaction.
TEST_F(UnitRetry, AOneTripUnitLostToADeadlockWritesNothing) {
  std::atomic<bool> go{false};
  std::string rival_failure;
  std::thread rival = HeavierRival(go, rival_failure);
  // The rival starts while the unit holds r1 and pauses.
  bool paused = false;
  std::thread starter([&] {
    paused = Waits("brulon_unit_pause");
    go = true;
  });
  const std::vector<TDialectStatement> unit = {
      {"UPDATE *database*.process SET Status = 12 WHERE Id = 'r1'", {}},
      {"DO SLEEP(1) /*brulon_unit_pause*/", {}},
      {"UPDATE *database*.process SET Status = 12 WHERE Id = 'r2'", {}}};
  EXPECT_THROW(RunStatementsAsUnit(session_, unit), TTransactionConflict);
  starter.join();
  rival.join();
  EXPECT_TRUE(paused);
  EXPECT_EQ(rival_failure, "");
  EXPECT_EQ(Ids("Status = 12"), "");
  EXPECT_EQ(Ids("Status = 11"), "r1,r2,r3,r4,r5");
  EXPECT_FALSE(InsideTransaction(session_));
}

}  // namespace
}  // namespace brulon
