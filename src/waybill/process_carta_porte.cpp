#include "waybill/process_carta_porte.h"

#include <stdexcept>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "waybill/carta_porte_ini.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kBatchTag = "TprocessCartaPorte";
constexpr std::string_view kTag = "processCartaPorte";

constexpr std::string_view kSelectReleased =
    "SELECT [Id] FROM *database*.[sat_carta_porte_master] WHERE ([Status] IN ('10')) AND ([Type_Code] IN ('ST')) "
    "ORDER BY [Number] LIMIT 100";
constexpr std::string_view kSelectCancelling =
    "SELECT [Id] FROM *database*.[sat_carta_porte_master] WHERE ([Status] IN ('15')) AND ([Type_Code] IN ('ST')) "
    "ORDER BY [Number] LIMIT 100";
constexpr std::string_view kSelectWaybill = "SELECT * FROM *database*.[sat_carta_porte_master] WHERE [Id]='*currentid*'";

bool BeginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void (*g_between_writes)() = nullptr;

}  // namespace

void SetCartaPorteWriteHookForTests(void (*hook)()) { g_between_writes = hook; }

std::string TprocessCartaPorte::Execute_Bulk() {
  TZRKUserSession& db = session();
  for (auto [sql, sync] : {std::pair{kSelectReleased, false}, std::pair{kSelectCancelling, true}}) {
    TQuery rows{std::string(kBatchTag)};
    const std::string opened = db.OpenDataset(rows, sql, "", "", kBatchTag);
    if (!IsOkResult(opened)) {
      // Logged and answered: the next cycle tries again.
      WriteLog("TprocessCartaPorte (entity " + db.EntityId() + "): " + opened, "Err");
      return opened;
    }
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const std::string id = rows.AsString("Id");
      try {
        if (sync) SyncCartaPorteStatus(id);
        else Execute(id);
      } catch (const std::exception& error) {
        WriteLog("TprocessCartaPorte (entity " + db.EntityId() + "): waybill " + id + ": " + error.what(), "Err");
      }
    }
  }
  return "";
}

std::string TprocessCartaPorte::Execute(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  TQuery row{""};
  if (db.OpenDataset(row, kSelectWaybill, "", CurrentId, "") != "OK" || row.IsEmpty()) return "";
  const int64_t status_before = NoNullNumber(row.FieldByName("Status")).AsInteger();
  // The e-invoice row and the waybill's outcome are one unit; one that lost
  // to another transaction (1213, 1205) runs again instead of ending the
  // waybill at 9.
  int status = QueueStatus::Error;
  std::string message;
  RunUnitOfWork(db, [&] {
    status = QueueStatus::Error;
    post_failure_.clear();
    try {
      const std::string answer = CreateCartaPorteInvoice(CurrentId);
      message = "Create E Invoice:" + answer;
      if (IsOkResult(answer)) status = status_before == 14 ? QueueStatus::Done : 11;
    } catch (const std::exception& error) {
      if (IsTransactionConflict(error.what())) throw;
      // A build that failed wrote nothing: the waybill keeps the reason.
      message = "Error: except " + std::string(error.what());
    }
    if (BeginsWith(message, "Error")) status = QueueStatus::Error;
    // A failure from here on undoes the e-invoice row too (the unit) and
    // leaves the waybill as it was, to be tried again next run.
    if (g_between_writes) g_between_writes();
    // The session fits the message to its column.
    Update(db, "sat_carta_porte_master", CurrentId, {{"Status", status}, {"Last_Status", message}});
  });
  if (status == QueueStatus::Error)
    LogQueueRowEndedAtError(db, kTag, CurrentId, post_failure_.empty() ? message : message + ": " + post_failure_);
  return "";
}

std::string TprocessCartaPorte::CreateCartaPorteInvoice(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  Open(db, row, kSelectWaybill, kTag, id);
  const std::string version = db.ParametersDatabaseRead("processCartaPorte", "CfdiVersion", "2.0");
  const std::string b64 = version == "3.0" ? CreateCartaPorteIni30(db.ZRKDatabase(), id)
                                           : CreateCartaPorteIni20(db.ZRKDatabase(), id);
  const std::string ini = Base64ToString(b64);
  // The builders never answer an empty document; if one came, nothing is
  // queued and the waybill says so instead of reporting it handed over.
  if (Trim(ini).empty()) return "Error: Empty INI document";
  const std::string unique_id =
      row.AsString("Type_Code") + FormatGeneral(NoNullNumber(row.FieldByName("Number")).AsFloat());
  const std::string type_code = row.AsString("Type_Code") == "ST" ? "ECfdi40Tr" : "";
  return PostCartaPorteElectronicInvoice(unique_id, ini, row.AsString("Company"), row.AsString("Id"), type_code);
}

std::string TprocessCartaPorte::PostCartaPorteElectronicInvoice(const std::string& unique_id,
                                                                const std::string& ini_text, const std::string& company,
                                                                const std::string& source_id,
                                                                const std::string& type_code) {
  TZRKUserSession& db = session();
  try {
    const std::string key = unique_id.empty() ? db.NewId10() : unique_id;
    TQuery existing{std::string(kTag)};
    const std::string answer = db.OpenDataset(
        existing, "SELECT * FROM *database*.[electronic_invoice] WHERE [Company]='*companyid*' and [Unique_Id]='*currentid*'",
        "", key, kTag, {{"*companyid*", company}});
    // A failed query is an error, not a row silently left unwritten.
    if (!IsOkResult(answer)) return answer;
    const TFieldValues values{{"Type_Code", type_code}, {"Source_Text", ini_text}, {"Source_Type", "STIn1"},
                              {"Last_Status", answer},  {"Source_Id", source_id},  {"Status", 10}};
    if (existing.IsEmpty()) {
      TFieldValues row{{"Unique_Id", key}, {"Company", company}, {"Id", db.NewId10()}};
      row.insert(row.end(), values.begin(), values.end());
      Insert(db, "electronic_invoice", row);
    } else if (NoNullNumber(existing.FieldByName("Status")).AsInteger() < 10) {
      Update(db, "electronic_invoice", existing.AsString("Id"), values);
    }
    return "OK";
  } catch (const std::exception& error) {
    // A lost unit is tried again by the caller; any other cause goes to the
    // log line of the waybill's end, behind the fixed text.
    if (IsTransactionConflict(error.what())) throw TTransactionConflict(error.what());
    post_failure_ = error.what();
    return "Error: Post electronic_invoice";
  }
}

void TprocessCartaPorte::SyncCartaPorteStatus(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery waybill{std::string(kBatchTag)};
  Open(db, waybill, "SELECT `Status`,`Company`,`Id` FROM *database*.[sat_carta_porte_master] WHERE [Id]='*currentid*'",
       kBatchTag, id);
  if (waybill.IsEmpty()) return;
  TQuery invoice{std::string(kBatchTag)};
  Open(db, invoice,
       "SELECT `Source_Id`,`Status`,`Company`,`Id` FROM *database*.[electronic_invoice] WHERE [Source_Id]='*currentid*' "
       "and [Company]='*company*' ORDER BY [Id] LIMIT 1",
       kBatchTag, id, {{"*company*", waybill.AsString("Company")}});
  if (invoice.IsEmpty()) return;
  Update(db, "electronic_invoice", invoice.AsString("Id"), {{"Status", waybill.FieldByName("Status")}});
}

}  // namespace brulon
