#pragma once
// The next number of a counter row, taken atomically. The counter tables
// (next_numbers, gr_next_numbers) hold one row per company with one column per
// kind of number (GL_Journal, Sales_Invoice, ...). Two workers, two servers, or
// a process and a utility command taking from one counter never get the same
// number: the increment and the read are one statement on the row, and the
// row stays locked until the caller's transaction ends (a rolled-back unit
// gives its number back). Works inside or outside a transaction. A step that
// loses to another transaction (a deadlock, a Galera certification failure,
// see IsTransactionConflict) runs again outside a transaction; inside one it
// throws with that text, so that the caller's unit (RunUnitOfWork) runs again
// and no number is taken twice or lost.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sql_dialect.h"

namespace brulon {

class TQuery;
class TZRKUserSession;

struct TNextNumberOptions {
  // The database holding the counter table; empty for the session's entity
  // database.
  std::string_view database;
  // A company without a counter row gets one, and takes 1. When false, a
  // missing row throws std::runtime_error instead.
  bool create_missing = true;
};

// Takes the next number of `column` in the company's row of `table`
// (a counter table of the company schema) and answers it: the stored value
// plus one, or 1 for a NULL value or a new row. Throws std::runtime_error
// with the gateway's text when a statement fails, std::invalid_argument for a
// table or column the schema lacks.
int64_t TakeNextNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                       std::string_view company, const TNextNumberOptions& options = {});

// The statement of TakeNextNumber's step, for a command that sends it with
// others (TZRKDatabase0::ExecuteTogether); TakenNextNumber then answers the
// number from that command's answer (`step`, the query it filled), or takes
// it as TakeNextNumber does where the step changed no row (the company has no
// counter row yet). Throws as TakeNextNumber does.
TDialectStatement NextNumberStep(std::string_view table, std::string_view column, std::string_view company,
                                 const TNextNumberOptions& options = {});
int64_t TakenNextNumber(TZRKUserSession& session, const TQuery& step, std::string_view table, std::string_view column,
                        std::string_view company, const TNextNumberOptions& options = {});
// For a unit whose writes go with its COMMIT as one compound statement
// (WriteAtCommit), so that the number costs no round trip of its own: the
// step, and a check that stops the compound where it changed no row (the
// company has no counter row yet). The insert right after them takes the
// number as the column TakenAtCommit(column) computes. A caller whose
// compound fails runs again taking the number as TakeNextNumber does, which
// makes the row.
std::vector<TDialectStatement> NextNumberStepsAtCommit(std::string_view table, std::string_view column,
                                                       std::string_view company,
                                                       const TNextNumberOptions& options = {});
TComputedColumn TakenAtCommit(std::string_view column);
// Takes `count` (at least 1) consecutive numbers at once, in the one statement
// TakeNextNumber sends for one, and answers the first: for a caller that
// knows how many it needs in its transaction. As TakeNextNumber otherwise;
// std::invalid_argument for a count below 1.
int64_t TakeNextNumbers(TZRKUserSession& session, std::string_view table, std::string_view column,
                        std::string_view company, int64_t count, const TNextNumberOptions& options = {});

// Makes the company's counter follow a number given elsewhere (a CFDI's own
// folio): the stored value becomes `at_least` when it is lower, in one
// statement that keeps the row locked until the caller's transaction ends.
// A missing row is created with `at_least`, or throws std::runtime_error when
// `options.create_missing` is false; other failures as TakeNextNumber.
void RaiseNextNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                     std::string_view company, int64_t at_least, const TNextNumberOptions& options = {});

// The next number of a counter kept on a row of its own (a billing series):
// `column` of the row `id` of `table`, plus one, taken in one statement as
// TakeNextNumber does. Empty when the company has no such row.
std::optional<int64_t> TakeRowNumber(TZRKUserSession& session, std::string_view table, std::string_view column,
                                     std::string_view id, std::string_view company);

}  // namespace brulon
