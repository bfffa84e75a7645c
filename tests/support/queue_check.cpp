/*
 * Drives a process's cycle against the company database under a staged fault, then runs the cycle
 * again normally and looks at what is left. The faults are a refused status write, a killed
 * connection, a stop in mid-cycle and a row with bad data. Triggers stage the first and, without a
 * gateway, the second; the gateway's statement log stages the rest but the bad row, which the seed
 * itself queues. Two of the checks compare whole snapshots with those of a clean cycle, the other
 * two ask single queries.
 */
#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

// A non-transactional table keeps its count when the refused statement, or
// the whole unit around it, is rolled back: the refusal happens once.
constexpr const char* kFaultTable =
    "CREATE TABLE IF NOT EXISTS queue_check_fault (Armed INT NOT NULL, Fired INT NOT NULL) ENGINE=MyISAM";

// The snapshots of separate runs are compared, so each run has to start from the same rows; the
// seed comes last because it fills the tables emptied here.
void Reset(ScratchDatabases& db, const TQueueCheck& check) {
  db.Exec(kCompany, "DELETE FROM " + check.queue_table);
  for (const std::string& table : check.tables) db.Exec(kCompany, "DELETE FROM " + table);
  check.seed();
}

// Holds the refusing trigger on the queue table for as long as the object lives, so its scope
// decides which cycle meets the refusal.
class TRefusal {
 public:
  TRefusal(ScratchDatabases& db, const TQueueCheck& check) : db_(db) {
    db_.Exec(kCompany, kFaultTable);
    db_.Exec(kCompany, "DELETE FROM queue_check_fault; INSERT INTO queue_check_fault VALUES (" +
                           std::to_string(check.refusals) + ", 0)");
    db_.Exec(kCompany, "DROP TRIGGER IF EXISTS queue_check_refuse");
    // With the default fields a change from 10 to 70 counts as the end, while 70 to 70 or 10 to 20
    // passes. An old status of NULL makes the comparison NULL, so that write passes too.
    const std::string refused =
        !check.refused_write.empty()
            ? check.refused_write
            : "NEW." + check.status_column + " <> OLD." + check.status_column + " AND NEW." + check.status_column +
                  " IN (" + check.final_statuses + ")";
    // The counters move before the SIGNAL, which ends the trigger. With refusals at 1 the first
    // matching write takes Armed and Fired from 1, 0 to 0, 1 and fails; the next one finds Armed
    // at 0 and goes through.
    db_.Exec(kCompany, "CREATE TRIGGER queue_check_refuse BEFORE UPDATE ON " + check.queue_table + " FOR EACH ROW IF (" +
                           refused + ") AND (" + check.row_condition +
                           ") AND (SELECT Armed FROM queue_check_fault) > 0 THEN "
                           "UPDATE queue_check_fault SET Armed = Armed - 1, Fired = Fired + 1; "
                           "SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT = 'queue check: the end of the row is refused'; "
                           "END IF");
  }
  // An exception leaving a destructor would end the whole test program, so a failed drop is
  // swallowed.
  ~TRefusal() {
    try {
      db_.Exec(kCompany, "DROP TRIGGER IF EXISTS queue_check_refuse");
    } catch (const std::exception&) {
    }
  }
  int Fired() { return std::stoi(db_.Scalar(kCompany, "SELECT Fired FROM queue_check_fault").value_or("0")); }

 private:
  ScratchDatabases& db_;
};

// One cycle as the runner takes it: an exception ends the cycle (a fault of
// its own, reported) and the next cycle still runs.
void RunCycle(const std::function<void()>& cycle) {
  // TServerStop is not a std::exception and would pass through here, which is why
  // ExpectSurvivesAStop calls its faulted cycle directly.
  try {
    cycle();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the cycle threw: " << error.what();
  }
}

// `expected` ending in "*" is a prefix of the answer.
void ExpectAnswer(ScratchDatabases& db, const std::string& query, const std::string& expected) {
  // No value is compared as the text NULL. For an expected "9|Error: *" the first 9 characters
  // must match, and a lone "*" accepts any answer.
  const std::string answer = db.Scalar(kCompany, query).value_or("NULL");
  if (!expected.empty() && expected.back() == '*')
    EXPECT_EQ(answer.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << query;
  else
    EXPECT_EQ(answer, expected) << query;
}

}  // namespace

std::string QueueSnapshot(ScratchDatabases& db, const TQueueCheck& check) {
  // Sorting makes the list independent of the order in which rows ended; an empty queue table
  // gives NULL and so "none".
  std::string text = check.queue_table + " statuses: " +
                     db.Scalar(kCompany, "SELECT GROUP_CONCAT(" + check.status_column + " ORDER BY " + check.status_column +
                                            ") FROM " + check.queue_table)
                         .value_or("none") +
                     "\n";
  // Only the counts are taken here, so a row written with a wrong amount shows up only if one of
  // the figures reads it.
  for (const std::string& table : check.tables)
    text += table + ": " + db.Scalar(kCompany, "SELECT COUNT(*) FROM " + table).value_or("?") + " rows\n";
  for (const std::string& figure : check.figures) text += figure + ": " + db.Scalar(kCompany, figure).value_or("NULL") + "\n";
  if (check.outside) text += "outside: " + check.outside() + "\n";
  return text;
}

void ExpectDoneOnce(ScratchDatabases& db, const TQueueCheck& check) {
  SCOPED_TRACE(check.name);
  Reset(db, check);
  const std::string seeded = QueueSnapshot(db, check);
  RunCycle(check.cycle);
  const std::string clean = QueueSnapshot(db, check);

  // The second run starts from the seed again, as the clean cycle has already ended its rows.
  Reset(db, check);
  {
    TRefusal refusal(db, check);
    RunCycle(check.cycle);
    // A case whose row's end was never refused proves nothing.
    EXPECT_EQ(refusal.Fired(), check.refusals) << "the row's end was not refused";
  }
  if (check.refusal_keeps_nothing) {
    EXPECT_EQ(QueueSnapshot(db, check), seeded) << "the refused cycle kept work";
  }
  // No Reset comes before this cycle: it must finish from what the refused one left. If both
  // cycles insert the same single record, the count is 2 against 1 in the clean snapshot.
  RunCycle(check.cycle);
  EXPECT_EQ(QueueSnapshot(db, check), clean);
  // A cycle that does nothing would pass the comparison above, since all its snapshots equal the
  // seeded one.
  EXPECT_NE(clean, seeded) << "the clean cycle did nothing";
}

void ExpectSurvivesAStop(ScratchDatabases& db, const TQueueCheck& check, TZRKDatabase0& gateway,
                         const std::function<bool(std::string_view statement)>& at) {
  SCOPED_TRACE(check.name + ", the server stopped in its cycle");
  Reset(db, check);
  const std::string seeded = QueueSnapshot(db, check);
  RunCycle(check.cycle);
  const std::string clean = QueueSnapshot(db, check);

  Reset(db, check);
  bool stopped = false;
  // The flag is set before the throw, so the stop happens once and `at` is not asked again. The
  // lambda refers to locals of this function and has to be taken out of the gateway before it
  // returns.
  gateway.SetStatementLog([&](std::string_view line) {
    if (!stopped && at(line)) {
      stopped = true;
      throw TServerStop{};
    }
  });
  // The statement log is fed only with the monitor on, which is read at connecting.
  gateway.DBConnectionProperties().MonitorActive = true;
  gateway.Disconnect();
  try {
    check.cycle();
  } catch (const TServerStop&) {
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the cycle threw: " << error.what();
  }
  gateway.DBConnectionProperties().MonitorActive = false;
  // Closing the connection makes the database roll back a transaction still open on it, and the
  // next cycle connects with the monitor off.
  gateway.Disconnect();
  gateway.SetStatementLog(nullptr);
  EXPECT_TRUE(stopped) << "the server never reached the moment it stops at";
  RunCycle(check.cycle);
  EXPECT_EQ(QueueSnapshot(db, check), clean);
  EXPECT_NE(clean, seeded) << "the clean cycle did nothing";
}

void ExpectWaitsWhileTheDatabaseIsAway(ScratchDatabases& db, const TAwayCheck& check) {
  SCOPED_TRACE(check.name);
  // Nothing is emptied beforehand, unlike in the snapshot checks, so the seed has to cope with
  // rows left by earlier cases.
  check.seed();
  int fired = 0;
  if (check.gateway) {
    TZRKDatabase0& gateway = *check.gateway;
    // The statement log sees each statement before it is sent; the monitor
    // that feeds it is taken at connecting, so the gateway connects again.
    gateway.SetStatementLog([&](std::string_view line) {
      // The kill goes through `db`, just before the gateway sends the matching statement. A
      // connection id of 0 is passed over without using up the single cut.
      if (fired == 0 && line.find(check.table) != std::string_view::npos && gateway.ConnectionId() != 0) {
        ++fired;
        db.Exec(kCompany, "KILL CONNECTION " + std::to_string(gateway.ConnectionId()));
      }
    });
    gateway.DBConnectionProperties().MonitorActive = true;
    gateway.Disconnect();
    RunCycle(check.cycle);
    gateway.DBConnectionProperties().MonitorActive = false;
    gateway.Disconnect();
    gateway.SetStatementLog(nullptr);
  } else {
    db.Exec(kCompany, kFaultTable);
    db.Exec(kCompany, "DELETE FROM queue_check_fault; INSERT INTO queue_check_fault VALUES (" +
                          std::to_string(check.cuts) + ", 0)");
    db.Exec(kCompany, "DROP TRIGGER IF EXISTS queue_check_away");
    // Fired is raised before the KILL, and the MyISAM table keeps it when the connection's
    // transaction is rolled back. With cuts at 2 the first two matching row writes lose their
    // connection and the third goes through.
    db.Exec(kCompany, "CREATE TRIGGER queue_check_away BEFORE " + check.event + " ON " + check.table +
                          " FOR EACH ROW IF (" + check.row_condition +
                          ") AND (SELECT Armed FROM queue_check_fault) > 0 THEN "
                          "UPDATE queue_check_fault SET Armed = Armed - 1, Fired = Fired + 1; "
                          "KILL CONNECTION_ID(); END IF");
    RunCycle(check.cycle);
    db.Exec(kCompany, "DROP TRIGGER IF EXISTS queue_check_away");
    fired = std::stoi(db.Scalar(kCompany, "SELECT Fired FROM queue_check_fault").value_or("0"));
    // The company database keeps the schema's tables only.
    db.Exec(kCompany, "DROP TABLE queue_check_fault");
  }
  EXPECT_EQ(fired, check.gateway ? 1 : check.cuts) << "the database did not go away under the row as often as asked";
  // `waiting` is compared in full; a trailing "*" works as a prefix only in `ended`.
  EXPECT_EQ(db.Scalar(kCompany, check.status).value_or("NULL"), check.waiting) << "after the cycle it went away in";
  RunCycle(check.cycle);
  ExpectAnswer(db, check.status, check.ended);
}

void ExpectBadRowEndsAlone(ScratchDatabases& db, const TBadRowCheck& check) {
  SCOPED_TRACE(check.name);
  check.seed();
  try {
    check.cycle();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "one bad row made the cycle throw: " << error.what();
  }
  // These run even after the cycle threw, so the failure output also shows how far each row got.
  for (const auto& [query, expected] : check.expect) ExpectAnswer(db, query, expected);
}

}  // namespace brulon::test
