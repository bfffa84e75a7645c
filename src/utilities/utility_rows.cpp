/*
 * Fetches a queue row by its Id, turns the answer text of a row's closing write into exceptions,
 * and checks a year and month before they become SQL parameters. Database answers are strings
 * tested with IsOkResult. A month passes through ReadYearMonth into a TYearMonth, whose
 * RangeParams give a query its two bounds.
 */
#include "utilities/utility_rows.h"

#include <cstdio>
#include <stdexcept>

#include "base/numbers.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

bool ReadUtilityRow(TZRKUserSession& session, TQuery& row, std::string_view id, std::string_view reference) {
  const std::string read = session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id] = '*currentid*'",
                                               "", id, reference);
  if (!IsOkResult(read)) throw std::runtime_error(read);
  return !row.IsEmpty();
}

void CheckRowEnd(const std::string& written) {
  if (IsOkResult(written)) return;
  // The conflict is tested first, since the throw below takes whatever answer is left.
  if (IsTransactionConflict(written)) throw TTransactionConflict(written);
  throw TRowEndRefused(written);
}

TSqlParams TYearMonth::RangeParams() const {
  char from[32], to[32];
  std::snprintf(from, sizeof from, "%04d-%02d-01", year, month);
  // December rolls into the next year: 2024 and 12 give 2024-12-01 and 2025-01-01.
  const int next_year = month == 12 ? year + 1 : year;
  const int next_month = month == 12 ? 1 : month + 1;
  std::snprintf(to, sizeof to, "%04d-%02d-01", next_year, next_month);
  return {{"*from*", from}, {"*to*", to}};
}

// Pads with a zero: 3 gives 03, 11 stays 11.
std::string TYearMonth::TwoDigitMonth() const { return (month < 10 ? "0" : "") + std::to_string(month); }

std::optional<TYearMonth> ReadYearMonth(std::string_view year, std::string_view month) {
  auto y = ParseInteger(Trim(year));
  auto m = ParseInteger(Trim(month));
  if (!y || !m || *y < 1 || *y > 9999 || *m < 1 || *m > 12) return std::nullopt;
  // ParseInteger takes an exponent or a sign; only plain digits are a year.
  for (std::string_view text : {Trim(year), Trim(month)})
    for (char c : text)
      if (c < '0' || c > '9') return std::nullopt;
  return TYearMonth{static_cast<int>(*y), static_cast<int>(*m)};
}

}  // namespace brulon
