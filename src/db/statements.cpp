// Statement helpers that throw on a failed statement.
#include "db/statements.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "base/strings.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"

namespace brulon::statements {

void Open(TZRKUserSession& session, TDataset& dataset, std::string_view sql, std::string_view reference,
          std::string_view current_id, const TSqlParams& extra) {
  std::string result = session.OpenDataset(dataset, sql, "", current_id, reference, extra);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

void Exec(TZRKUserSession& session, std::string_view sql, const TSqlParams& extra) {
  std::string result = session.ExecuteQuery(sql, extra);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

void Update(TZRKUserSession& session, std::string_view table, std::string_view id, const TFieldValues& values) {
  std::string result = session.UpdateRow(table, id, values);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

void UpdateAtCommit(TZRKUserSession& session, std::string_view table, std::string_view id,
                    const TFieldValues& values) {
  TDialectStatement update;
  // The statement is built and checked now, so a refused value throws before anything is queued
  // for the COMMIT.
  std::string refused =
      session.UpdateRowStatement(TSchemaDatabase::Company, table, {{"Id", Value(std::string(id))}}, values, update);
  if (!IsOkResult(refused)) throw std::runtime_error(refused);
  WriteAtCommit(session, {std::move(update)});
}

void Insert(TZRKUserSession& session, std::string_view table, const TFieldValues& values) {
  std::string result = session.InsertRow(table, values);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

// The caller gives the bare name: Param("rangefrom", ...) fills "*rangefrom*". The value is not
// marked secret, so it shows in logged statements.
TSqlParam Param(std::string_view name, std::string_view value) {
  return TSqlParam{"*" + std::string(name) + "*", std::string(value), TSqlParamKind::Value, false};
}

bool PlainId(std::string_view id) {
  // An empty id is refused. The ranges are spelled out because std::isalnum depends on the locale.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// Takes a half-open range, so a long list can be sent in portions. The items a and O'Brien give
// 'a','O''Brien'. An empty range gives an empty text, which is no valid IN list, so callers test
// for it first.
std::string QuotedList(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
  std::string list;
  for (auto it = first; it != last; ++it) {
    if (!list.empty()) list += ',';
    list += '\'';
    for (char c : *it) {
      if (c == '\'') list += '\'';
      list += c;
    }
    list += '\'';
  }
  return list;
}

// A caller cannot tell a real "0" from a text that is no number.
int64_t WholeNumberOrZero(std::string_view text) { return ParseInteger(Trim(text)).value_or(0); }

bool ReadProcessRow(TZRKUserSession& session, TDataset& row, std::string_view id, std::string_view reference) {
  Open(session, row, "SELECT * FROM *database*.process WHERE Id = '*currentid*'", reference, id);
  return !row.IsEmpty();
}

TSqlParams DateRangeParams(int64_t year, int64_t month, int64_t day) {
  using namespace std::chrono;
  auto text = [](const year_month_day& date) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return std::string(out);
  };
  // The year stops at 9998 so that the day after the period is at most 9999-01-01, still four
  // digits. A day without a month is refused.
  const bool in_range = year >= 1 && year <= 9998 && month >= 0 && month <= 12 && day >= 0 && (day == 0 || month != 0);
  // The arguments are narrowed only once known to be in range; a month or day of 0 starts at 1, so
  // (2024, 0, 0) begins on 2024-01-01.
  const year_month_day first{std::chrono::year{static_cast<int>(in_range ? year : 1)},
                             std::chrono::month{static_cast<unsigned>(in_range && month ? month : 1)},
                             std::chrono::day{static_cast<unsigned>(in_range && day ? day : 1)}};
  // ok() catches days the month lacks, such as 2023-02-29. With both bounds equal, no date can be
  // >= the first and < the second.
  if (!in_range || !first.ok()) return {Param("rangefrom", "0001-01-01"), Param("rangeto", "0001-01-01")};
  year_month_day next = first;
  if (day != 0) {
    // Days are added through sys_days, which carries over month and year ends: 2024-02-29 gives
    // 2024-03-01.
    next = year_month_day{sys_days{first} + days{1}};
  } else if (month != 0) {
    // The start is the 1st, so the sum is a real date, and December rolls over: 2024-12-01 gives
    // 2025-01-01.
    next = first + months{1};
  } else {
    next = first + years{1};
  }
  return {Param("rangefrom", text(first)), Param("rangeto", text(next))};
}

}  // namespace brulon::statements
