#include "db/next_number.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "NextNumber";

// LAST_INSERT_ID(expr) hands the new value back on this connection, so the
// increment and the read are one statement under the row's lock.
constexpr std::string_view kIncrement =
    "UPDATE `*database*`.`*countertable*` SET `*countercolumn*` = LAST_INSERT_ID(COALESCE(`*countercolumn*`, 0) + *countercount*) "
    "WHERE [Company] = '*countercompany*'";
constexpr std::string_view kRaise =
    "UPDATE `*database*`.`*countertable*` SET `*countercolumn*` = GREATEST(COALESCE(`*countercolumn*`, 0), "
    "CAST('*counterfloor*' AS SIGNED)) WHERE [Company] = '*countercompany*'";
constexpr std::string_view kExists = "SELECT [Id] FROM `*database*`.`*countertable*` WHERE [Company] = '*countercompany*'";
constexpr std::string_view kIncrementRow =
    "UPDATE `*database*`.`*countertable*` SET `*countercolumn*` = LAST_INSERT_ID(COALESCE(`*countercolumn*`, 0) + 1) "
    "WHERE [Id] = '*counterrow*' AND [Company] = '*countercompany*'";
constexpr std::string_view kTaken = "SELECT LAST_INSERT_ID() AS [Number]";
// Inside a compound statement, after kIncrement: LAST_INSERT_ID() holds the
// number only where the step changed the row.
constexpr std::string_view kNoCounterRowStops =
    "IF ROW_COUNT() = 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'The company has no counter row'; "
    "END IF";
constexpr std::string_view kCreate =
    "INSERT INTO `*database*`.`*countertable*` ([Id], [Company], `*countercolumn*`) "
    "VALUES ('*counterid*', '*countercompany*', *countercount*)";

void Check(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

TSqlParams CounterParams(std::string_view table, std::string_view column, std::string_view company,
                         std::string_view database, const char* caller) {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  if (!schema || !FindSchemaColumn(*schema, column) || !FindSchemaColumn(*schema, "Company"))
    throw std::invalid_argument(std::string(caller) + ": " + std::string(table) + "." + std::string(column) +
                                " is not a counter of the company schema");
  TSqlParams params = {{"*countertable*", std::string(table), TSqlParamKind::Table},
                       {"*countercolumn*", std::string(column), TSqlParamKind::Identifier},
                       {"*countercompany*", std::string(company)}};
  if (!database.empty()) params.push_back({"*database*", std::string(database), TSqlParamKind::Identifier});
  return params;
}

// The number the increment set. The client hands back LAST_INSERT_ID(expr)
// of an UPDATE with its answer; asked for only when it did not.
int64_t Taken(TZRKUserSession& session, const TSqlParams& params, const TQuery& update) {
  if (update.LastInsertId() > 0 && update.LastInsertId() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(update.LastInsertId());
  TQuery number{std::string(kTag)};
  Check(session.OpenDataset(number, kTaken, "", "", kTag, params));
  return NoNullNumber(number.FieldByName("Number")).AsInteger();
}

}  // namespace

int64_t TakeNextNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                       std::string_view company, const TNextNumberOptions& options) {
  return TakeNextNumbers(session, table, column, company, 1, options);
}

int64_t TakeNextNumbers(TZRKUserSession& session, std::string_view table, std::string_view column,
                        std::string_view company, int64_t count, const TNextNumberOptions& options) {
  if (count < 1) throw std::invalid_argument("TakeNextNumbers: " + std::to_string(count) + " numbers asked for");
  TSqlParams params = CounterParams(table, column, company, options.database, "TakeNextNumber");
  params.push_back({"*countercount*", std::to_string(count)});
  // Outside a transaction a step that lost to another transaction runs again;
  // inside one the loss throws and the caller's unit decides.
  TQuery update{std::string(kTag)};
  auto increment = [&]() {
    Check(RetryConflicts(session, [&] { return session.ExecuteQuery(update, kIncrement, params); }));
    return update.RowsAffected();
  };

  // The last of the numbers taken is the counter's new value.
  auto first = [&] { return Taken(session, params, update) - count + 1; };
  if (increment() > 0) return first();
  if (!options.create_missing)
    throw std::runtime_error("The company " + std::string(company) + " has no " + std::string(table) + " row");
  TSqlParams create = params;
  create.push_back({"*counterid*", session.NewId10()});
  const std::string created = RetryConflicts(session, [&] { return session.ExecuteQuery(kCreate, create); });
  if (IsOkResult(created)) return 1;
  if (IsTransactionConflict(created)) throw std::runtime_error(created);
  // Another worker created the row in the meantime (the company is a unique
  // key): take the number from its row.
  if (increment() > 0) return first();
  throw std::runtime_error(created);
}

TDialectStatement NextNumberStep(std::string_view table, std::string_view column, std::string_view company,
                                 const TNextNumberOptions& options) {
  TSqlParams params = CounterParams(table, column, company, options.database, "NextNumberStep");
  params.push_back({"*countercount*", "1"});
  return {std::string(kIncrement), std::move(params)};
}

std::vector<TDialectStatement> NextNumberStepsAtCommit(std::string_view table, std::string_view column,
                                                       std::string_view company, const TNextNumberOptions& options) {
  std::vector<TDialectStatement> steps = {NextNumberStep(table, column, company, options)};
  steps.push_back({std::string(kNoCounterRowStops), {}});
  return steps;
}

TComputedColumn TakenAtCommit(std::string_view column) { return {std::string(column), "LAST_INSERT_ID()"}; }

int64_t TakenNextNumber(TZRKUserSession& session, const TQuery& step, std::string_view table, std::string_view column,
                        std::string_view company, const TNextNumberOptions& options) {
  if (step.RowsAffected() == 0) return TakeNextNumber(session, table, column, company, options);
  return Taken(session, CounterParams(table, column, company, options.database, "TakenNextNumber"), step);
}

void RaiseNextNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                     std::string_view company, int64_t at_least, const TNextNumberOptions& options) {
  TSqlParams params = CounterParams(table, column, company, options.database, "RaiseNextNumber");
  params.push_back({"*counterfloor*", std::to_string(at_least)});
  TQuery update{std::string(kTag)};
  auto raise = [&] { Check(RetryConflicts(session, [&] { return session.ExecuteQuery(update, kRaise, params); })); };
  raise();
  if (update.RowsAffected() > 0) return;
  // No change: the counter was already there, or the company has no row.
  TQuery row{std::string(kTag)};
  Check(session.OpenDataset(row, kExists, "", "", kTag, params));
  if (!row.IsEmpty()) return;
  if (!options.create_missing)
    throw std::runtime_error("The company " + std::string(company) + " has no " + std::string(table) + " row");
  TakeNextNumber(session, table, column, company, options);
  raise();
}

std::optional<int64_t> TakeRowNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                                     std::string_view id, std::string_view company) {
  TSqlParams params = CounterParams(table, column, company, {}, "TakeRowNumber");
  params.push_back({"*counterrow*", std::string(id)});
  TQuery update{std::string(kTag)};
  Check(RetryConflicts(session, [&] { return session.ExecuteQuery(update, kIncrementRow, params); }));
  if (update.RowsAffected() == 0) return std::nullopt;
  return Taken(session, params, update);
}

}  // namespace brulon
