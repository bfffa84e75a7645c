#include "support/queue_check.h"

namespace brulon::test {
namespace {

constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;

// A non-transactional table keeps its count when the refused statement, or
// the whole unit around it, is rolled back: the refusal happens once.
constexpr const char* kFaultTable =
    "CREATE TABLE IF NOT EXISTS queue_check_fault (Armed INT NOT NULL, Fired INT NOT NULL) ENGINE=MyISAM";

void Reset(ScratchDatabases& db, const TQueueCheck& check) {
  db.Exec(kCompany, "DELETE FROM " + check.queue_table);
  for (const std::string& table : check.tables) db.Exec(kCompany, "DELETE FROM " + table);
  check.seed();
}

class TRefusal {
 public:
  TRefusal(ScratchDatabases& db, const TQueueCheck& check) : db_(db) {
    db_.Exec(kCompany, kFaultTable);
    db_.Exec(kCompany, "DELETE FROM queue_check_fault; INSERT INTO queue_check_fault VALUES (1, 0)");
    db_.Exec(kCompany, "DROP TRIGGER IF EXISTS queue_check_refuse");
    db_.Exec(kCompany, "CREATE TRIGGER queue_check_refuse BEFORE UPDATE ON " + check.queue_table +
                           " FOR EACH ROW IF NEW." + check.status_column + " <> OLD." + check.status_column + " AND NEW." +
                           check.status_column + " IN (" + check.final_statuses +
                           ") AND (" + check.row_condition +
                           ") AND (SELECT Armed FROM queue_check_fault) > 0 THEN "
                           "UPDATE queue_check_fault SET Armed = Armed - 1, Fired = Fired + 1; "
                           "SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT = 'queue check: the end of the row is refused'; "
                           "END IF");
  }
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
void RunCycle(const TQueueCheck& check) {
  try {
    check.cycle();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the cycle threw: " << error.what();
  }
}

}  // namespace

std::string QueueSnapshot(ScratchDatabases& db, const TQueueCheck& check) {
  std::string text = check.queue_table + " statuses: " +
                     db.Scalar(kCompany, "SELECT GROUP_CONCAT(" + check.status_column + " ORDER BY " + check.status_column +
                                            ") FROM " + check.queue_table)
                         .value_or("none") +
                     "\n";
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
  RunCycle(check);
  const std::string clean = QueueSnapshot(db, check);

  Reset(db, check);
  {
    TRefusal refusal(db, check);
    RunCycle(check);
    // A case whose row's end was never refused proves nothing.
    EXPECT_EQ(refusal.Fired(), 1) << "the row's end was not refused";
  }
  RunCycle(check);
  EXPECT_EQ(QueueSnapshot(db, check), clean);
  EXPECT_NE(clean, seeded) << "the clean cycle did nothing";
}

void ExpectBadRowEndsAlone(ScratchDatabases& db, const TBadRowCheck& check) {
  SCOPED_TRACE(check.name);
  check.seed();
  try {
    check.cycle();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "one bad row made the cycle throw: " << error.what();
  }
  for (const auto& [query, expected] : check.expect) {
    const std::string answer = db.Scalar(kCompany, query).value_or("NULL");
    if (!expected.empty() && expected.back() == '*')
      EXPECT_EQ(answer.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << query;
    else
      EXPECT_EQ(answer, expected) << query;
  }
}

}  // namespace brulon::test
