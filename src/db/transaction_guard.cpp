#include "db/transaction_guard.h"

#include <atomic>
#include <stdexcept>

#include "base/dataset.h"
#include "base/value.h"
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

}  // namespace

bool InsideTransaction(TZRKUserSession& session) {
  TQuery state("in_transaction");
  Check(session.OpenDataset(state, "SELECT @@in_transaction AS [InTransaction]", "", "", "TransactionGuard"));
  return !state.IsEmpty() && NoNullNumber(state.FieldByName("InTransaction")).AsInteger() != 0;
}

TTransactionGuard::TTransactionGuard(TZRKUserSession& session) : session_(session) {
  if (InsideTransaction(session_)) {
    savepoint_ = NewSavepointName();
    Check(session_.ExecuteQuery("SAVEPOINT " + savepoint_));
  } else {
    Check(session_.ExecuteQuery("START TRANSACTION"));
  }
  active_ = true;
}

TTransactionGuard::~TTransactionGuard() {
  if (active_) Rollback();
}

void TTransactionGuard::Commit() {
  if (!active_) throw std::logic_error("TTransactionGuard::Commit: the unit is already finished");
  Check(session_.ExecuteQuery(Nested() ? "RELEASE SAVEPOINT " + savepoint_ : std::string("COMMIT")));
  active_ = false;
}

void TTransactionGuard::Rollback() {
  if (!active_) return;
  active_ = false;
  // Best effort: a lost connection has rolled back already.
  session_.ExecuteQuery(Nested() ? "ROLLBACK TO SAVEPOINT " + savepoint_ : std::string("ROLLBACK"));
}

}  // namespace brulon
