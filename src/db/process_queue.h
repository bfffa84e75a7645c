#pragma once
// The generic work queue of a company database (table process) and its files
// (table attachments), and the conventions every queue process follows:
// pending rows selected by Process_Type and status, each row read again by
// its id before it is worked, outputs attached to the row, and the row
// finished with status 70 or 9 and its outcome message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/user_session.h"

namespace brulon {

class TTransactionGuard;

// Status codes of queue rows and documents. Codes other than 10, 70 and 9
// mean what the owning queue says.
namespace QueueStatus {
inline constexpr int Error = 9;          // finished with an error; the message says why
inline constexpr int New = 10;           // waiting (posted, for documents)
inline constexpr int FirstFollowUp = 11; // 11 to 16: further pending requests of some queues
inline constexpr int LastFollowUp = 16;
inline constexpr int TreasuryRequest = 21;       // pending treasury payment requests
inline constexpr int TreasuryRequestOther = 25;
inline constexpr int Done = 70;
inline constexpr int DoneAlternative = 71;  // electronic invoices
inline constexpr int DoneFollowUp = 72;
inline constexpr int Cancelled = 74;
inline constexpr int Reversed = 75;
}  // namespace QueueStatus

// A worker's result counts as success when it begins with "OK".
bool IsOkResult(std::string_view result);

// The outcome of a bulk run: "OK" when every row succeeded, else "|" + the
// first error + "|" + the second, and so on.
class TResultTexts {
 public:
  void Add(std::string_view result);
  std::string Text() const { return errors_.empty() ? "OK" : errors_; }
  bool Failed() const { return !errors_.empty(); }

 private:
  std::string errors_;
};

struct TQueueSelection {
  std::string process_type;
  std::vector<int> statuses{QueueStatus::New};
  bool oldest_first = false;  // by Request_DateTime; otherwise the database's order
  int max_rows = 0;           // 0: every pending row
  std::string parameter0;     // when not empty, Parameters_0 must equal it
};

// The pending rows of the session's company database, whole rows.
std::string OpenQueueRows(TZRKUserSession& session, TQuery& rows, const TQueueSelection& selection,
                          std::string_view reference);
// The row again by its id; "Error: No recs" when it is gone.
std::string ReadQueueRow(TZRKUserSession& session, TQuery& row, std::string_view id, std::string_view reference);

// Queues follow-up work: a process row with Process_Type, the given
// parameter columns (Parameters_0 .. 9, Long_Parameters_0 .. 2),
// Request_DateTime now, Status `status` (10, pending, unless the caller queues
// it held), Company and a new Id (into `new_id`).
std::string QueueProcessRow(TZRKUserSession& session, std::string_view process_type,
                            const TFieldValues& parameters, std::string_view company,
                            std::string* new_id = nullptr, int status = QueueStatus::New);

// The input files of a row (process row or document): attachments with
// Link_Id = `link_id`; File holds the bytes and File_Name the name.
std::string OpenRowAttachments(TZRKUserSession& session, TQuery& files, std::string_view link_id,
                               std::string_view reference);
// Leaves an output file: a new attachments row linked to `link_id` with the
// company of the owning row, the bytes, the name, their size, now as
// File_DateTime, File_Type "std" and `description` (empty unless given).
std::string AttachFileToRow(TZRKUserSession& session, std::string_view link_id, std::string_view company,
                            std::string_view file_name, std::string_view bytes, std::string* new_id = nullptr,
                            std::string_view description = {});
// The same for an output file on disk, streamed into the row (a large archive
// is never whole in memory); File_Size is the file's size in bytes.
std::string AttachDiskFileToRow(TZRKUserSession& session, std::string_view link_id, std::string_view company,
                                std::string_view file_name, const std::filesystem::path& file,
                                std::string* new_id = nullptr);
// Stores a result file in the row itself (Delivery_File).
std::string SetRowDeliveryFile(TZRKUserSession& session, std::string_view id, std::string_view bytes);

struct TFinishOptions {
  bool record_delivery_time = true;     // Delivery_DateTime := now
  std::optional<int64_t> process_time;  // Process_Time, where the process measures it
  // The queue that the log line of an end at 9 names; the row's
  // Process_Type when empty.
  std::string_view where = {};
  // What that line gives as the reason where the row's text says less (one
  // of the system's fixed texts); the row's text when empty.
  std::string_view log_reason = {};
};
// Finishes a row: Status 70 when `result` begins with "OK", else 9;
// Last_Status_Info := result, cut to the column so that a long message
// cannot fail the update. A failure that only says the database went away
// (RowWaitsAfter) writes nothing: the row waits, and the answer says so.
// Every end at 9 written is logged (LogQueueRowFailure), so that a row's
// reason can be found also where its text is a fixed one.
std::string FinishQueueRow(TZRKUserSession& session, std::string_view id, std::string_view result,
                           const TFinishOptions& options = {});
// The same with a status of the caller's choice (a queue's own final codes).
std::string FinishQueueRowWithStatus(TZRKUserSession& session, std::string_view id, int status,
                                     std::string_view message, const TFinishOptions& options = {});

// What a process throws when the end of a row (its closing write) was not
// written: the row is no fault of its own and waits for the next cycle; when
// the row's work is in the unit of its end, that work is undone with it.
class TRowEndRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a process throws when a row's input is still to come from another row
// of its company (a posting of its period, say): the row is left as it is and
// waits for the next cycle; the message says what it waits for.
class TRowAwaitsInput : public std::runtime_error {
 public:
  // `producer`: the dispatch row whose process brings it, where one does.
  explicit TRowAwaitsInput(const std::string& what, std::string producer = {})
      : std::runtime_error(what), producer_(std::move(producer)) {}
  const std::string& Producer() const { return producer_; }

 private:
  std::string producer_;
};

// A process row that waits for what another row of its company brings
// says so on its own row: Last_Status_Info "Waits for <what>", written and
// logged when it changes, so a wait is never silent nor told every cycle.
// `producer` names the dispatch row whose process brings it (empty when
// none is known); when server.ini switches that process off the wait can
// never end, and the row ends at 9 with that reason. True when it ended.
bool NoteRowWaits(TZRKUserSession& session, std::string_view where, std::string_view id, std::string_view what,
                  std::string_view producer = {});

// Works one queue row as one unit of work with its end. `work` writes what
// the row asks for (undoing its own part of a failure as it chooses) and
// answers the row's outcome; `end` writes that outcome on the row in the
// same unit. Either both stay or neither: when the end cannot be written the
// work is undone too and the row stays pending, so that the next cycle does
// it once. A unit lost to another transaction runs again. An exception out
// of `work` undoes it and ends the row at 9 with "Error: " and its message,
// but for the database gone away, a resource run out or a call the API
// server gave no answer to: the row then waits, logged.
// Answers the outcome, or the reason the row could not be ended; every
// failure is logged with the row's id, naming `where`. `ended`, when given,
// tells whether the row's end was written. Once the row is settled outside
// any unit, a stop of the service requested meanwhile (TThreadStopScope) is
// taken: TStopBetweenRows ends the batch there; CommitRowEnd and
// WriteLoneRowEnd take it too.
std::string WorkQueueRow(TZRKUserSession& session, std::string_view id, std::string_view where,
                         const std::function<std::string()>& work,
                         const std::function<std::string(const std::string& outcome)>& end, bool* ended = nullptr);
// The same with the row's end by FinishQueueRow (70 or 9).
std::string WorkQueueRow(TZRKUserSession& session, std::string_view id, std::string_view where,
                         const std::function<std::string()>& work, const TFinishOptions& options = {});

// Writes a row's end (`end`) in `unit`, the unit of its work, and commits
// it. When either fails the work is undone with it and the row waits for the
// next cycle instead of ending at 9 for a failure that is not its own: the
// reason is logged with the row's id and answered as "Error: " and the
// reason. Answers "OK" once the unit stays.
std::string CommitRowEnd(TZRKUserSession& session, TTransactionGuard& unit, std::string_view where,
                         std::string_view id, const std::function<void()>& end);

// Writes a row's end that no work of the row goes with (a refusal by its
// own data, a paycheck whose employees are done): "OK", or, when the write
// fails, the reason, logged as by CommitRowEnd; the row waits.
std::string WriteLoneRowEnd(TZRKUserSession& session, std::string_view where, std::string_view id,
                            const std::function<void()>& end);

// The write of a row's end where its work goes on after it in the same unit
// (what follows reads the row's new status): a failure throws
// TRowEndRefused, so that the caller lets the row wait with its work undone
// (RowEndRefused) instead of ending it at 9 for a write that was refused.
void WriteRowEnd(const std::function<void()>& end);
// The answer to such a refusal once the unit is undone (its guard gone):
// the reason logged with the row's id and answered as "Error: " and the reason.
std::string RowEndRefused(TZRKUserSession& session, std::string_view where, std::string_view id,
                          const std::exception& error);

// Writes what a peer answered to a call that cannot be made again without
// doing its work twice (a stamp, a cancellation): a write refused once (a
// deadlock, a cluster's conflict) is logged with the answer (`answer`) and
// tried once more; a second refusal throws.
void WritePeerAnswer(TZRKUserSession& session, std::string_view where, std::string_view id, std::string_view answer,
                     const std::function<void()>& write);

// A service-log error line naming the queue (`where`), the row and the
// session's entity, with the reason: the cause of a failure the row's own
// text does not show, or of a row that could not be ended. The same reason
// of the same row, logged by a row's end and then by its caller (or the
// other way round), makes one line.
void LogQueueRowFailure(TZRKUserSession& session, std::string_view where, std::string_view id,
                        std::string_view reason);
// The line of a row that a queue ended at 9 with a statement of its own
// (its table not being the process queue): `reason` is the row's text, or
// the cause behind a fixed one; an empty one says that the row has none.
void LogQueueRowEndedAtError(TZRKUserSession& session, std::string_view where, std::string_view id,
                             std::string_view reason);
// The same for a row of the global database, of the entity named.
void LogQueueRowEndedAtError(std::string_view entity, std::string_view where, std::string_view id,
                             std::string_view reason);
// The same for a failure of the queue as a whole (its selection): every row
// waits for the next cycle, and the log says why.
void LogQueueFailure(TZRKUserSession& session, std::string_view where, std::string_view reason);

}  // namespace brulon
