/*
 * Looks up a company's exchange rates, local currency and currency codes, and works out the
 * boundary days of a month. Rates and codes pass through maps held in the object: the first
 * question for a key runs a query, later ones are answered from memory. The local currency is
 * queried at each call, and the month calculation uses no database.
 */
#include "econta/currency_rates.h"

#include <cmath>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using namespace statements;

constexpr std::string_view kTag = "TprocessMultiCurrencies.Rates";

}  // namespace

TCurrency TCurrencyRates::Rate(const std::string& currency, TDateTime day) {
  const TDateTime date = DateOf(day);
  // The time is cut off before the key is made, so 45000.25 and 45000.75 share the entry 45000.
  auto key = std::make_pair(currency, static_cast<int64_t>(std::llround(date)));
  auto found = rates_.find(key);
  if (found != rates_.end()) return found->second;
  TQuery rate{std::string(kTag)};
  // The half-open range takes in rows stored with a time of day; the order by date and Id makes
  // the single row definite.
  Open(session_, rate,
       "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Company] = '*company*' AND [Currency] = "
       "'*currency*' AND [Date] >= '*day*' AND [Date] < '*nextday*' ORDER BY [Date], [Id] LIMIT 1",
       kTag, {},
       {{"*company*", company_}, {"*currency*", currency}, {"*day*", DateTimeToText(date)},
        {"*nextday*", DateTimeToText(date + 1)}});
  const TCurrency value = rate.IsEmpty() || rate.FieldByName("Exchange").IsNull()
                              ? TCurrency()
                              : rate.FieldByName("Exchange").AsCurrency();
  // A missing or null rate is kept as 0 too, so a rate registered later is not seen by this
  // object.
  rates_.emplace(key, value);
  return value;
}

std::string TCurrencyRates::LocalCurrency() {
  TQuery local{std::string(kTag)};
  Open(session_, local,
       "SELECT [Id] FROM *database*.[currencies] WHERE [Company] = '*company*' AND [Local_Currency] = 1 ORDER BY [Id] "
       "LIMIT 1",
       kTag, {}, {{"*company*", company_}});
  return local.IsEmpty() ? std::string() : local.AsString("Id");
}

std::string TCurrencyRates::Code(const std::string& id) {
  auto found = codes_.find(id);
  if (found != codes_.end()) return found->second;
  TQuery code{std::string(kTag)};
  Open(session_, code,
       "SELECT [Code] FROM *database*.[currencies] WHERE [Id] = '*currentid*' AND [Company] = '*company*' LIMIT 1",
       kTag, id, {{"*company*", company_}});
  return codes_.emplace(id, code.IsEmpty() ? std::string() : code.AsString("Code")).first->second;
}

std::optional<TMonthDays> MonthDays(int year, int month) {
  auto first = EncodeDate(year, month, 1);
  if (!first) return std::nullopt;
  // December has to roll into the next year. For 2024 and 2 this gives 1 March, hence 31 January
  // as previous_end and 29 February as end.
  auto next = month == 12 ? EncodeDate(year + 1, 1, 1) : EncodeDate(year, month + 1, 1);
  if (!next) return std::nullopt;
  return TMonthDays{*first, *first - 1, *next - 1};
}

}  // namespace brulon
