#pragma once
// Posting of purchase and sales documents (purchases_sales_master) by their
// Status: journals by the company's journal script, the treasury document
// of a document paid on the spot, then its inventory lines and inventory
// transaction. Seven processes share one routine; a table of their
// differences (types, statuses, script codes, messages, inventory step)
// tells them apart.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "db/process_base.h"
#include "db/transaction_guard.h"
#include "ledger/journal_generator.h"
#include "treasury/treasury_from_documents.h"

namespace brulon {

class TDataset;

// Document statuses as the posting processes read and write them.
namespace DocumentStatus {
inline constexpr int Error = 9;
inline constexpr int New = 10;                 // post (SI, SC: make the e-invoice and wait)
inline constexpr int Stamped = 11;             // SI, SC: stamped, post journals and treasury
inline constexpr int JournalsOnly = 12;
inline constexpr int TreasuryOnlyInvoice = 13;  // SI, SC
inline constexpr int InvoiceNoWait = 14;        // SI, SC: make the e-invoice, posted at once
inline constexpr int Reverse = 15;              // reverse the journals (SI, SC: cancel the e-invoice)
inline constexpr int PostAgain = 16;            // SI, SC: as 11
inline constexpr int Posted = 70;
inline constexpr int TreasuryOnly = 71;
inline constexpr int PostedWithTreasury = 72;
inline constexpr int ReverseInvoice = 74;       // SI, SC: reverse the journals
inline constexpr int Reversed = 75;
inline constexpr int JournalRequestFailed = 79;  // SI, SC: a Status-12 request failed
}  // namespace DocumentStatus

// One call of the journal generator: script code, source row, company,
// reversal; the generator's answer. Tests and benchmarks may put their own.
using TJournalCall =
    std::function<std::string(std::string_view script_code, const std::string& id, const std::string& company,
                              bool reversal)>;

// What tells the seven posting processes apart.
struct TDocumentPostingRules {
  enum class TKind { StatusDriven, SalesOrder, Quotation };
  enum class TInventory { None, FillThenTransaction, TransactionOnly };

  TKind kind = TKind::StatusDriven;
  std::string_view batch_tag;               // the reference tag of the batch's statements
  std::string_view queue_name;              // the queue the service log names; batch_tag when empty
  std::string_view type_condition;         // SQL condition on [Type_Code]
  std::string_view script_code;            // the script of every type but
  std::string_view credit_type;            // this one (PC), whose script is
  std::string_view credit_script_code;     // this
  std::string_view treasury_type;          // "TrCo", "TrPa" or empty
  bool journals_only_without_script_posts = false;  // SS: Status 12 and no script end in 70 "OK"
  std::string_view reversal_ok_message;    // empty: "Cancel: " + the answer
  std::string_view reversal_error_message; // empty: "Post Cancel Journals Error: " + the answer
  TInventory inventory = TInventory::FillThenTransaction;
  // SS, PR: while [Inventory] "processStock" is on, a document at 10 is the
  // stock assignment's, which runs first and moves it on to 12 (or 9): one
  // still at 10 waits for it instead of being posted without its stock.
  bool new_waits_for_stock_assignment = false;

  std::string_view QueueName() const { return queue_name.empty() ? batch_tag : queue_name; }
};

// The steps every posting process shares: the journal call, the script
// look-up, reading the document, the treasury step and the outcome.
class TDocumentPostingBase : public TProcessBase {
 public:
  void SetJournalCall(TJournalCall call) { journal_call_ = std::move(call); }

 protected:
  std::string PostJournals(std::string_view script_code, const std::string& id, const std::string& company,
                           bool reversal);
  // How many script rows of that code the company has. Within a batch
  // (TBatchScripts) each code and company is read once.
  int CountScripts(std::string_view script_code, const std::string& company);
  // The scripts CountScripts reads, and the company data the journals read,
  // while it lives are kept until it ends.
  class TBatchScripts {
   public:
    explicit TBatchScripts(TDocumentPostingBase& posting) : posting_(posting) {
      posting_.batch_scripts_.emplace();
      posting_.batch_references_ = std::make_unique<TJournalReferences>();
    }
    ~TBatchScripts() {
      posting_.batch_scripts_.reset();
      posting_.batch_references_.reset();
    }
    TBatchScripts(const TBatchScripts&) = delete;
    TBatchScripts& operator=(const TBatchScripts&) = delete;

   private:
    TDocumentPostingBase& posting_;
  };
  // Reads the document's `columns`; false when it no longer exists or cannot be read.
  bool ReadDocument(TDataset& document, const std::string& id, std::string_view reference,
                    std::string_view columns = "*");
  // Status and Last_Status (cut to the column); raises when the write fails.
  // Inside a unit the write goes with the unit's COMMIT, which raises then.
  void WriteOutcome(const std::string& id, int status, const std::string& message);
  // The answer for a document ended at 9 with no text of its own (its text
  // stays empty): why, for the log line of PostOneOfBatch.
  static std::string EndedWithoutText(int status, const TDataset& document, std::string_view script,
                                      bool journals_without_script);
  // A document with a payment of its own (Treasury_Paid 1), whose treasury
  // step writes a treasury document and asks the API server to approve it.
  static bool PaidOnTheSpot(const TDataset& document);
  // The journals, the treasury document and the outcome of a document as one
  // unit, so that a failed write of the outcome never leaves journals or a
  // treasury document that the retry writes again.
  std::unique_ptr<TTransactionGuard> OutcomeUnit();
  // Commits the unit OutcomeUnit began; the batch's journal references learn
  // what it wrote. Where the unit's journals went with its COMMIT and that
  // COMMIT failed other than by a lost database or a conflict, raises
  // TJournalsCommitFailed: a run that writes them at once tells why.
  void CommitUnit(TTransactionGuard& unit);
  class TJournalsCommitFailed : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // Whether the journals of the next OutcomeUnit go with its COMMIT (where
  // that COMMIT is the transaction's), for a caller that runs again without
  // this on TJournalsCommitFailed.
  bool commit_with_journals_ = false;
  // Whether those of the unit OutcomeUnit began do; its other writes may
  // then take their numbers at that COMMIT as well.
  bool JournalsAtCommit() const { return journals_at_commit_; }
  // The treasury step of a document (read with its Treasury_Paid), inside
  // the unit: "OK..." or the failure. The approval of the treasury document
  // it writes waits for CommitOutcome (the API server reads committed rows).
  std::string CreateTreasury(std::string_view type_code, const std::string& id, const TDataset& document);
  // Writes the outcome, runs `in_unit` (the stock step) after it in the
  // same unit, commits the unit, then asks for the approval of the
  // treasury document the unit wrote, if one waits. A refused approval
  // turns the outcome into 9 with the treasury step's text (the message up
  // to `treasury_at`, then " Create Treasury:" and the reason): the treasury
  // document stays and a posting asked again asks again. An approval that
  // got no answer puts the document at `ask_again_status`, its treasury
  // step alone, so that the next cycle asks again (or finds it approved).
  void CommitOutcome(TTransactionGuard& unit, const std::string& id, int& state, std::string& message,
                     size_t treasury_at, int ask_again_status, const std::function<void()>& in_unit = {});
  // One document of a batch by `post`: an exception (an outcome that could
  // not be written) ends that document only. It keeps its status, its unit
  // undone, for the next cycle; the failure is logged and answered. A
  // document that `post` ended at 9 (a failed answer) is logged with its
  // answer, naming the queue `where`.
  std::string PostOneOfBatch(std::string_view where, const std::string& id,
                             const std::function<std::string()>& post);

 private:
  // The script CountScripts found, handed to the generator instead of a
  // second read of the same row.
  struct TReadScript {
    std::string code, company, config;
  };

  // What CountScripts found of a code and company: the number of rows and
  // the first one's Config.
  struct TScripts {
    int count = 0;
    std::string config;
  };

  TScripts ReadScripts(std::string_view script_code, const std::string& company);

  TJournalCall journal_call_;
  TprocessTreasuryCreateFrom_Sales_Purchases::TApproval approval_;
  std::optional<TReadScript> read_script_;
  std::optional<std::map<std::pair<std::string, std::string>, TScripts>> batch_scripts_;
  std::unique_ptr<TJournalReferences> batch_references_;
  bool journals_at_commit_ = false;  // of the unit OutcomeUnit began
};

class TDocumentPostingProcess : public TDocumentPostingBase {
 public:
  explicit TDocumentPostingProcess(const TDocumentPostingRules& rules) : rules_(rules) {}
  // One batch: at most 100 pending documents of each selected status set,
  // lowest Number first. "OK" or the failures joined with "|".
  std::string Execute_Bulk() override;
  // Posts one document; the outcome is its Status and Last_Status.
  std::string Execute(const std::string& CurrentId);

  const TDocumentPostingRules& Rules() const { return rules_; }

 private:
  std::string RunBatch(std::string_view statuses);
  // New documents left to a stock assignment that server.ini switches off
  // never post: they say so on their rows, and the log says it once.
  void NoteAssignmentSwitchedOff();
  std::string ExecuteOnce(const std::string& CurrentId);
  std::string ExecuteStatusDriven(const std::string& id, TDataset& document);
  std::string ExecuteOrderOrQuotation(const std::string& id, TDataset& document);
  // The inventory lines and transaction of a posted document, read with
  // them, in the unit of its outcome (written before it). A refusal by the
  // document's own data (an item not registered, a setting missing) comes
  // before the step writes anything: it is logged and added to Last_Status after `message`,
  // `state` kept, and the journals stay. A statement that fails throws: the
  // whole unit is undone and the document waits for the next cycle, so its
  // stock is never lost nor moved twice.
  void InventoryStep(const std::string& id, TDataset& document, int state, const std::string& message);
  std::string ScriptCodeOf(std::string_view type_code) const;

  const TDocumentPostingRules& rules_;
};

const TDocumentPostingRules& SalesShipmentRules();
const TDocumentPostingRules& PurchasesReceptionRules();
const TDocumentPostingRules& PurchasesOrderRules();
const TDocumentPostingRules& PurchasesInvoiceRules();
const TDocumentPostingRules& SalesOrderRules();
const TDocumentPostingRules& SalesQuotationRules();
const TDocumentPostingRules& PurchasesQuotationRules();

class TProcessSalesShipments : public TDocumentPostingProcess {
 public:
  TProcessSalesShipments() : TDocumentPostingProcess(SalesShipmentRules()) {}
};
class TProcessPurchasesReceptions : public TDocumentPostingProcess {
 public:
  TProcessPurchasesReceptions() : TDocumentPostingProcess(PurchasesReceptionRules()) {}
};
class TProcessPurchasesOrders : public TDocumentPostingProcess {
 public:
  TProcessPurchasesOrders() : TDocumentPostingProcess(PurchasesOrderRules()) {}
};
class TProcessPurchasesInvoices : public TDocumentPostingProcess {
 public:
  TProcessPurchasesInvoices() : TDocumentPostingProcess(PurchasesInvoiceRules()) {}
};
class TProcessSalesOrders : public TDocumentPostingProcess {
 public:
  TProcessSalesOrders() : TDocumentPostingProcess(SalesOrderRules()) {}
};
class TprocessSalesQuotation : public TDocumentPostingProcess {
 public:
  TprocessSalesQuotation() : TDocumentPostingProcess(SalesQuotationRules()) {}
};
class TprocessPurchasesQuotation : public TDocumentPostingProcess {
 public:
  TprocessPurchasesQuotation() : TDocumentPostingProcess(PurchasesQuotationRules()) {}
};

// A step's answer counts as success when it begins with "OK" (so an
// unbalanced journal, "OK:Póliza creada Error:No cuadra la póliza", does).
inline bool IsStepOk(std::string_view answer) { return answer.starts_with("OK"); }

}  // namespace brulon
