#pragma once
// The lines of one journal: every detail entry of the script section applied
// to every row of the source query, then the summary entries, then the
// balance check with its automatic adjustment. Lines are kept in memory (the
// generator stores them with the header); contacts missing from gr_contacts
// are copied there as the lines meet them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/numbers.h"
#include "db/table_rows.h"
#include "ledger/journal_script.h"
#include "ledger/string_grid.h"

namespace brulon {

class TEditExp;
class TQuery;
class TZRKUserSession;

// Columns of gl_journals_detail that lines write, in this order.
std::vector<std::string> JournalLineColumns();

// Copies the contacts of journal lines from contacts_legal_entities into
// gr_contacts (both in the entity's own database), once per contact.
class TJournalContactCopier {
 public:
  TJournalContactCopier(TZRKUserSession& session, std::string company)
      : session_(session), company_(std::move(company)) {}
  // Throws std::runtime_error when a statement fails.
  void Copy(const std::string& contact);

 private:
  TZRKUserSession& session_;
  std::string company_;
  std::unordered_set<std::string> known_;  // found in gr_contacts, copied, or found nowhere
};

// What the journal header gives the lines.
struct TJournalLinesContext {
  TZRKUserSession* session = nullptr;  // record ids
  std::string script_code;
  std::string journal_id;
  std::string company;
  bool reversal = false;
  bool invert_debit_credit = false;
  int64_t line_limit = 0;
  // The company's accounts: lower-cased account number -> record id.
  const std::unordered_map<std::string, std::string>* accounts = nullptr;
  std::string reporting_currency;
  TCurrency exchange_rate;
  std::string journal_type;
  TEditExp* amount = nullptr;
  TEditExp* reporting_amount = nullptr;
  TEditExp* source_amount = nullptr;
  TStringGrid* variables = nullptr;
  TJournalContactCopier* contacts = nullptr;
};

// Result of writing the lines.
struct TJournalLinesResult {
  std::string text;             // "OK", an unbalanced text, or the line-limit error
  bool limit_exceeded = false;  // the journal must get the error status
};

// Writes the lines of one journal into `lines` (rows of JournalLineColumns()).
// The source query is walked from its first row and left on its first row.
TJournalLinesResult WriteJournalLines(const TJournalSection& section, TQuery& source,
                                      const TJournalLinesContext& context, TTableRows& lines);

}  // namespace brulon
