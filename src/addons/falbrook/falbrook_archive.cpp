/*
 * Runs a loader's work and writes the queue row's end in one unit. WorkOwnRow hands WorkQueueRow
 * two callbacks that share `end`: the first runs the work under a guard of its own and keeps the
 * end it gave, the second reads it to write the status, or just the note of a waiting row.
 * UnpackSpreadsheets gives a loader either nothing, and it goes on, or the end it has to return at
 * once.
 */
#include "addons/falbrook/falbrook_archive.h"

#include "addons/frame/addon_intake.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon::falbrook {

std::string ErrorText(std::string_view reason) {
  return reason.starts_with("Error") ? std::string(reason) : "Error: " + std::string(reason);
}

TRowEnd TRowEnd::Finish(std::string outcome) {
  const int status = IsOkResult(outcome) ? QueueStatus::Done : QueueStatus::Error;
  return Ended(status, std::move(outcome));
}

TRowEnd TRowEnd::Ended(int status, std::string message) { return {message, status, message}; }

TRowEnd TRowEnd::Waits(std::string answer, std::string note) {
  return {std::move(answer), std::nullopt, std::move(note)};
}

std::string WorkOwnRow(TZRKUserSession& db, const std::string& vid, std::string_view where,
                       const std::function<TRowEnd()>& work) {
  std::optional<TRowEnd> end;  // none: the work threw
  bool ended = false;
  const std::string outcome = WorkQueueRow(
      db, vid, where,
      [&]() -> std::string {
        // The unit can run again after a conflict; the end of the earlier run must not be written
        // for the new one.
        end.reset();
        // The work's own failure is undone alone, so that the unit can still
        // end the row at 9; a unit that is lost as a whole passes up.
        try {
          TTransactionGuard body(db);
          end = work();
          body.Commit();
        } catch (const std::exception& error) {
          if (IsTransactionConflict(error.what()) || LostTheDatabase(db, error.what())) throw;
          end = TRowEnd::Ended(QueueStatus::Error, ErrorText(error.what()));
        }
        return end->status ? end->message : end->answer;
      },
      [&](const std::string& outcome) -> std::string {
        if (!end) return FinishQueueRowWithStatus(db, vid, QueueStatus::Error, outcome);
        if (end->status) return FinishQueueRowWithStatus(db, vid, *end->status, end->message);
        if (end->message.empty()) return "OK";
        return db.UpdateRow("process", vid, {{"Last_Status_Info", Value(end->message)}});
      },
      &ended);
  // On a waiting row the answer and the note differ, so the caller gets the end's own answer. If
  // the end was not written, WorkQueueRow's outcome says why.
  return ended && end ? end->answer : outcome;
}

std::optional<TRowEnd> UnpackSpreadsheets(TAddonIntake& intake, const std::string& vid,
                                          const std::vector<std::string>& extensions) {
  if (!intake.ReadFirstAttachment(vid)) return TRowEnd::Waits(std::string(kInvalidZip));
  switch (intake.Unpack(extensions)) {
    case TIntakeOutcome::NotZip:
      return TRowEnd::Waits(std::string(kInvalidZip));
    case TIntakeOutcome::UnsafeEntry:
      return TRowEnd::Finish(std::string(kInvalidZip) + " " + intake.Problem());
    case TIntakeOutcome::Ok:
      break;
  }
  return std::nullopt;
}

}  // namespace brulon::falbrook
