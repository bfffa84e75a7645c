#pragma once
// Validation and posting of general-ledger journals, and the ledger repair
// operations that the maintenance commands run on the same class: year-end
// journals, reporting-currency recalculation, journal sums, renumbering and
// the auxiliaries sync.

#include <string>
#include <string_view>

#include "base/numbers.h"
#include "db/process_base.h"

namespace brulon {

class TDataset;

// Status codes of gl_journals_master.Status and gl_journals_detail.Status.
namespace GLJournalStatus {
inline constexpr int Held = 0;
inline constexpr int Error = 9;
inline constexpr int New = 10;
inline constexpr int Validated = 11;
inline constexpr int Posted = 70;
inline constexpr int Cancelled = 75;
}  // namespace GLJournalStatus

class TprocessGLEntryJournals : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TprocessGLEntryJournals";

  // While true, Execute leaves its journal untouched. Nothing sets it today.
  bool PleaseShutDown = false;

  // Validates the new journals (at most the batch size) and posts every
  // validated one. "OK", or "|" + message for each failed journal.
  std::string Execute_Bulk() override;
  // Validates one journal by its Id; "OK" or the message stored in Last_Status.
  std::string Execute(const std::string& CurrentId);

  // Posts every line in Status 11 into gl_balances and marks masters and
  // lines 70, all in one transaction.
  void UpdateGLBalances();

  // Year-end journals (created held, Status 0).
  std::string CreateYearEndJournalEntry(const std::string& ACompany, const std::string& AEarningAccountNumber,
                                        const std::string& AYear);
  std::string CreateYearEndEarningJournalEntry(const std::string& ACompany,
                                               const std::string& AEarningAccountNumber, const std::string& AYear);

  // Reporting amounts of the posted journals of one company and month,
  // from the process row `processId`.
  std::string UpdateGLReportingExchange(const std::string& processId);

  // Journal sums and renumbering, from a process row.
  std::string Execute_Bulk_GLMasterDebitsCredits(const std::string& processId);
  std::string GL_SumDebitsCredits(const std::string& GLId);
  std::string GL_Renumbering(const std::string& AProcess_Id);

  // Appends the missing gl_auxiliaries rows of every legal entity.
  std::string SyncAllAuxiliaries() override;

 private:
  enum class TYearEndKind { Opening, Closing };
  std::string CreateYearEnd(TYearEndKind kind, const std::string& ACompany,
                            const std::string& AEarningAccountNumber, const std::string& AYear);

  void SyncTaxes_GL_Auxiliaries(const std::string& company);
  void SyncContactsLegalEntity_GL_Auxiliaries(const std::string& company);
  void SyncBU_GL_Auxiliaries(const std::string& company);
  void SyncCC_GL_Auxiliaries(const std::string& company);
};

}  // namespace brulon
