/*
 * Turns fields of dataset rows into currency amounts and looks up a currency's stored rate for one
 * day, passing that rate through the same conversion as the other amounts.
 */
#include "treasury/treasury_values.h"

#include <string>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kSelectRate =
    "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Currency]='*currentid*' "
    "AND DATE([Date])='*date*'";

}  // namespace

TCurrency FieldCurrency(const TDataset& row, std::string_view field) {
  return NoNullNumber(row.FieldByName(field)).AsCurrency();
}

std::optional<TCurrency> ExchangeRateOn(TZRKUserSession& session, std::string_view currency, TDateTime day,
                                        std::string_view reference) {
  TQuery exchange{"currencies_exchanges"};
  statements::Open(session, exchange, kSelectRate, reference, currency,
                   {statements::Param("date", DateToYYYYMMDD(day))});
  // No stored row gives nullopt, while a row whose Exchange is Null gives a present zero, so
  // callers can tell them apart.
  if (exchange.IsEmpty()) return std::nullopt;
  return FieldCurrency(exchange, "Exchange");
}

}  // namespace brulon
