#pragma once
// Statement helpers of the journal posting class. Unlike the bare session
// calls they throw std::runtime_error with the gateway's text when a
// statement fails, so that a failed query is never read as "no rows" and a
// failed command is never reported as done.

#include <string>
#include <string_view>

#include "base/dataset.h"
#include "db/sql_dialect.h"
#include "db/user_session.h"

namespace brulon::gl_posting {

void Open(TZRKUserSession& session, TDataset& dataset, std::string_view sql, std::string_view reference,
          std::string_view current_id = {}, const TSqlParams& extra = {});
void Exec(TZRKUserSession& session, std::string_view sql, const TSqlParams& extra = {});
void Update(TZRKUserSession& session, std::string_view table, std::string_view id, const TFieldValues& values);
void Insert(TZRKUserSession& session, std::string_view table, const TFieldValues& values);
// Takes the next journal number of the company's gr_next_numbers counter
// (1 when the company has no counter yet, which is then created).
int64_t TakeNextJournalNumber(TZRKUserSession& session, const std::string& company, std::string_view reference);

// A text value placeholder: "*name*" = value, escaped where it lands.
TSqlParam Param(std::string_view name, std::string_view value);

// The whole number of a text, 0 when it is not one.
int64_t WholeNumberOrZero(std::string_view text);

// Reads the process row `id` into `row`. False when the query succeeded and
// found no row.
bool ReadProcessRow(TZRKUserSession& session, TDataset& row, std::string_view id, std::string_view reference);

}  // namespace brulon::gl_posting
