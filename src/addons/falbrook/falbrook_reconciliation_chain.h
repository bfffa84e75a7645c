#pragma once
// The reconciliation chain of the falbrook add-on as one table: eight links
// in their fixed order, each selecting imported journal lines with one
// statement (configured in xx_process_files_config, or fixed here) and
// handing every line to one routine of the add-on with the line's own Id and
// Company. A link whose routine is empty is not part of the build: it is
// skipped and StepsNotBuiltNotes names it.
//
// The configured statements are installation data and may select lines of
// any company; each line is handled for its own company (its invoice cache,
// its contacts). A configured link whose row is missing, whose Config is
// empty or is not one read-only SELECT, or whose lines carry no Id and
// Company, is skipped with a log line. One line's failure is logged and the
// walk goes on.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class Taddon_falbrook_processFiles;

namespace falbrook {

// Switch of the four account links; the other links have none.
inline constexpr std::string_view kAccountLinksGate = "ExecuteProcessCFDI_Update_UniqueID_Reception";
// The year whose lines the bank link leaves out ("FALBROOK", read as written).
inline constexpr std::string_view kBankLinksExcludedYear = "BankLinksExcludedYear";
inline constexpr std::string_view kBankLinksExcludedYearDefault = "2014";

// What a link hands its routine for one line.
struct TChainCall {
  std::string id;        // the line's Id
  std::string company;   // the line's Company
  std::string clearing;  // "0" or "1" for the account links, else empty
};
using TChainLinkRoutine = std::function<std::string(Taddon_falbrook_processFiles&, const TChainCall&)>;
// The progress line of a line: its Id, its position from 1 and the number of lines.
using TChainProgress = std::function<std::string(std::string_view id, size_t counter, size_t total)>;

struct TChainLink {
  int number = 0;                // 1 to 8
  std::string routine_name;      // as the chain names it
  std::string config_key;        // Description of its xx_process_files_config row; empty: fixed_sql
  std::string fixed_sql;
  std::string config_tag;        // reference tag of the configuration query
  std::string record_tag;        // reference tag of the line query
  bool gated = false;            // walks only when kAccountLinksGate is "on" (default "on")
  bool invoice_cache = false;    // the line's company's invoice cache is open before its call
  std::string clearing;          // handed to the routine
  std::string log_before_query;  // before the line query
  std::string log_after_query;   // after it
  std::string log_after_walk;    // after the walk
  TChainProgress progress;       // before each call; empty: none
  TChainLinkRoutine routine;     // empty: not built

  bool Built() const { return static_cast<bool>(routine); }
};

struct TReconciliationChain {
  std::vector<TChainLink> links;  // in chain order
};

// The chain of this build.
TReconciliationChain BuiltInReconciliationChain();
// One run of the chain: "Ln 706 Inicia Vinculaciones", then every built link.
void RunReconciliationChain(Taddon_falbrook_processFiles& addon, const TReconciliationChain& chain);
// "link 1 (CFDI_Update_OtherPayment)" for each link not built, in order.
std::vector<std::string> ChainLinksNotBuilt(const TReconciliationChain& chain);

}  // namespace falbrook
}  // namespace brulon
