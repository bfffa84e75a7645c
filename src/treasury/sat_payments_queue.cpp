// The payment-complement queue: released payment records become their CFDI
// INI drafts, and the queue rows of the payment layouts are imported.
#include <exception>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/service_log.h"
#include "base/value.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Param;

constexpr std::string_view kTag = "processSatPayments";
constexpr std::string_view kTagImport = "TprocessImportLayout GLJournal";

constexpr std::string_view kSelectBatch =
    "SELECT [Id] FROM *database*.[sat_payments_master] WHERE [Status] = 10 ORDER BY [Numero], [Id] LIMIT 100";
constexpr std::string_view kSelectPayment =
    "SELECT [Id], [Status], [Version] FROM *database*.[sat_payments_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectDraft =
    "SELECT [Id], [Status] FROM *database*.[electronic_invoice] WHERE [Company]='*draftcompany*' AND "
    "[Unique_Id]='*currentid*'";

constexpr std::string_view kMessagePrefix = "Create E Invoice:";
constexpr std::string_view kExcept = "Error: except ";
constexpr std::string_view kPostFailed = "Error: Post electronic_invoice";

constexpr std::string_view kImportTypes[] = {"ImpPayment", "Payment20"};

// The record's outcome; Last_Status is a message column, so the session cuts
// the text to its 100 characters.
void RecordOutcome(TZRKUserSession& session, std::string_view id, int status, std::string_view message) {
  statements::Update(session, "sat_payments_master", id,
                     {{"Status", Value(status)}, {"Last_Status", Value(message)}});
}

}  // namespace

std::string TprocessSatPayments::Execute_Bulk() {
  TResultTexts results;
  // 1. Released records, the oldest numbers first; the rest wait for the next cycle.
  TQuery batch("sat_payments_master");
  const std::string read = session().OpenDataset(batch, kSelectBatch, "", "", kTag);
  if (!IsOkResult(read)) {
    results.Add(read);
  } else {
    std::vector<std::string> ids;
    for (batch.First(); !batch.Eof(); batch.Next()) ids.push_back(batch.AsString("Id"));
    for (const std::string& id : ids) {
      try {
        results.Add(Execute(id));
      } catch (const std::exception& e) {
        const std::string message = std::string(kMessagePrefix) + std::string(kExcept) + e.what();
        results.Add(message);
        if (RowWaitsAfter(session(), kTag, id, e.what())) continue;
        try {
          RecordOutcome(session(), id, kStatusError, message);
          LogQueueRowEndedAtError(session(), kTag, id, message);
        } catch (const std::exception& write_error) {
          WriteLog("TprocessSatPayments " + id + ": " + write_error.what(), "Err");
        }
      }
    }
  }
  // 2 and 3. The payment layouts of Pagos 1.0, then of Pagos 2.0.
  for (std::string_view type : kImportTypes) {
    TQuery rows("process");
    const std::string answer = OpenQueueRows(session(), rows, {.process_type = std::string(type), .parameter0 = {}}, kTagImport);
    if (!IsOkResult(answer)) {
      results.Add(answer);
      continue;
    }
    std::vector<std::string> ids;
    for (rows.First(); !rows.Eof(); rows.Next()) ids.push_back(rows.AsString("Id"));
    for (const std::string& id : ids) results.Add(ExecuteImportRow(id, type == kImportTypes[1]));
  }
  return results.Text();
}

std::string TprocessSatPayments::ExecuteImportRow(std::string_view process_id, bool pagos20) {
  // The payments and the row's end in one unit: a row whose end is refused
  // keeps no payment and waits, so that the next cycle imports them once.
  return WorkQueueRow(session(), process_id, kTagImport, [&]() -> std::string {
    try {
      return pagos20 ? ImportPaymentsLayout20(process_id) : ImportPaymentsLayout(process_id);
    } catch (const std::exception& e) {
      if (IsTransactionConflict(e.what())) throw;
      return e.what();
    }
  });
}

std::string TprocessSatPayments::Execute(std::string_view CurrentId) {
  TQuery payment("sat_payments_master");
  const std::string read = session().OpenDataset(payment, kSelectPayment, "", CurrentId, kTag);
  // A record that cannot be read keeps its status and is taken again next cycle.
  if (!IsOkResult(read)) return read;
  // Changed since the batch read (or gone): someone else has it now.
  if (payment.IsEmpty() || FieldNumber(payment, "Status") != kStatusReleased) return "OK";
  const std::string answer = payment.AsString("Version") == "1.0" ? CreatePaymentIni10(CurrentId)
                                                                   : CreatePaymentIni20(CurrentId);
  // A record whose draft failed with the database away stays released.
  if (RowWaitsAfter(session(), kTag, CurrentId, answer)) return answer;
  const int status = IsOkResult(answer) ? kStatusDraftPosted : kStatusError;
  try {
    RecordOutcome(session(), CurrentId, status, std::string(kMessagePrefix) + answer);
    if (status == kStatusError) LogQueueRowEndedAtError(session(), kTag, CurrentId, std::string(kMessagePrefix) + answer);
  } catch (const std::exception& e) {
    // The draft stands and goes on to be stamped: the record is no failure.
    // It waits, and the next cycle finds the draft by its unique id.
    const std::string reason = std::string(kMessagePrefix) + answer + "; the outcome is not written: " + e.what();
    LogQueueRowFailure(session(), kTag, CurrentId, reason);
    return "Error: " + reason;
  }
  return answer;
}

std::string TprocessSatPayments::ExecutePostCFDI_Draft(std::string_view UniqueId, std::string_view myIniString,
                                                       std::string_view myCompany, std::string_view mySourceId,
                                                       std::string_view myTypeCode) {
  try {
    const std::string unique_id = UniqueId.empty() ? session().NewId10() : std::string(UniqueId);
    TQuery draft("electronic_invoice");
    // A failed look-up must not read as "no draft": that would store a second one.
    statements::Open(session(), draft, kSelectDraft, kTag, unique_id, {Param("draftcompany", myCompany)});
    const TFieldValues values{{"Type_Code", Value(myTypeCode)},     {"Source_Text", Value(myIniString)},
                              {"Source_Type", Value(kSourceType)},  {"Last_Status", Value("OK")},
                              {"Source_Id", Value(mySourceId)},     {"Status", Value(kStatusReleased)}};
    if (draft.IsEmpty()) {
      TFieldValues row{{"Id", Value(session().NewId10())}, {"Company", Value(myCompany)},
                       {"Unique_Id", Value(unique_id)}};
      row.insert(row.end(), values.begin(), values.end());
      statements::Insert(session(), "electronic_invoice", row);
    } else if (FieldNumber(draft, "Status") < kStatusReleased) {
      statements::Update(session(), "electronic_invoice", draft.AsString("Id"), values);
    }
    return "OK";
  } catch (const std::exception& e) {
    WriteLog("TprocessSatPayments.ExecutePostCFDI_Draft " + std::string(UniqueId) + ": " + e.what(), "Err");
    return std::string(kPostFailed);
  }
}

}  // namespace brulon
