// Statement helpers that throw on a failed statement.
#include "db/statements.h"

#include <algorithm>
#include <stdexcept>

#include "base/strings.h"
#include "db/process_queue.h"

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

void Insert(TZRKUserSession& session, std::string_view table, const TFieldValues& values) {
  std::string result = session.InsertRow(table, values);
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

TSqlParam Param(std::string_view name, std::string_view value) {
  return TSqlParam{"*" + std::string(name) + "*", std::string(value), TSqlParamKind::Value, false};
}

bool PlainId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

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

int64_t WholeNumberOrZero(std::string_view text) { return ParseInteger(Trim(text)).value_or(0); }

bool ReadProcessRow(TZRKUserSession& session, TDataset& row, std::string_view id, std::string_view reference) {
  Open(session, row, "SELECT * FROM *database*.process WHERE Id = '*currentid*'", reference, id);
  return !row.IsEmpty();
}

}  // namespace brulon::statements
