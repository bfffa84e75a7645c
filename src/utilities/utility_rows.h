#pragma once
// Small helpers the utility commands share: the queue row by its Id, the
// year and month of a command's parameters, and a month as a date range.

#include <optional>
#include <string>
#include <string_view>

#include "base/dataset.h"
#include "db/sql_dialect.h"

namespace brulon {

class TZRKUserSession;

inline constexpr std::string_view kNoRecs = "Error: No recs";
inline constexpr std::string_view kBadYearMonth = "Error: Año o mes inválido";

// Reads the process row `id` into `row`; false when the query succeeded and
// found no row; a failed query throws std::runtime_error with its text.
bool ReadUtilityRow(TZRKUserSession& session, TQuery& row, std::string_view id, std::string_view reference);

// Throws when the closing write of a row (`written`, its answer) did not
// stay: TTransactionConflict when it lost to another transaction, otherwise
// TRowEndRefused, so that the dispatcher lets the row wait instead of ending
// it at 9.
void CheckRowEnd(const std::string& written);

struct TYearMonth {
  int year = 0;
  int month = 0;
  // "*from*" and "*to*": the first day of the month and of the next one, so
  // a DateTime column is compared as a range (an index serves it).
  TSqlParams RangeParams() const;
  std::string TwoDigitMonth() const;
};

// Whole numbers, the year 1 to 9999 and the month 1 to 12 (blanks around
// allowed); nullopt for anything else, before any of it reaches SQL.
std::optional<TYearMonth> ReadYearMonth(std::string_view year, std::string_view month);

}  // namespace brulon
