#include "service/run_row_counts.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "base/id_manager.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TProcessEntity.RowCounts";

// The queue tables of a company database and the rows of each that a queue
// takes work from, as the queues select them: follow-up codes 11 to 16 and
// the treasury requests 21 and 25 wait as 10 does; where a queue takes a
// code of its own (an assignment at 8, an invoice to reverse at 74, a
// received CFDI at 71 to be made into its document, a treasury document at
// 71 to be applied, a paycheck at 71 whose journals are asked for, a bank
// statement line at 30 waiting for its balance check) the table says so.
struct TQueueTable {
  std::string_view table;
  std::string_view waiting;
};
constexpr TQueueTable kQueueTables[] = {
    {"process", "[Status] BETWEEN 10 AND 25"},
    {"files_inbox", "[Status] BETWEEN 10 AND 16"},
    {"purchases_sales_master",
     "[Status] BETWEEN 10 AND 16 OR ([Status] = 8 AND [Type_Code] = 'SC') "
     "OR ([Status] = 74 AND [Type_Code] IN ('SI', 'SC'))"},
    {"inventory_transactions", "[Status] BETWEEN 10 AND 16"},
    {"gl_journals_master", "[Status] BETWEEN 10 AND 16"},
    {"fixed_assets_depreciation_amortization", "[Status] BETWEEN 10 AND 16"},
    {"treasury_master", "[Status] BETWEEN 10 AND 16 OR [Status] = 71"},
    {"treasury_bank_statement", "[Status] BETWEEN 10 AND 16 OR [Status] = 30"},
    {"electronic_invoice",
     "[Status] BETWEEN 10 AND 16 OR ([Status] = 71 AND [Type_Code] IN ('ECfdi32In', 'ECfdi33In', 'ECfdi40In', "
     "'ECfdi33InR', 'ECfdi40InR', 'ECfdi33Eg', 'ECfdi40Eg', 'ECfdi33EgR', 'ECfdi40EgR'))"},
    {"electronic_invoice_cancel", "[Status] BETWEEN 10 AND 16"},
    {"sat_payments_master", "[Status] BETWEEN 10 AND 16"},
    {"sat_cfdi_retenciones_pagos_master", "[Status] BETWEEN 10 AND 16"},
    {"sat_carta_porte_master", "[Status] BETWEEN 10 AND 16"},
    {"sat_cfdi_descargamasiva", "[Status] BETWEEN 10 AND 16"},
    {"payroll_paychecks_master", "[Status] BETWEEN 10 AND 16 OR [Status] = 71"},
    {"payroll_paychecks_employee", "[Status] BETWEEN 10 AND 16"},
    {"import_data_files", "[Status] BETWEEN 10 AND 16"},
    {"documents_exchanges_rates_master", "[Status] BETWEEN 10 AND 16"},
    {"gl_revaluation_master", "[Status] BETWEEN 10 AND 16"},
};

using TIdsByTable = std::map<std::string, std::set<std::string>>;

long long SecondOf(TDateTime moment) {
  static const TDateTime kEpoch2000 = *EncodeDate(2000, 1, 1);
  return SecondsBetween(moment, kEpoch2000);
}

// Record ids begin with their second: those made from `first` to `last`
// lie from the first id of `first` to the first id after `last`.
TSqlParams IdsOfSeconds(long long first, long long last) {
  return {statements::Param("firstid", TZRKIdManager::EncodeId10(first, 0, 0)),
          statements::Param("afterid", TZRKIdManager::EncodeId10(last + 1, 0, 0))};
}

std::string SelectFrom(std::string_view table, std::string_view columns, std::string_view where) {
  return "SELECT '" + std::string(table) + "' AS [Queue_Table], " + std::string(columns) + " FROM *database*.[" +
         std::string(table) + "] WHERE " + std::string(where);
}

constexpr std::string_view kMadeInSeconds = "([Id] >= '*firstid*' AND [Id] < '*afterid*')";

struct TQueueRows {
  TIdsByTable waiting;
  TIdsByTable made;  // in the seconds asked for
};

// Every waiting row of every queue table and, when `made` is asked, the
// rows made in the seconds of `params`: one statement.
TQueueRows ReadQueueRows(TZRKUserSession& session, bool made, const TSqlParams& params) {
  auto select = [](bool with_made) {
    std::string sql;
    for (const TQueueTable& queue : kQueueTables) {
      sql += (sql.empty() ? "" : " UNION ALL ") + SelectFrom(queue.table, "'waiting' AS [Kind], [Id]", queue.waiting);
      if (with_made) sql += " UNION ALL " + SelectFrom(queue.table, "'made' AS [Kind], [Id]", kMadeInSeconds);
    }
    return sql;
  };
  static const std::string select_waiting = select(false), select_both = select(true);
  TQuery rows("RowCounts");
  statements::Open(session, rows, made ? select_both : select_waiting, kTag, {}, params);
  TQueueRows found;
  for (rows.First(); !rows.Eof(); rows.Next())
    (rows.AsString("Kind") == "made" ? found.made : found.waiting)[rows.AsString("Queue_Table")].insert(
        rows.AsString("Id"));
  return found;
}

bool Holds(const TIdsByTable& ids, const std::string& table, const std::string& id) {
  const auto found = ids.find(table);
  return found != ids.end() && found->second.contains(id);
}

}  // namespace

void TRunRowCounter::Before(TZRKUserSession& session) {
  started_ = Now();
  // The rows already made in the run's first second (by an earlier run, say)
  // are not the run's.
  const long long first = SecondOf(started_);
  TQueueRows rows = ReadQueueRows(session, true, IdsOfSeconds(first, first));
  waiting_before_ = std::move(rows.waiting);
  made_before_ = std::move(rows.made);
}

TRunRowCounts TRunRowCounter::After(TZRKUserSession& session) const {
  const TIdsByTable waiting_after = ReadQueueRows(session, false, {}).waiting;
  TRunRowCounts counts;
  for (const auto& [table, ids] : waiting_after) counts.waiting += static_cast<int64_t>(ids.size());

  // The rows made in the run, and those that waited before and wait no more.
  TSqlParams params = IdsOfSeconds(SecondOf(started_), SecondOf(Now()));
  std::string sql;
  for (const TQueueTable& queue : kQueueTables) {
    const std::string table(queue.table);
    sql += (sql.empty() ? "" : " UNION ALL ") + SelectFrom(table, "[Id], [Status]", kMadeInSeconds);
    std::vector<std::string> left;
    if (auto before = waiting_before_.find(table); before != waiting_before_.end())
      for (const std::string& id : before->second)
        if (!Holds(waiting_after, table, id)) left.push_back(id);
    if (left.empty()) continue;
    const std::string placeholder = "left" + std::to_string(params.size());
    sql += " OR [Id] IN (*" + placeholder + "*)";
    params.push_back(statements::Param(placeholder, statements::QuotedList(left.cbegin(), left.cend())));
  }

  TQuery rows("RowCounts");
  statements::Open(session, rows, sql, kTag, {}, params);
  TIdsByTable counted;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string table = rows.AsString("Queue_Table"), id = rows.AsString("Id");
    // A row that waits is one of the waiting; one found by both conditions
    // counts once.
    if (Holds(waiting_after, table, id) || (Holds(made_before_, table, id) && !Holds(waiting_before_, table, id)))
      continue;
    if (!counted[table].insert(id).second) continue;
    const int64_t status = NoNullNumber(rows.FieldByName("Status")).AsInteger();
    if (status == QueueStatus::Error) ++counts.ended_error;
    else if (status >= QueueStatus::Done && status <= QueueStatus::Reversed) ++counts.ended_done;
  }
  return counts;
}

std::string RunRowCountsText(const TRunRowCounts& counts) {
  return ", " + std::to_string(counts.ended_done) + " row" + (counts.ended_done == 1 ? "" : "s") + " ended 70, " +
         std::to_string(counts.ended_error) + " ended 9, " + std::to_string(counts.waiting) + " waiting";
}

}  // namespace brulon
