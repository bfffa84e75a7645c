/*
 * Works rows of the process table from selection to their final status, and keeps the rule that a
 * row is ended only together with its work. Rows are selected, read again by id, worked through
 * WorkQueueRow and closed by FinishQueueRow, whose texts beginning with "OK" mean success
 * throughout. A failure that is not the row's own (a lost database, an exhausted resource, a
 * conflict, an end that could not be written) leaves the status alone, so the next cycle finds the
 * row pending. Two thread-local values connect the steps: the queue being worked, which names the
 * log line of an end at 9, and the last logged failure, which keeps one reason from being logged
 * twice in a row.
 */
#include "db/process_queue.h"

#include <chrono>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/resource_failure.h"
#include "base/service_log.h"
#include "base/service_pauses.h"
#include "db/database_away.h"
#include "db/server_controller.h"
#include "db/transaction_guard.h"
#include "net/api_services.h"

namespace brulon {
namespace {

constexpr std::string_view kReadRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
constexpr std::string_view kReadAttachments =
    "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*'";
constexpr std::string_view kReadProcessType = "SELECT [Process_Type] FROM *database*.[process] WHERE [Id]='*currentid*'";

// The last row failure this thread logged, or that a row's end logged
// before its caller logs the same: a second line of the same reason of the
// same row right after it is left out. A session belongs to one thread.
struct TLoggedRowFailure {
  std::string key;
  // Taken from the steady clock, so a change of the system time neither stretches nor shortens the
  // window.
  std::chrono::steady_clock::time_point at;
};
thread_local TLoggedRowFailure last_logged_row_failure;
constexpr std::chrono::seconds kSameFailureWindow{5};

// True when the failure was just logged (the mark is then used up);
// otherwise marks it as logged now.
bool LoggedJustNow(std::string_view id, std::string_view reason) {
  // The line break keeps id and reason apart: id "1" with reason "23" and id "12" with reason "3"
  // would otherwise give the same key.
  std::string key = std::string(id) + '\n' + std::string(reason);
  const auto now = std::chrono::steady_clock::now();
  TLoggedRowFailure& last = last_logged_row_failure;
  if (last.key == key && now - last.at < kSameFailureWindow) {
    // Clearing the key lets one repeat be dropped per logged line. Three equal failures within the
    // window give a line, nothing, and a line again, so a row that keeps failing still shows up.
    last.key.clear();
    return true;
  }
  // Only the latest failure is remembered: reasons A, B, A in quick succession make three lines.
  last = {std::move(key), now};
  return false;
}

// The queue whose row WorkQueueRow works on this thread, named by the log
// line of an end at 9 that the row's end writes.
thread_local std::string_view working_queue;

class TWorkingQueue {
 public:
  // The former name is put back on destruction, so a row worked inside the work of another leaves
  // the outer queue's name in place afterwards, also when an exception passes. Only a view is
  // kept, so the text of `where` must live as long as this object.
  explicit TWorkingQueue(std::string_view where) : saved_(working_queue) { working_queue = where; }
  ~TWorkingQueue() { working_queue = saved_; }
  TWorkingQueue(const TWorkingQueue&) = delete;
  TWorkingQueue& operator=(const TWorkingQueue&) = delete;

 private:
  std::string_view saved_;
};

// The log line of an end at 9: the queue the caller names, else the queue
// being worked, else the row's Process_Type.
void LogRowEndedAtError(TZRKUserSession& session, std::string_view id, std::string_view message,
                        const TFinishOptions& options) {
  std::string where(options.where.empty() ? working_queue : options.where);
  if (where.empty()) {
    // The extra read happens only when neither the caller nor a running WorkQueueRow names the
    // queue. If it fails or finds nothing, a general name is used, since the row's end is already
    // written and must not be reported as failed for the sake of a log line.
    TQuery row("process");
    if (IsOkResult(session.OpenDataset(row, kReadProcessType, "", id, "FinishQueueRow")) && !row.IsEmpty())
      where = "process queue " + row.AsString("Process_Type");
    else
      where = "process queue";
  }
  LogQueueRowEndedAtError(session, where, id, options.log_reason.empty() ? message : options.log_reason);
}

}  // namespace

// The test is on the first two characters and minds case: "OK 3 files" is a success, while "Ok"
// and an empty text are failures.
bool IsOkResult(std::string_view result) { return result.starts_with("OK"); }

void TResultTexts::Add(std::string_view result) {
  if (IsOkResult(result)) return;
  // The separator goes before each error, the first included: "a" and then "b" give "|a|b". An
  // empty result counts as a failure too and adds a lone "|", which is enough for Failed() to
  // answer true.
  errors_ += '|';
  errors_ += result;
}

// Builds the query piece by piece. Statuses 10 and 11 with oldest_first and max_rows 50 end it in
// "[Status] IN (10,11) ORDER BY [Request_DateTime] LIMIT 50".
std::string OpenQueueRows(TZRKUserSession& session, TQuery& rows, const TQueueSelection& selection,
                          std::string_view reference) {
  // The statuses are numbers of the code, never data.
  std::string sql = "SELECT * FROM *database*.[process] WHERE [Process_Type]='*processtype*' AND [Status] IN (";
  for (size_t i = 0; i < selection.statuses.size(); ++i)
    sql += (i ? "," : "") + std::to_string(selection.statuses[i]);
  sql += ")";
  // The texts of the selection travel as parameters and not as part of the statement; the pair for
  // *parameter0* is added only together with the clause that uses it.
  TSqlParams params{{"*processtype*", selection.process_type}};
  if (!selection.parameter0.empty()) {
    sql += " AND [Parameters_0]='*parameter0*'";
    params.push_back({"*parameter0*", selection.parameter0});
  }
  if (selection.oldest_first) sql += " ORDER BY [Request_DateTime]";
  // LIMIT has to come after ORDER BY. Without oldest_first, the database chooses which of the
  // pending rows fall within the limit.
  if (selection.max_rows > 0) sql += " LIMIT " + std::to_string(selection.max_rows);
  return session.OpenDataset(rows, sql, "", "", reference, params);
}

std::string ReadQueueRow(TZRKUserSession& session, TQuery& row, std::string_view id, std::string_view reference) {
  std::string result = session.OpenDataset(row, kReadRow, "", id, reference);
  if (!IsOkResult(result)) return result;
  // A read that worked but found no row becomes an error here, so a caller that gets "OK" can use
  // the row's fields without checking IsEmpty itself.
  return row.IsEmpty() ? "Error: No recs" : "OK";
}

std::string QueueProcessRow(TZRKUserSession& session, std::string_view process_type,
                            const TFieldValues& parameters, std::string_view company, std::string* new_id,
                            int status) {
  std::string id = session.NewId10();
  // The caller's columns are copied and the fixed ones appended without a check for duplicates, so
  // `parameters` must not name Process_Type, Request_DateTime, Status, Company or Id.
  TFieldValues values = parameters;
  values.emplace_back("Process_Type", Value(process_type));
  values.emplace_back("Request_DateTime", Value::DateTime(Now()));
  values.emplace_back("Status", Value(status));
  values.emplace_back("Company", Value(company));
  values.emplace_back("Id", Value(id));
  std::string result = session.InsertRow("process", values);
  // A failed insert empties `new_id`, so the caller never holds an id that names no row. The two
  // attach functions below do the same.
  if (new_id) *new_id = IsOkResult(result) ? id : std::string();
  return result;
}

std::string OpenRowAttachments(TZRKUserSession& session, TQuery& files, std::string_view link_id,
                               std::string_view reference) {
  return session.OpenDataset(files, kReadAttachments, "", link_id, reference);
}

std::string AttachFileToRow(TZRKUserSession& session, std::string_view link_id, std::string_view company,
                            std::string_view file_name, std::string_view bytes, std::string* new_id,
                            std::string_view description) {
  std::string id = session.NewId10();
  std::string result = session.InsertRow(
      "attachments", {{"Id", Value(id)},
                      {"Link_Id", Value(link_id)},
                      {"Company", Value(company)},
                      {"File", Value::Blob(std::string(bytes))},
                      {"File_Name", Value(file_name)},
                      {"File_Size", Value(static_cast<int64_t>(bytes.size()))},
                      {"File_DateTime", Value::DateTime(Now())},
                      {"File_Type", Value("std")},
                      {"Description", Value(description)}});
  if (new_id) *new_id = IsOkResult(result) ? id : std::string();
  return result;
}

std::string AttachDiskFileToRow(TZRKUserSession& session, std::string_view link_id, std::string_view company,
                                std::string_view file_name, const std::filesystem::path& file,
                                std::string* new_id) {
  std::string id = session.NewId10();
  // A file that cannot be read fails the insert below, which says why.
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(file, unknown);
  // On failure file_size answers the largest unsigned value, which the cast would turn into -1;
  // the error code is checked first so that 0 is used instead.
  const int64_t file_size = unknown ? 0 : static_cast<int64_t>(size);
  std::string result = session.InsertRowWithFileBlob("attachments",
                                                     {{"Id", Value(id)},
                                                      {"Link_Id", Value(link_id)},
                                                      {"Company", Value(company)},
                                                      {"File_Name", Value(file_name)},
                                                      {"File_Size", Value(file_size)},
                                                      {"File_DateTime", Value::DateTime(Now())},
                                                      {"File_Type", Value("std")}},
                                                     "File", file);
  if (new_id) *new_id = IsOkResult(result) ? id : std::string();
  return result;
}

std::string SetRowDeliveryFile(TZRKUserSession& session, std::string_view id, std::string_view bytes) {
  return session.UpdateRow("process", id, {{"Delivery_File", Value::Blob(std::string(bytes))}});
}

// True tells the caller to leave the row's status as it is; the reason is then already logged.
// False means a success or a failure of the row's own, about which nothing is logged here.
bool RowWaitsAfter(TZRKUserSession& session, std::string_view where, std::string_view id, std::string_view error) {
  if (IsOkResult(error)) return false;
  if (LostTheDatabase(session, error)) {
    LogQueueRowFailure(session, where, id, "the database went away, the row waits: " + std::string(error));
    return true;
  }
  if (ResourceRanOut(error)) {
    LogQueueRowFailure(session, where, id, "a resource of the machine ran out, the row waits: " + std::string(error));
    return true;
  }
  return false;
}

// The same test as RowWaitsAfter without its log line.
bool NotTheRowsFault(TZRKUserSession& session, std::string_view error) {
  return !IsOkResult(error) && (LostTheDatabase(session, error) || ResourceRanOut(error));
}

bool NoteRowWaits(TZRKUserSession& session, std::string_view where, std::string_view id, std::string_view what,
                  std::string_view producer) {
  const TZRKServerController* controller = session.ZRKServerController();
  // Without a server controller nothing is known to be switched off, so the row takes the ordinary
  // wait below.
  if (!producer.empty() && controller != nullptr && controller->ProcessSwitchedOff(producer)) {
    const std::string reason = "Error: waits for " + std::string(what) + ", which " + std::string(producer) +
                               " brings, but it is switched off (ExecuteProcess_" + std::string(producer) +
                               " in server.ini)";
    TFinishOptions options;
    options.where = where;
    const std::string ended = FinishQueueRowWithStatus(session, id, QueueStatus::Error, reason, options);
    if (!IsOkResult(ended)) LogQueueRowFailure(session, where, id, reason + "; the row's end was not written: " + ended);
    // When the end could not be written the answer is false, so the caller goes on treating the
    // row as waiting.
    return IsOkResult(ended);
  }
  const std::string text = "Waits for " + std::string(what);
  TQuery row("RowWaits");
  // The stored text is compared first: a row that already says it waits for the same thing is
  // neither updated nor logged again. A failed read or a row that is gone is passed over silently.
  if (!IsOkResult(session.OpenDataset(row, "SELECT [Last_Status_Info] FROM *database*.[process] WHERE [Id]='*currentid*'",
                                      "", id, "RowWaits")) ||
      row.IsEmpty() || row.AsString("Last_Status_Info") == text)
    return false;
  // Logged only after the text is stored. If the update fails, the old text stays and the next
  // call finds the difference again.
  if (IsOkResult(session.UpdateRow("process", id, {{"Last_Status_Info", Value(text)}})))
    WriteLog(std::string(where) + " row " + std::string(id) + " (entity " + session.EntityId() + "): " + text);
  return false;
}

std::string FinishQueueRowWithStatus(TZRKUserSession& session, std::string_view id, int status,
                                     std::string_view message, const TFinishOptions& options) {
  // A failure that only says the database went away is not the row's: it
  // waits instead of ending at 9 on a connection made again.
  if (status == QueueStatus::Error && RowWaitsAfter(session, "Queue", id, message))
    return "Error: the row waits: " + std::string(message);
  TFieldValues values{{"Status", Value(status)}, {"Last_Status_Info", Value(message)}};
  if (options.record_delivery_time) values.emplace_back("Delivery_DateTime", Value::DateTime(Now()));
  if (options.process_time) values.emplace_back("Process_Time", Value(*options.process_time));
  // An update that matches no row is still a success to the database. The count tells the two
  // apart; without it a row that is gone would pass for a finished one.
  uint64_t matched = 0;
  std::string result = session.UpdateRow("process", id, values, &matched);
  if (IsOkResult(result) && matched == 0) return "Error: No recs";
  if (IsOkResult(result) && status == QueueStatus::Error) LogRowEndedAtError(session, id, message, options);
  return result;
}

std::string FinishQueueRow(TZRKUserSession& session, std::string_view id, std::string_view result,
                           const TFinishOptions& options) {
  int status = IsOkResult(result) ? QueueStatus::Done : QueueStatus::Error;
  return FinishQueueRowWithStatus(session, id, status, result, options);
}

namespace {

// The row lines of both kinds, failures and ends at 9, pass through here and so share one check
// for repeats. The queue's name is not part of that check: the same reason for the same id under
// two names makes one line.
void LogRowLine(std::string_view entity, std::string_view where, std::string_view id, std::string_view reason) {
  if (LoggedJustNow(id, reason)) return;
  WriteLog(std::string(where) + " row " + std::string(id) + " (entity " + std::string(entity) + "): " +
               std::string(reason),
           "Err");
}

}  // namespace

void LogQueueRowFailure(TZRKUserSession& session, std::string_view where, std::string_view id,
                        std::string_view reason) {
  LogRowLine(session.EntityId(), where, id, reason);
}

void LogQueueRowEndedAtError(std::string_view entity, std::string_view where, std::string_view id,
                             std::string_view reason) {
  LogRowLine(entity, where, id, reason.empty() ? std::string_view("ended at 9 without a text") : reason);
}

void LogQueueRowEndedAtError(TZRKUserSession& session, std::string_view where, std::string_view id,
                             std::string_view reason) {
  LogQueueRowEndedAtError(session.EntityId(), where, id, reason);
}

void LogQueueFailure(TZRKUserSession& session, std::string_view where, std::string_view reason) {
  // Written directly, without the check for repeats, so each failed selection leaves its line.
  WriteLog(std::string(where) + " (entity " + session.EntityId() + "): the queue was not read: " + std::string(reason),
           "Err");
}

namespace {

// A row settled (ended, or left waiting) outside any unit is a point between
// two rows of a batch, where the service's stop is taken.
void TakeStopBetweenRows(TZRKUserSession& session) {
  // Inside a transaction the stop is not taken, because the exception would leave a unit that is
  // still open, with the row's end in it. The functions below call this after their own catch
  // blocks, so that the stop is not mistaken for a failure of the row.
  if (ThreadStopRequested() && !session.ZRKDatabase().MayBeInTransaction()) throw TStopBetweenRows{};
}

std::string WorkQueueRowUnit(TZRKUserSession& session, std::string_view id, std::string_view where,
                             const std::function<std::string()>& work,
                             const std::function<std::string(const std::string& outcome)>& end, bool* ended_out) {
  // False from the start, so each early return below reports a row whose end was not written.
  if (ended_out) *ended_out = false;
  const TWorkingQueue working(where);
  // Kept outside the unit because the handlers and the final answer need it; a unit that runs
  // again overwrites it.
  std::string outcome;
  try {
    RunUnitOfWork(session, [&] {
      outcome = work();
      // A failure that `work` returns, instead of throwing, does not undo the unit: the end at 9
      // is committed along with whatever `work` left written. Only an exception rolls the work
      // back.
      const std::string ended = end(outcome);
      if (!IsOkResult(ended)) {
        // A conflict passes as such, so that the unit runs again.
        if (IsTransactionConflict(ended)) throw TTransactionConflict(ended);
        throw TRowEndRefused(ended);
      }
    });
  } catch (const TRowEndRefused& error) {
    // This handler must stand before the one for std::exception, from which TRowEndRefused
    // derives; there the row would be ended at 9 for a write that was refused.
    LogQueueRowFailure(session, where, id, "the row's end was not written, its work is undone and waits: " +
                                               std::string(error.what()) + " (outcome: " + outcome + ")");
    return error.what();
  } catch (const TTransactionConflict& error) {
    LogQueueRowFailure(session, where, id, "lost to another transaction, the row waits: " + std::string(error.what()));
    return error.what();
  } catch (const std::exception& error) {
    // The database went away under the unit (this server's node lost): the
    // work was not done and no fault of the row's; it waits, as after a
    // conflict, instead of ending at 9 on a connection made again.
    if (RowWaitsAfter(session, where, id, error.what())) return "Error: " + std::string(error.what());
    // So is a call the API server gave no answer to: undone, asked again.
    if (ServiceAnswerMissing(error)) {
      LogQueueRowFailure(session, where, id, "the API server gave no answer, the row waits: " + std::string(error.what()));
      return "Error: " + std::string(error.what());
    }
    outcome = "Error: " + std::string(error.what());
    // The unit is already undone here, so only the error end is written, on its own, and repeated
    // if it loses to another transaction.
    const std::string ended = RetryConflicts(session, [&] { return end(outcome); });
    if (!IsOkResult(ended)) {
      LogQueueRowFailure(session, where, id, outcome + "; the row's end was not written: " + ended);
      return ended;
    }
  }
  if (ended_out) *ended_out = true;
  // When `end` was FinishQueueRow, the same id and reason have usually just been logged, and
  // LoggedJustNow drops this second line. An `end` that logs nothing gets its line here.
  if (!IsOkResult(outcome)) LogQueueRowFailure(session, where, id, outcome);
  return outcome;
}

}  // namespace

std::string WorkQueueRow(TZRKUserSession& session, std::string_view id, std::string_view where,
                         const std::function<std::string()>& work,
                         const std::function<std::string(const std::string& outcome)>& end, bool* ended) {
  // The row is settled before the stop is looked at. If the stop is taken, the answer is lost to
  // the caller, but what was written on the row stays.
  std::string answer = WorkQueueRowUnit(session, id, where, work, end, ended);
  TakeStopBetweenRows(session);
  return answer;
}

std::string WorkQueueRow(TZRKUserSession& session, std::string_view id, std::string_view where,
                         const std::function<std::string()>& work, const TFinishOptions& options) {
  return WorkQueueRow(session, id, where, work,
                      [&](const std::string& outcome) { return FinishQueueRow(session, id, outcome, options); });
}

std::string CommitRowEnd(TZRKUserSession& session, TTransactionGuard& unit, std::string_view where,
                         std::string_view id, const std::function<void()>& end) {
  std::string answer = "OK";
  try {
    end();
    // The commit stands inside the try because a refused commit loses the row's end just as a
    // refused write does.
    unit.Commit();
  } catch (const std::exception& error) {
    // Undone before the failure is logged and before the stop is checked, which is passed over
    // while a transaction may still be open.
    unit.Rollback();
    answer = RowEndRefused(session, where, id, error);
  }
  TakeStopBetweenRows(session);
  return answer;
}

std::string WriteLoneRowEnd(TZRKUserSession& session, std::string_view where, std::string_view id,
                            const std::function<void()>& end) {
  std::string answer = "OK";
  try {
    // `end` can report a failure only by throwing; an error text it merely receives from
    // FinishQueueRow would go unnoticed and be answered as "OK".
    end();
  } catch (const std::exception& error) {
    answer = RowEndRefused(session, where, id, error);
  }
  TakeStopBetweenRows(session);
  return answer;
}

void WriteRowEnd(const std::function<void()>& end) {
  try {
    end();
  } catch (const std::exception& error) {
    // Only the text of the failure is kept; the new type is what lets a caller tell a refused end
    // from a failure of the work.
    throw TRowEndRefused(error.what());
  }
}

void WritePeerAnswer(TZRKUserSession& session, std::string_view where, std::string_view id, std::string_view answer,
                     const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& error) {
    // Logged before the second try, so the peer's answer is on record even if that try fails as
    // well. `write` may run twice and must bear being repeated.
    LogQueueRowFailure(session, where, id,
                       "answered " + std::string(answer) + ", not written, tried once more: " + error.what());
    write();
  }
}

std::string RowEndRefused(TZRKUserSession& session, std::string_view where, std::string_view id,
                          const std::exception& error) {
  LogQueueRowFailure(session, where, id, "the row's end was not written, its work is undone and waits: " +
                                             std::string(error.what()));
  return "Error: " + std::string(error.what());
}

}  // namespace brulon
