#include "db/transaction_guard.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "base/dataset.h"
#include "base/value.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/user_session.h"

namespace brulon {
namespace {

void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

// Savepoint names only need to differ between guards alive at once on one
// connection; a process-wide counter does that without any outside text.
std::string NewSavepointName() {
  static std::atomic<unsigned long long> counter{0};
  return "brulon_unit_" + std::to_string(++counter);
}

[[noreturn]] void ThrowUnitLost(const std::string& reason) {
  if (IsTransactionConflict(reason)) throw TTransactionConflict(reason);
  throw std::runtime_error(reason);
}

// Well below the server's default packet limit, as the multi-row inserts.
bool TooLongForOneCommand(const std::vector<TDialectStatement>& statements) {
  constexpr size_t kOneCommandBytes = size_t{1} << 20;
  size_t bytes = 0;
  for (const TDialectStatement& statement : statements) {
    bytes += statement.sql.size();
    for (const TSqlParam& param : statement.params) bytes += 2 * param.value.size();
  }
  return bytes > kOneCommandBytes;
}

// Sends `statements` and the COMMIT of the transaction (begun first when
// `start`) as one compound statement: the server stops at the first that
// fails, so the COMMIT never runs after a failed write, and a connection lost
// half-way leaves an open transaction that the server rolls back. Without an
// exit handler the block costs the server no more than the same statements
// sent one by one; a failure leaves the transaction open for the caller's
// ROLLBACK, a round trip only then.
std::string CommitWith(TZRKUserSession& session, const std::vector<TDialectStatement>& statements, bool start) {
  return session.ExecuteJoined(start ? "BEGIN NOT ATOMIC START TRANSACTION;" : "BEGIN NOT ATOMIC ", statements,
                               "COMMIT; END");
}

}  // namespace

bool IsTransactionConflict(std::string_view result) {
  // The server's own texts of errors 1213 and 1205.
  return result.find("Deadlock found when trying to get lock") != std::string_view::npos ||
         result.find("Lock wait timeout exceeded") != std::string_view::npos;
}

bool LostTheDatabase(TZRKUserSession& session, std::string_view error) {
  if (!session.ZRKDatabase().Connected()) return true;
  // The client library's and the server's texts of a lost connection (2006,
  // 2013, a killed connection), of one that cannot be made (2002, 2003, and
  // the gateway's own), of a statement sent without one and of a joining
  // cluster node (1047).
  static constexpr std::string_view kAway[] = {
      "erver has gone away",  // "Server has", "MySQL server has"
      "Lost connection to ",
      "Connection was killed",
      "Can't connect to ",
      "cannot connect to the database server",
      "EDatabaseError,Not connected",
      "Error: Not connected SQL:",
      "WSREP has not yet prepared node for application use",
  };
  for (std::string_view text : kAway)
    if (error.find(text) != std::string_view::npos) return true;
  return false;
}

bool InsideTransaction(TZRKUserSession& session) {
  // Every answer of the server says whether a transaction is open: only when
  // the last one cannot be trusted to is the server asked.
  if (!session.ZRKDatabase().MayBeInTransaction()) return false;
  TQuery state("in_transaction");
  Check(session.OpenDataset(state, "SELECT @@in_transaction AS [InTransaction]", "", "", "TransactionGuard"));
  return !state.IsEmpty() && NoNullNumber(state.FieldByName("InTransaction")).AsInteger() != 0;
}

TTransactionGuard::TTransactionGuard(TZRKUserSession& session, TNesting nesting) : session_(session) {
  TZRKDatabase0& database = session_.ZRKDatabase();
  // A unit of this connection is open, so its transaction is: only the first
  // unit asks the server (a caller may have started one by hand).
  if (!database.InsideUnit() && !InsideTransaction(session_)) {
    database.StartTransactionWithNext();
  } else if (database.InsideUnit() && nesting == TNesting::Join) {
    kind_ = TKind::Joined;
  } else if (database.InsideUnit() && database.NothingSentInTransaction()) {
    kind_ = TKind::AtStart;
  } else {
    kind_ = TKind::Savepoint;
    savepoint_ = NewSavepointName();
    Check(session_.ExecuteQuery("SAVEPOINT " + savepoint_));
  }
  database.BeginUnit();
  if (kind_ == TKind::Transaction) database.NoteTransactionBegun();
  active_ = true;
}

TTransactionGuard::~TTransactionGuard() {
  if (active_) Rollback();
}

void TTransactionGuard::Commit() {
  if (!active_) throw std::logic_error("TTransactionGuard::Commit: the unit is already finished");
  TZRKDatabase0& database = session_.ZRKDatabase();
  // The writes still waiting go before the COMMIT, which must not go if one
  // of them fails (and the writes made at it may need their answers).
  if (kind_ == TKind::Transaction) database.SendWaitingWrites();
  // A statement of the unit ended the transaction: a COMMIT now would write
  // whatever ran after it on its own, so the unit is undone instead.
  std::string broken = database.UnitBroken();
  if (!broken.empty()) {
    Rollback();
    ThrowUnitLost(broken);
  }
  std::string committed = "OK";
  if (kind_ == TKind::Savepoint) {
    committed = session_.ExecuteQuery("RELEASE SAVEPOINT " + savepoint_);
  } else if (kind_ == TKind::Transaction) {
    std::vector<TDialectStatement> writes;
    try {
      writes = database.TakeWritesAtCommit();
    } catch (const std::exception& error) {
      // A write that could not be made: nothing is committed.
      Rollback();
      ThrowUnitLost(error.what());
    }
    if (!writes.empty() && !TooLongForOneCommand(writes)) {
      // One that fails stops the rest and the COMMIT; the rollback below undoes it.
      committed = CommitWith(session_, writes, database.TakePendingStart());
    } else if (!writes.empty()) {
      committed = session_.ExecuteTogether(writes);
      if (IsOkResult(committed)) committed = session_.ExecuteQuery("COMMIT");
    } else if (!database.TakePendingStart()) {
      committed = session_.ExecuteQuery("COMMIT");
    }
  }
  if (!IsOkResult(committed)) {
    Rollback();
    ThrowUnitLost(committed);
  }
  active_ = false;
  session_.ZRKDatabase().EndUnit();
}

void TTransactionGuard::Rollback() {
  if (!active_) return;
  active_ = false;
  TZRKDatabase0& database = session_.ZRKDatabase();
  if (kind_ == TKind::Joined) database.BreakUnit("a unit of work inside this one failed, so this one is undone whole");
  const bool ended = !database.UnitBroken().empty();
  // A transaction never started has nothing to undo on the server.
  const bool unsent = database.StartPending();
  database.DropWritesOfUnit();
  database.EndUnit();
  // A lost connection or a conflict has rolled back already (nothing to undo
  // up to a savepoint then); a rollback never connects again.
  if (kind_ == TKind::Joined || unsent || !database.Connected() || (ended && Nested())) return;
  try {
    switch (kind_) {
      case TKind::Transaction: session_.ExecuteQuery("ROLLBACK"); break;
      case TKind::Savepoint: session_.ExecuteQuery("ROLLBACK TO SAVEPOINT " + savepoint_); break;
      case TKind::AtStart:
        // Nothing of the caller's ran before this unit: the caller's unit
        // goes on in the transaction chained to the one undone.
        if (std::string undone = session_.ExecuteQuery("ROLLBACK AND CHAIN"); IsOkResult(undone))
          database.NoteTransactionBegun();
        else
          database.BreakUnit(undone);
        break;
      case TKind::Joined: break;
    }
  } catch (const std::exception&) {
    // Best effort, also from the destructor.
  }
}

void ConflictPause(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> spread(10, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(spread(random) * (attempt + 1)));
}

void RunUnitOfWork(TZRKUserSession& session, const std::function<void()>& unit) {
  for (int attempt = 0;; ++attempt) {
    std::string lost;
    bool nested = false;
    try {
      TTransactionGuard guard(session);
      nested = guard.Nested();
      unit();
      guard.Commit();
      return;
    } catch (const std::exception& error) {
      if (!IsTransactionConflict(error.what())) throw;
      lost = error.what();
    }
    if (nested || attempt >= kConflictRetries) throw TTransactionConflict(lost);
    ConflictPause(attempt);
  }
}

void RunStatementsAsUnit(TZRKUserSession& session, const std::vector<TDialectStatement>& statements) {
  if (statements.empty()) return;
  if (TooLongForOneCommand(statements) || session.ZRKDatabase().InsideUnit() || InsideTransaction(session)) {
    TTransactionGuard unit(session);
    for (const TDialectStatement& statement : statements)
      if (std::string result = session.ExecuteQuery(statement.sql, statement.params); !IsOkResult(result))
        ThrowUnitLost(result);
    unit.Commit();
    return;
  }
  const std::string result = CommitWith(session, statements, true);
  if (IsOkResult(result)) return;
  // What ran before the failed statement is undone; a lost connection has
  // undone it on the server already.
  if (session.ZRKDatabase().Connected()) session.ExecuteQuery("ROLLBACK");
  ThrowUnitLost(result);
}

void WriteAtCommit(TZRKUserSession& session, std::vector<TDialectStatement> statements) {
  if (statements.empty()) return;
  if (session.ZRKDatabase().InsideUnit())
    session.ZRKDatabase().WriteAtCommit(std::move(statements));
  else
    RunStatementsAsUnit(session, statements);
}

std::string RetryConflicts(TZRKUserSession& session, const std::function<std::string()>& statement) {
  std::string result = statement();
  for (int attempt = 0; attempt < kConflictRetries && IsTransactionConflict(result); ++attempt) {
    if (session.ZRKDatabase().InsideUnit()) break;
    ConflictPause(attempt);
    result = statement();
  }
  return result;
}

}  // namespace brulon
