// Retention documents to retention CFDI drafts.
#include "cfdi/pac/process_retentions_invoices.h"

#include <exception>
#include <stdexcept>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/ini_files.h"
#include "base/value.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "ProcessRetentionsPaymentsInvoices";
// Rows of other types or statuses never enter the batch; at most 100 are taken per run, so a
// longer backlog is worked off over several runs.
constexpr std::string_view kSelectPending =
    "SELECT [Id] FROM *database*.[sat_cfdi_retenciones_pagos_master] WHERE ([Type_Code]='RetPa') AND "
    "([Status] IN ('10','11','12','13','14','15')) ORDER BY [Number] LIMIT 100";
constexpr std::string_view kSelectDocument =
    "SELECT * FROM *database*.[sat_cfdi_retenciones_pagos_master] WHERE [Id]='*currentid*'";
// The company and unique id together find the draft a former run made, which keeps a repeated run
// from inserting a second one.
constexpr std::string_view kSelectDraft =
    "SELECT [Id], [Status] FROM *database*.[electronic_invoice] WHERE [Company]='*company*' AND "
    "[Unique_Id]='*unique*'";

// The retention INI the API server makes of the document.
std::string RetentionIni(TZRKUserSession& session, const std::string& id, const std::string& company) {
  TakeCompanyToken(session, company);
  const std::string answer = IServiceSATRetencionPago20(session.RestClient()).IniB64CreateFromDB(id);
  const std::string value = TZRKRestClient::ResponseValue(answer, "value");
  // Throwing here keeps an empty INI out of the draft; the catch in Execute turns it into the
  // document's error text.
  if (value.empty()) throw std::runtime_error("IniB64CreateFromDB answered no value");
  return Base64ToString(value);
}

}  // namespace

std::string TProcessRetentionsPaymentsInvoices::Execute_Bulk() {
  // Only the ids are read here. Execute opens each document again, so it acts on the status the
  // row has when its turn comes.
  TQuery pending("dsRetentionsPending");
  statements::Open(session(), pending, kSelectPending, kTag);
  TResultTexts results;
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    // A document whose outcome could not be written is logged and waits: the
    // next cycle finds its draft and writes the outcome; the batch goes on.
    try {
      results.Add(Execute(id));
    } catch (const std::exception& error) {
      LogQueueRowFailure(session(), kTag, id, error.what());
      results.Add(std::string("Error: ") + error.what());
    }
  }
  return results.Text();
}

std::string TProcessRetentionsPaymentsInvoices::Execute(const std::string& CurrentId) {
  TQuery document("dsRetentionDocument");
  // A failed opening returns its error text. A row that no longer exists returns "OK", and nothing
  // is written for it.
  const std::string opened = session().OpenDataset(document, kSelectDocument, "", CurrentId, kTag);
  if (opened != "OK" || document.IsEmpty()) return opened;
  const int status = static_cast<int>(NoNullNumber(document.FieldByName("Status")).AsInteger());
  // Starts as Error, so an exception or a status without a branch below ends there; success has to
  // be set expressly.
  int new_status = QueueStatus::Error;
  std::string message;
  try {
    if (status == 10 || status == 14) {
      const std::string company = document.AsString("Company");
      const std::string ini = RetentionIni(session(), CurrentId, company);
      // Without IdUnico the document's own id keeps one draft per document.
      std::string unique_id = IniTextReadString(ini, "Retenciones", "IdUnico", "");
      if (unique_id.empty()) unique_id = CurrentId;
      const std::string answer = ExecutePostCFDI_Draft(unique_id, ini, company, CurrentId, "ECfdiRet");
      // From Status 10 a stored draft moves the document to 11, and the next run closes it through
      // the branch below. From 14 it is closed at once.
      new_status = IsOkResult(answer) ? (status == 14 ? QueueStatus::Done : 11) : QueueStatus::Error;
      message = "Create Retention Invoice:" + answer;
    } else if (status == 11 || status == 12) {
      new_status = QueueStatus::Done;
      message = "OK";
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  // Text from the draft step begins with "Create Retention Invoice:", even for a failure, so it
  // never matches here and its status comes from the answer alone. The test concerns the text
  // written by the catch.
  if (message.starts_with("Error")) new_status = QueueStatus::Error;
  // With the database away the document keeps its status for the next cycle.
  if (new_status == QueueStatus::Error && RowWaitsAfter(session(), kTag, CurrentId, message)) return message;
  // This stands outside the try: a failed write leaves Execute as an exception, which Execute_Bulk
  // logs, and the row keeps its old status.
  statements::Update(session(), "sat_cfdi_retenciones_pagos_master", CurrentId,
                     {{"Status", Value(new_status)}, {"Last_Status", Value(message)}});
  if (new_status == QueueStatus::Error)
    LogQueueRowEndedAtError(session(), kTag, CurrentId, message);
  // The message is empty when no branch took the status, as with 13; the id then makes the error
  // text.
  return new_status == QueueStatus::Error ? (message.empty() ? "Error: " + CurrentId : message) : "OK";
}

std::string TProcessRetentionsPaymentsInvoices::ExecutePostCFDI_Draft(const std::string& UniqueId,
                                                                      const std::string& myIniString,
                                                                      const std::string& myCompany,
                                                                      const std::string& mySourceId,
                                                                      const std::string& myTypeCode) {
  try {
    // Execute puts the document's id in place of an empty one. A caller passing an empty id gets a
    // new one per call, so its repeated calls don't share a draft.
    const std::string unique_id = UniqueId.empty() ? session().NewId10() : UniqueId;
    TQuery draft("dsRetentionDraft");
    const std::string opened = session().OpenDataset(
        draft, kSelectDraft, "", "", kTag, {statements::Param("company", myCompany), statements::Param("unique", unique_id)});
    if (!IsOkResult(opened)) return opened;
    // Shared by insert and update, so a refreshed draft enters the queue in the same state as a
    // new one.
    const TFieldValues values{{"Type_Code", Value(myTypeCode)}, {"Source_Text", Value(myIniString)},
                              {"Source_Type", Value("RetPaIn1")}, {"Last_Status", Value("OK")},
                              {"Source_Id", Value(mySourceId)},   {"Status", Value(10)}};
    if (draft.IsEmpty()) {
      TFieldValues row{{"Unique_Id", Value(unique_id)}, {"Company", Value(myCompany)}, {"Id", Value(session().NewId10())}};
      row.insert(row.end(), values.begin(), values.end());
      statements::Insert(session(), "electronic_invoice", row);
    } else if (NoNullNumber(draft.FieldByName("Status")).AsInteger() < 10) {
      // A draft at 10 or above already belongs to the emission queue and is left alone, still
      // answering "OK". If a document's move to 11 failed after its draft was stored, the rerun
      // finds the draft at 10, changes nothing and completes the move.
      statements::Update(session(), "electronic_invoice", draft.AsString("Id"), values);
    }
    return "OK";
  } catch (const std::exception& error) {
    // The exception's own text goes to the log only; the caller gets the fixed text below.
    LogQueueRowFailure(session(), kTag, mySourceId, "Error: Post electronic_invoice: " + std::string(error.what()));
    return "Error: Post electronic_invoice";
  }
}

}  // namespace brulon
