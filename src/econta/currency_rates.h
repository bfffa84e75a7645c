#pragma once
// The registered exchange rates of a company (local-currency units per unit
// of a foreign currency, four decimals), its local currency and currency
// codes, read once per request and kept for its length.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

class TZRKUserSession;

class TCurrencyRates {
 public:
  TCurrencyRates(TZRKUserSession& session, std::string company) : session_(session), company_(std::move(company)) {}

  // rate(c, d): the Exchange of the company's first currencies_exchanges row
  // of currency `currency` on the day of `day`; 0 when there is none.
  TCurrency Rate(const std::string& currency, TDateTime day);
  // The Id of the company's first currency with Local_Currency = 1; empty
  // when it has none.
  std::string LocalCurrency();
  // The Code of the company's currency `id`; empty when not found.
  std::string Code(const std::string& id);

 private:
  TZRKUserSession& session_;
  std::string company_;
  std::map<std::pair<std::string, int64_t>, TCurrency> rates_;
  std::map<std::string, std::string> codes_;
};

// The first day of a month (nullopt when year and month form no date), the
// day before it (P) and the month's last day (E), all at 00:00.
struct TMonthDays {
  TDateTime first = 0, previous_end = 0, end = 0;
};
std::optional<TMonthDays> MonthDays(int year, int month);

}  // namespace brulon
