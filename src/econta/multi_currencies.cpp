// The multi-currency process: its six queues and the journals of the two
// kinds of revaluation masters.
#include "econta/multi_currencies.h"

#include <functional>

#include "base/dataset.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = TprocessMultiCurrencies::kComponentName;
constexpr std::string_view kNotFound =
    "Error: No se encontró registro en la tabla documents_exchanges_rates_master con id : ";

struct TQueue {
  std::string_view table;
  std::string_view condition;  // of the selection
  int success;
  std::string_view message_column;
  std::function<std::string(TprocessMultiCurrencies&, const std::string&)> handler;
};

}  // namespace

std::string TprocessMultiCurrencies::Execute_Bulk() {
  TZRKUserSession& db = session();
  const TQueue queues[] = {
      {"process", "[Process_Type] = 'GLExchRate' AND [Status] = 10", 70, "Last_Status_Info",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.Calculate_Exchange_rate_loss(id); }},
      {"documents_exchanges_rates_master", "[Status] = 10", 70, "Last_Status",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.CreateRevaluationGLJournal(id); }},
      {"gl_revaluation_master", "[Status] = 10", 12, "Last_Status",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.Revaluation_Account(id); }},
      {"gl_revaluation_master", "[Status] = 12", 70, "Last_Status",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.CreateAccountRevaluationGLJournal(id); }},
      {"process", "[Process_Type] = 'GLFCxC' AND [Status] = 10", 70, "Last_Status_Info",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.GLExchangeFluctuationCxC(id); }},
      {"process", "[Process_Type] = 'GLFCxP' AND [Status] = 10", 70, "Last_Status_Info",
       [](TprocessMultiCurrencies& p, const std::string& id) { return p.GLExchangeFluctuationCxP(id); }},
  };
  for (const TQueue& queue : queues) {
    // Opened in turn, so a revaluation computed by queue 3 gets its journal
    // from queue 4 in the same run.
    TQuery rows{std::string(kTag)};
    Open(db, rows,
         "SELECT [Id] FROM *database*.`*queuetable*` WHERE " + std::string(queue.condition),
         kTag, {}, {{"*queuetable*", std::string(queue.table), TSqlParamKind::Table}});
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const std::string id = rows.AsString("Id");
      // The journals and the row's outcome are one unit: a row whose outcome
      // cannot be written keeps no journal and waits for the next cycle. A
      // handler that throws ends its row at 9 instead of failing every cycle.
      WorkQueueRow(
          db, id, kTag, [&] { return queue.handler(*this, id); },
          [&](const std::string& answer) {
            const int status = IsOkResult(answer) ? queue.success : QueueStatus::Error;
            // The session fits a long generator text to the message column.
            return db.UpdateRow(queue.table, id,
                                {{"Status", status}, {std::string(queue.message_column), Value(answer)}});
          });
    }
  }
  return "";
}

std::string TprocessMultiCurrencies::CreateMasterJournal(const std::string& master_id, std::string_view table,
                                                         std::string_view script) {
  TZRKUserSession& db = session();
  TQuery master{std::string(kTag)};
  Open(db, master, "SELECT * FROM *database*.`*mastertable*` WHERE [Id] = '*currentid*'", kTag, master_id,
       {{"*mastertable*", std::string(table), TSqlParamKind::Table}});
  if (master.RecordCount() != 1) return std::string(kNotFound) + master_id;
  TProcessGLCreateJournals journals;
  journals.SetZRKUserSession(&db);
  journals.JournalScriptCode = std::string(script);
  return journals.Create_Journals(master_id, master.AsString("Company"), false, "", false, 0);
}

std::string TprocessMultiCurrencies::CreateRevaluationGLJournal(const std::string& MasterId) {
  return CreateMasterJournal(MasterId, "documents_exchanges_rates_master", "RevaluationDocuments");
}

std::string TprocessMultiCurrencies::CreateAccountRevaluationGLJournal(const std::string& MasterId) {
  // The not-found text names documents_exchanges_rates_master here too.
  return CreateMasterJournal(MasterId, "gl_revaluation_master", "RevaluationAccounts");
}

}  // namespace brulon
