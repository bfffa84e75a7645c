#pragma once
// The one way a process writes a unit of work (a document, a journal, a file,
// a command) all or nothing. Outside a transaction the guard starts one; inside
// the caller's transaction it sets a savepoint, so a nested unit can fail alone
// without undoing the caller's work. Commit() makes the unit stay; a guard that
// goes out of scope without Commit() (an exception, an early return) undoes it.
//
//   TTransactionGuard unit(session);
//   ... writes that throw on failure ...
//   unit.Commit();

#include <string>

namespace brulon {

class TZRKUserSession;

// True while the session's connection is inside a transaction.
bool InsideTransaction(TZRKUserSession& session);

class TTransactionGuard {
 public:
  // Throws std::runtime_error with the gateway's text when the transaction
  // or savepoint cannot be started.
  explicit TTransactionGuard(TZRKUserSession& session);
  ~TTransactionGuard();
  TTransactionGuard(const TTransactionGuard&) = delete;
  TTransactionGuard& operator=(const TTransactionGuard&) = delete;

  // Throws std::runtime_error when the commit (or release) fails; the unit is
  // then rolled back by the destructor.
  void Commit();
  // Undoes the unit now; the guard is finished afterwards.
  void Rollback();

  bool Nested() const { return !savepoint_.empty(); }
  bool Active() const { return active_; }

 private:
  TZRKUserSession& session_;
  std::string savepoint_;  // empty for a transaction of our own
  bool active_ = false;
};

}  // namespace brulon
