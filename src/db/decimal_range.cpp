#include "db/decimal_range.h"

#include <cmath>
#include <stdexcept>

#include "base/numbers.h"

namespace brulon {
namespace {

__int128 PowerOfTen(int n) {
  __int128 power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

// Fits when the value, rounded to `scale` decimals halves away from zero as
// the server rounds, has fewer than precision - scale integer digits.
bool CurrencyFits(TCurrency amount, int precision, int scale) {
  __int128 magnitude = amount.Raw();
  if (magnitude < 0) magnitude = -magnitude;
  const int integer_digits = precision - scale;
  if (scale < 4) magnitude += 5 * PowerOfTen(3 - scale);  // the half a rounding to `scale` adds
  return magnitude < PowerOfTen(integer_digits + 4);
}

// A double goes out in its 15-digit text form, which decides: 999999999.9999996
// is sent as "1000000000".
bool FloatFits(double number, int precision, int scale) {
  if (std::isnan(number)) return true;  // written as the server reads it; not a range question
  if (!std::isfinite(number)) return false;
  // Clear of the limit by one, neither the text form nor the rounding to the
  // scale can reach it: the usual amount needs no text made for the check.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                       1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                       1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30};
  const int digits = precision - scale;
  const double limit = digits >= 0 && digits <= 30 ? kPowers[digits] : std::pow(10.0, digits);
  if (std::fabs(number) < limit - 1) return true;
  const double sent = ParseNumber(FormatGeneral(number)).value_or(number);
  return RoundHalfAway(std::fabs(sent), scale) < limit;
}

}  // namespace

std::optional<std::string> DecimalRangeRefusal(std::string_view table, const TSchemaColumn& column,
                                               const Value& value) {
  if (column.type != TColumnType::Decimal || column.size <= 0) return std::nullopt;
  bool fits = true;
  switch (value.Kind()) {
    case TValueKind::Currency: fits = CurrencyFits(value.AsCurrency(), column.size, column.scale); break;
    case TValueKind::Integer: {
      __int128 magnitude = value.AsInteger();
      if (magnitude < 0) magnitude = -magnitude;
      fits = magnitude < PowerOfTen(column.size - column.scale);
      break;
    }
    case TValueKind::Float: fits = FloatFits(value.AsFloat(), column.size, column.scale); break;
    case TValueKind::Text: {
      const std::optional<double> number = ParseNumber(value.AsText());
      fits = !number || FloatFits(*number, column.size, column.scale);
      break;
    }
    default: break;
  }
  if (fits) return std::nullopt;
  return "amount out of range: " + value.AsText() + " for " + std::string(table) + "." + std::string(column.name) +
         " " + SqlColumnType(column);
}

std::optional<std::string> DecimalRangeRefusal(std::string_view table, std::string_view column, const Value& value) {
  const TSchemaTable* t = FindSchemaTable(TSchemaDatabase::Company, table);
  const TSchemaColumn* c = t ? FindSchemaColumn(*t, column) : nullptr;
  if (!c) throw std::invalid_argument("unknown column " + std::string(table) + "." + std::string(column));
  return DecimalRangeRefusal(table, *c, value);
}

}  // namespace brulon
