#pragma once
// The journal generator: turns one source record (an invoice, a payment, a
// paycheck, ...) into general-ledger journals by running the company's
// journal script of a script code (table journals_config). Each journal
// section of the script gives at most one journal: a header in
// gl_journals_master and its lines in gl_journals_detail, with Status 10.
//
// One call writes all of its journals or none: it runs in a transaction of
// its own (a savepoint when the caller's connection is already in one), so a
// caller that retries a failed document never duplicates journals. A journal
// stopped by the record or line limit is kept alone as a trace, with Status 9
// and the error text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "db/sql_dialect.h"

namespace brulon {

class TZRKUserSession;

// The reference data the generator reads for a company (its reporting
// currency, accounts, ledger, open periods, batches and exchange rates),
// kept for the calls of one batch of a queue so that each is read once a
// batch instead of once a call. Whoever makes it keeps it for one batch
// only: the data may change between batches. A batch row that a call found
// or inserted counts as known once the unit it was met in has committed:
// the call's own transaction, or, for a call inside the caller's unit, that
// unit (UnitCommitted), since a unit undone takes the row back.
class TJournalReferences {
 public:
  struct TData;
  TJournalReferences();
  ~TJournalReferences();
  TJournalReferences(const TJournalReferences&) = delete;
  TJournalReferences& operator=(const TJournalReferences&) = delete;
  TData& Data() { return *data_; }

  // The caller's unit in which calls ran has committed: the batch rows they
  // met are known from now on. Those of a unit that never committed are
  // forgotten when the next begins (NewUnit).
  void UnitCommitted();
  void NewUnit();

 private:
  std::unique_ptr<TData> data_;
};

class TProcessGLCreateJournals {
 public:
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }
  void SetZRKUserSession(TZRKUserSession* session) { FZRKUserSession = session; }

  // Type_Code of the journals_config row to run; set before each call.
  std::string JournalScriptCode;
  // The Config of that row when the caller has read it already (the first
  // row of the code and company, as the call reads it); empty: the call
  // reads it.
  std::optional<std::string> JournalScriptConfig;
  // The batch's reference data, when the caller keeps them; not owned.
  TJournalReferences* References = nullptr;
  // A call inside the caller's unit queues the journals it makes for that
  // unit's COMMIT (WriteAtCommit) instead of writing them, for a caller that
  // undoes its unit whole when they fail; their numbers are taken there too,
  // by the server (NextNumberStepsAtCommit), so a company without a counter
  // row fails that COMMIT and the caller runs again without this. A journal
  // kept alone as a trace is written at once.
  bool JournalsAtCommit = false;

  // AId replaces "*currentid*" in the script's queries; ACompany selects the
  // script and is written to every row; ARevertion negates every amount and
  // dates the journal by the reversal rules; AFilter is SQL appended to the
  // source query; AInvertDebitCredit swaps every line's side; AJEDate is the
  // journal date (0: the DocDateTime of the source query's first row).
  // Answers "OK", a text beginning "OK:" for an unbalanced journal, or an
  // error text. Database errors raise std::runtime_error after the
  // transaction has been rolled back.
  std::string Create_Journals(std::string_view AId, std::string_view ACompany, bool ARevertion,
                              std::string_view AFilter, bool AInvertDebitCredit, TDateTime AJEDate);
  // For a caller whose next unit makes a journal with the same settings:
  // queues the reads that Create_Journals with these arguments begins with
  // behind the open unit's COMMIT (TZRKUserSession::ReadBehindCommit), so
  // that they cost the next unit no round trip. Only with JournalScriptConfig
  // set; reads nothing itself.
  void ReadFirstBehindCommit(std::string_view AId, std::string_view ACompany, bool ARevertion,
                             std::string_view AFilter);

 private:
  TZRKUserSession* FZRKUserSession = nullptr;
};

// The database parameter (section, key) that names further databases a
// script's Asiento.SourceDataBase and Asiento.TargetDataBase may use, besides
// the entity's own and the global database; names separated by "," or ";".
inline constexpr std::string_view kScriptDatabasesSection = "ProcessGLCreateJournals";
inline constexpr std::string_view kScriptDatabasesKey = "ScriptDatabases";

}  // namespace brulon
