#pragma once
// Values the treasury documents read the same way wherever they are made:
// amounts of a row and the exchange rate of a currency on a day.

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

class TDataset;
class TZRKUserSession;

// A payment of a document in a posted treasury document (above 10, below
// 75): its line, amount, the treasury document's rate and the SAT code of
// its currency.
struct TDocumentPayment {
  std::string line_id;
  double amount = 0;
  double rate = 0;
  std::string currency;
};
// The payments of each document, by the document's id as the lines name it.
using TPaymentsByDocument = std::map<std::string, std::vector<TDocumentPayment>, std::less<>>;

// An amount field of the current row in the four-decimal currency type, 0 for Null.
TCurrency FieldCurrency(const TDataset& row, std::string_view field);

// The currencies_exchanges rate of `currency` on the day of `day`; nullopt
// when none is stored. A failed query raises std::runtime_error.
std::optional<TCurrency> ExchangeRateOn(TZRKUserSession& session, std::string_view currency, TDateTime day,
                                        std::string_view reference);

}  // namespace brulon
