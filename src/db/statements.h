#pragma once
// Statement helpers for processes. Unlike the bare session calls they throw
// std::runtime_error with the gateway's text when a statement fails, so that
// a failed query is never read as "no rows" and a failed command is never
// reported as done.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"
#include "db/sql_dialect.h"
#include "db/user_session.h"

namespace brulon::statements {

void Open(TZRKUserSession& session, TDataset& dataset, std::string_view sql, std::string_view reference,
          std::string_view current_id = {}, const TSqlParams& extra = {});
void Exec(TZRKUserSession& session, std::string_view sql, const TSqlParams& extra = {});
void Update(TZRKUserSession& session, std::string_view table, std::string_view id, const TFieldValues& values);
// The same update of a company table's row queued for the open unit's COMMIT
// (WriteAtCommit), for a row nothing in the unit reads back; a value the
// column refuses throws now.
void UpdateAtCommit(TZRKUserSession& session, std::string_view table, std::string_view id,
                    const TFieldValues& values);
void Insert(TZRKUserSession& session, std::string_view table, const TFieldValues& values);

// A text value placeholder: "*name*" = value, escaped where it lands.
TSqlParam Param(std::string_view name, std::string_view value);

// A list of quoted literals for "IN (*list*)", each quote doubled: the
// gateway escapes every item again where it lands.
std::string QuotedList(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last);
// An id that stands in a quoted list as it is, whatever the server's escape
// settings: letters and digits of ASCII, "-" and "_".
bool PlainId(std::string_view id);

// The whole number of a text, 0 when it is not one.
int64_t WholeNumberOrZero(std::string_view text);

// The first day of a period and the first day after it, as parameters
// "rangefrom" and "rangeto" ("2024-05-01", "2024-06-01"): a statement
// compares the date column itself with them (>= and <), where YEAR() or
// MONTH() of the column would keep its index from serving. `month` 0 is the
// whole year, `day` 0 the whole month; a period that is no date matches
// nothing.
TSqlParams DateRangeParams(int64_t year, int64_t month = 0, int64_t day = 0);

// Reads the process row `id` into `row`. False when the query succeeded and
// found no row.
bool ReadProcessRow(TZRKUserSession& session, TDataset& row, std::string_view id, std::string_view reference);

}  // namespace brulon::statements
