#pragma once
// The one way a process writes a unit of work (a document, a journal, a file,
// a command) all or nothing. Outside a transaction the guard starts one; inside
// the caller's transaction it sets a savepoint, so a nested unit can fail alone
// without undoing the caller's work. Commit() makes the unit stay; a guard that
// goes out of scope without Commit() (an exception, an early return) undoes it.
// A unit nested before its caller's transaction has run any statement needs
// no savepoint: undoing it rolls the transaction back and begins the next at
// once, so the caller's unit goes on. A unit whose failure is its caller's
// anyway may join the caller's unit instead (TNesting::Join).
//
//   TTransactionGuard unit(session);
//   ... writes that throw on failure ...
//   unit.Commit();
//
// A unit can lose to another transaction (see IsTransactionConflict): on a
// Galera cluster a transaction that conflicts with one committed on another
// node fails at COMMIT, or at any statement, instead of waiting for a lock.
// RunUnitOfWork runs a unit again when that happens.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_dialect.h"

namespace brulon {

class TZRKUserSession;

// True while the session's connection is inside a transaction.
bool InsideTransaction(TZRKUserSession& session);

// A result text (or exception message) of a statement or COMMIT that lost to
// another transaction: error 1213 (a deadlock's victim, or a Galera
// certification failure) or 1205 (a lock wait time-out). The work was not
// done and may simply be tried again.
bool IsTransactionConflict(std::string_view result);

// What a unit throws when it lost to another transaction.
class TTransactionConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How often a lost unit, claim or counter step is tried again.
inline constexpr int kConflictRetries = 3;

class TTransactionGuard {
 public:
  // How a unit opened inside a caller's unit takes part in it.
  enum class TNesting {
    // It can fail alone: undoing it undoes its own writes only.
    Savepoint,
    // Its writes are the caller's, without a savepoint of their own: for a
    // unit that throws when it fails, inside a caller that is undone whole
    // then. A joined guard that ends without Commit() leaves the caller's
    // unit unable to commit (every further statement fails, its commit
    // undoes it), so nothing half-written stays even if the failure is
    // caught on the way.
    Join,
  };

  // Throws std::runtime_error with the gateway's text when the savepoint
  // cannot be set. A transaction of its own starts with the unit's first
  // statement (see TZRKDatabase0::StartTransactionWithNext): a start that
  // fails fails that statement and leaves the unit unable to commit.
  explicit TTransactionGuard(TZRKUserSession& session, TNesting nesting = TNesting::Savepoint);
  ~TTransactionGuard();
  TTransactionGuard(const TTransactionGuard&) = delete;
  TTransactionGuard& operator=(const TTransactionGuard&) = delete;

  // Throws when the unit cannot stay: TTransactionConflict when it lost to
  // another transaction (at COMMIT or at an earlier statement), otherwise
  // std::runtime_error (a failed commit, a connection lost during the unit).
  // The unit is rolled back then.
  void Commit();
  // Undoes the unit now; the guard is finished afterwards.
  void Rollback();

  bool Nested() const { return kind_ != TKind::Transaction; }
  bool Active() const { return active_; }

 private:
  enum class TKind {
    Transaction,  // a transaction of its own
    Savepoint,    // savepoint_ in the caller's
    AtStart,      // nested before any statement of the caller's transaction
    Joined,       // the caller's unit
  };

  TZRKUserSession& session_;
  TKind kind_ = TKind::Transaction;
  std::string savepoint_;
  bool active_ = false;
};

// Runs `unit` inside a transaction guard and commits it. When a statement of
// it or its COMMIT loses to another transaction (the unit throws with such a
// text, or the commit fails so), everything of it is rolled back and it runs
// again after a short random pause, at most kConflictRetries times; the last
// loss throws TTransactionConflict. Any other exception rolls the unit back
// and passes through. Inside a caller's transaction a loss has undone the
// caller's work as well, so it is not retried here: it passes up as
// TTransactionConflict to the outermost unit. `unit` must therefore be safe
// to run again: it reads what it needs inside itself.
void RunUnitOfWork(TZRKUserSession& session, const std::function<void()>& unit);

// Runs `statements` in order as one unit of work, all or nothing as under a
// guard, in one round trip where it can: outside a transaction they go as one
// compound statement that starts the transaction and commits it, and that
// stops at the first that fails (the unit is rolled back then, in a second
// round trip). Inside the caller's
// transaction, or when together they are too long for one command, they run
// one by one under a TTransactionGuard. Throws as the guard does:
// TTransactionConflict for a unit lost to another transaction, else
// std::runtime_error with the error of the statement that failed.
void RunStatementsAsUnit(TZRKUserSession& session, const std::vector<TDialectStatement>& statements);

// Queues writes of the open unit for its COMMIT: writes that nothing in the
// unit reads back and whose failure undoes the unit whole. The outermost
// unit's Commit() sends them with the COMMIT in one compound statement that
// stops at the first that fails, before the COMMIT (the unit is rolled back
// and Commit() throws then, as for a failed COMMIT); a unit undone drops the
// writes it queued.
// Outside a unit they run at once, as RunStatementsAsUnit runs them.
void WriteAtCommit(TZRKUserSession& session, std::vector<TDialectStatement> statements);

// Runs one statement outside a transaction (`statement` answers its result
// text) and runs it again, after a short random pause, while it loses to
// another transaction, at most kConflictRetries times. Answers the last
// result text. Inside a transaction it runs once: the unit decides.
std::string RetryConflicts(TZRKUserSession& session, const std::function<std::string()>& statement);

// The short random pause between two tries; longer with each attempt.
void ConflictPause(int attempt);

}  // namespace brulon
