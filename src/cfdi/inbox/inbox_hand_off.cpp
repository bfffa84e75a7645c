// Received CFDI files handed to the API server.
#include "cfdi/inbox/inbox_hand_off.h"

#include <exception>
#include <stdexcept>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "cfdi/model/cfdi_classification.h"
#include "db/company_token.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/http_client.h"
#include "net/rest_client.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TprocessInBoxValidation_SendToEInvoice";

// Only due rows: rows that keep failing wait out their retry time instead
// of filling every batch.
constexpr std::string_view kSelectDue =
    "SELECT [Id] FROM *database*.[files_inbox] WHERE [Action] = '*action*' AND [Status] = 10 AND "
    "([Next_Retry] IS NULL OR [Next_Retry] <= '*now*') ORDER BY [Upload_DateTime], [Id] LIMIT 100";
constexpr std::string_view kSelectRow =
    "SELECT [Id], [Company], [File_Compression], [File_Text], [Status], [Last_Status], [Retries] FROM "
    "*database*.[files_inbox] WHERE [Id] = '*currentid*'";

// The outcome of a registration the server answered: written on the row at
// 10 before the row's end, so that a row whose end was not written is ended
// by the next cycle with that answer instead of being registered again. No
// other writer leaves a pending row with this text (a retry's text begins
// "Error: ").
constexpr std::string_view kRegistered = "OK EI_Id: ";

constexpr std::string_view kB64Prefix = "(B64)";

// The answer's top-level "error" member is the server's refusal; the word
// elsewhere (a supplier named "Error S.A.") is data.
bool IsRefusal(const std::string& answer) { return !ResponseJson(answer, "error").empty(); }

std::string RefusalMessage(const std::string& answer) {
  try {
    return TZRKRestClient::ResponseValue(answer, "error.message");
  } catch (const std::exception&) {
    return ResponseJson(answer, "error.message");
  }
}

// A failure of this row only (a time-out, a refused token, an HTTP error
// status): the row is tried again later, not for ever.
void RetryLater(TZRKUserSession& db, std::string_view id, const TDataset& row, const std::string& reason) {
  using T = TprocessInBoxValidation_SendToEInvoice;
  const int64_t retries = statements::WholeNumberOrZero(row.AsString("Retries")) + 1;
  statements::Update(db, "files_inbox", id,
                     {{"Last_Status", Value("Error: " + reason)},
                      {"Retries", Value(retries)},
                      {"Next_Retry", Value::DateTime(Now() + T::kRetryWaitSeconds / 86400.0)},
                      {"Status", Value(retries >= T::kMaxRetries ? T::kStatusError : T::kStatusNew)}});
  LogQueueRowFailure(db, kTag, id, reason);
}

void OpenDueRows(TZRKUserSession& session, TQuery& rows, std::string_view action) {
  statements::Open(session, rows, kSelectDue, kTag, {},
                   {statements::Param("action", action),
                    statements::Param("now", Value::DateTime(Now()).AsText())});
}

}  // namespace

std::string InboxRowBase64(std::string_view compression, std::string_view file_text) {
  if (compression == "b64") return std::string(file_text);
  if (file_text.starts_with(kB64Prefix)) return std::string(file_text.substr(kB64Prefix.size()));
  return StringToBase64(file_text);
}

std::string TprocessInBoxValidation_SendToEInvoice::Execute_Bulk() {
  TQuery rows("files_inbox");
  OpenDueRows(session(), rows, "CFDValidate");
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      ValidateInboxCfdiFile(id);
    } catch (const THttpError& failure) {
      // The server cannot be reached: every row waits for the next cycle.
      LogQueueRowFailure(session(), kTag, id, failure.what());
      return std::string("Error: ") + failure.what();
    } catch (const std::exception& failure) {
      // A database failure: the row stays at 10 for the next cycle.
      LogQueueRowFailure(session(), kTag, id, failure.what());
    }
  }
  return {};
}

void TprocessInBoxValidation_SendToEInvoice::ValidateInboxCfdiFile(std::string_view id) {
  TZRKUserSession& db = session();
  TQuery row("files_inbox");
  statements::Open(db, row, kSelectRow, kTag, id);
  if (row.IsEmpty()) return;
  const std::string earlier = row.AsString("Last_Status");
  if (earlier.starts_with(kRegistered)) {
    statements::Update(db, "files_inbox", id, {{"Status", Value(kStatusDone)}, {"Last_Status", Value(earlier)}});
    return;
  }
  const std::string b64 = InboxRowBase64(row.AsString("File_Compression"), row.AsString("File_Text"));
  // The version is read from the bytes: an XML in another encoding than
  // UTF-8 declares it and still has its version read.
  const std::string version = CfdiXmlVersion(Base64ToBytes(b64));
  if (version != "3.3" && version != "4.0") {
    statements::Update(db, "files_inbox", id, {{"Status", Value(kStatusError)}, {"Last_Status", Value("Error: ")}});
    LogQueueRowEndedAtError(db, kTag, id, "Error: the file is no CFDI 3.3 or 4.0 (version \"" + version + "\")");
    return;
  }

  std::string answer;
  try {
    TakeCompanyToken(db, row.AsString("Company"));
    IServiceCFDI cfdi(db.RestClient());
    answer = version == "4.0" ? cfdi.CfdiAddCfdi40(b64) : cfdi.CfdiAddCfdi33(b64);
  } catch (const THttpError& failure) {
    if (HttpServerUnreachable(failure)) throw;
    RetryLater(db, id, row, failure.what());
    return;
  } catch (const std::exception& failure) {
    // A refused token or an HTTP error status: try again later, not for ever.
    RetryLater(db, id, row, failure.what());
    return;
  }
  // A refusal registered nothing: asking again gets the same answer.
  if (IsRefusal(answer)) {
    statements::Update(db, "files_inbox", id,
                       {{"Status", Value(kStatusError)}, {"Last_Status", Value("Error: " + RefusalMessage(answer))}});
    LogQueueRowEndedAtError(db, kTag, id, "Error: " + RefusalMessage(answer));
    return;
  }
  const std::string outcome = std::string(kRegistered) + answer;
  statements::Update(db, "files_inbox", id, {{"Last_Status", Value(outcome)}});
  statements::Update(db, "files_inbox", id, {{"Status", Value(kStatusDone)}, {"Last_Status", Value(outcome)}});
}

std::string TprocessInBoxValidation_SendToEInvoice::Execute_Bulk_PDF() {
  TQuery rows("files_inbox");
  OpenDueRows(session(), rows, "PDFValidate");
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      statements::Update(session(), "files_inbox", id,
                         {{"Status", Value(kStatusDone)}, {"Last_Status", Value(ValidateInboxPdfFile(id))}});
    } catch (const std::exception& failure) {
      // The row stays at 10 for the next cycle.
      LogQueueRowFailure(session(), kTag, id, failure.what());
    }
  }
  return {};
}

// A PDF beside a received CFDI is only recorded.
std::string TprocessInBoxValidation_SendToEInvoice::ValidateInboxPdfFile(std::string_view) const { return "OK"; }

}  // namespace brulon
