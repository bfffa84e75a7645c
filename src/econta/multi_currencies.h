#pragma once
// The foreign-currency books of a company: exchange differences of open
// purchase and sales invoices, revaluation of ledger accounts at a month's
// closing rates, the journals of both, the exchange-fluctuation journals of
// receivables and payables, and two maintenance commands (re-rating a month's
// invoices, copying rate tables between legal entities).
//
// Queues worked by Execute_Bulk, in this order (each row ends at its success
// status or 9 with the answer):
//   1 process "GLExchRate" at 10        Calculate_Exchange_rate_loss      → 70
//   2 documents_exchanges_rates_master 10  CreateRevaluationGLJournal      → 70
//   3 gl_revaluation_master at 10       Revaluation_Account               → 12
//   4 gl_revaluation_master at 12       CreateAccountRevaluationGLJournal → 70
//   5 process "GLFCxC" at 10            GLExchangeFluctuationCxC          → 70
//   6 process "GLFCxP" at 10            GLExchangeFluctuationCxP          → 70

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TprocessMultiCurrencies : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TprocessMultiCurrencies";

  std::string Execute_Bulk() override;

  std::string Calculate_Exchange_rate_loss(const std::string& processId);
  std::string CreateRevaluationGLJournal(const std::string& MasterId);
  std::string Revaluation_Account(const std::string& vId);
  std::string CreateAccountRevaluationGLJournal(const std::string& MasterId);
  std::string GLExchangeFluctuationCxC(const std::string& AProcessId);
  std::string GLExchangeFluctuationCxP(const std::string& AProcessId);
  std::string UpdateCurrencyExchangePS(const std::string& processId);
  std::string UpdateTableCurrenciesExchanges(const std::string& processId);

 private:
  std::string CreateMasterJournal(const std::string& master_id, std::string_view table, std::string_view script);
  std::string ExchangeFluctuation(const std::string& process_id, std::string_view script);
};

}  // namespace brulon
