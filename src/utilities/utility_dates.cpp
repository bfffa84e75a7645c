/*
 * Turns a command's text into a date only when it is eight plain digits, and words the message for
 * a refusal.
 */
#include "utilities/utility_dates.h"

#include "base/date_utils.h"
#include "base/strings.h"

namespace brulon {

std::optional<TDateTime> ReadCommandDate(std::string_view text) {
  const std::string_view date = Trim(text);
  if (date.size() != 8) return std::nullopt;
  // Signs and inner blanks are refused here, before the conversion.
  for (char c : date)
    if (c < '0' || c > '9') return std::nullopt;
  return YYYYMMDDToDate(date);
}

std::string InvalidDateMessage(std::string_view text) { return "Error: Fecha inválida (AAAAMMDD): " + std::string(text); }

}  // namespace brulon
