#pragma once
// What the two monthly SMB commands share: the month of the process row,
// the US-dollar rate of its last day, amounts in four-decimal fixed point,
// the audit row and the run that turns their failures into the row's text.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

class TDataset;
class TZRKUserSession;

namespace zimzam {

inline constexpr std::string_view kSmbSection = "ZIMZAM";
inline constexpr std::string_view kSmbOrderSerieId = "SmbOrderSerieId";
inline constexpr std::string_view kCollectionBankId = "CollectionBankId";
inline constexpr std::string_view kCollectionBankAccount = "CollectionBankAccount";
inline constexpr std::string_view kCollectionOurAccountId = "CollectionOurAccountId";
inline constexpr std::string_view kCommissionSupplierId = "CommissionSupplierId";
inline constexpr std::string_view kCommissionItemId = "CommissionItemId";
inline constexpr std::string_view kCommissionAccountId = "CommissionAccountId";
inline constexpr std::string_view kPayablesAccountId = "PayablesAccountId";

// A failure that ends the month with its own text ("Error: ..."); the unit
// of work is undone, so nothing of the run stays.
class ESmbMonthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSmbMonth {
  std::string process_id, company, approve_user;
  std::string first_day, last_day, next_first_day;  // YYYY-MM-DD
  TDateTime last_day_serial = 0;
  bool partly_done = false;  // the row's invoice was sent for approval (kRowPartlyDone)
};

struct TUsdRate {
  std::string currency_id;
  TCurrency rate;
};

// A column as an amount; null is 0.
TCurrency Money(const TDataset& row, std::string_view field);
// Two decimals, ties to even.
TCurrency Round2(TCurrency value);
// The company's USD currency and its rate of `day`; throws ESmbMonthError
// when there is no USD currency or the day's rate is missing or 0.
TUsdRate UsdRate(TZRKUserSession& db, const std::string& company, const std::string& day, std::string_view tag);
// The log_updates row of a new document made by the month's process row.
void InsertAudit(TZRKUserSession& db, const TSmbMonth& month, std::string_view form, const std::string& record);
// The document of `form` that the month's process row made in an earlier
// cycle, by its log_updates row; empty when there is none.
std::string RecordMadeByRow(TZRKUserSession& db, const TSmbMonth& month, std::string_view form, std::string_view tag);

// Reads the process row and its month (Parameters_1 year, Parameters_2
// month) and runs `command`; a missing setting, an ESmbMonthError or any
// other failure becomes the answer ("Error: " + message for the last).
std::string RunMonthCommand(TZRKUserSession& db, const std::string& id, std::string_view tag,
                            const std::function<std::string(const TSmbMonth&)>& command);

}  // namespace zimzam
}  // namespace brulon
