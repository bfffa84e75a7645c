#pragma once
// Journals kept in an outside ledger (SAP, Oracle) arrive as staged lines in
// gl_journals_import_detail, grouped by the outside journal id NumUnidenPol.
// This process gives SAP lines their debit or credit from the posting key,
// gives Oracle journals GL numbers of their own, and on request by an
// "Addons" queue row ("APPLY_EXTERNALS_AUXILIARIES") exports one month of a
// company's staged journals into gl_batches, gl_journals_master and
// gl_journals_detail, left in Status 10 for the posting process.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/dataset.h"
#include "db/process_base.h"

namespace brulon {

class TprocessExternalAuxiliaries : public TProcessBase {
 public:
  std::string Execute_Bulk() override;

  // Handles one queue row; an error text when it stops before writing the
  // row, "OK" after writing it (the outcome of the exports is on the row).
  std::string Apply_GLJournalsImportDetail(const std::string& vid);
  // GL numbers for the staged journals of the queue row's company and year.
  std::string Assign_GLNumber(const std::string& vid);
  // Debit or credit from the SAP posting key, for lines that have neither.
  void Update_PostingKeys();
  // Exports one staged journal (NumUnidenPol vid of the year and month) of
  // `company` into that company's ledger. "OK" or an error text; throws
  // std::runtime_error for a journal number that is not a number or a
  // failed write (the journal's writes are then undone).
  std::string Export_Journals(const std::string& vid, const std::string& company, const std::string& Year,
                              const std::string& Month);

  // Journal lines exported for the current queue row.
  int32_t vCountJournalDetail = 0;
  // The queue row's company's batches, opened once per queue row.
  TQuery vSDS_Batches{"vSDS_Batches"};

 private:
  // The gl_accounts Id of an outside account number in the company's chart
  // (empty when unknown), cached for the queue row.
  std::string AccountId(const std::string& company, const std::string& account);

  std::map<std::string, std::string> account_ids_;
};

// The line limit per queue row after which no further journal is started.
inline constexpr int32_t kExternalJournalLineLimit = 10000;

}  // namespace brulon
