#pragma once
// Dates in command parameters: eight digits, year, month and day (20170101).

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace brulon {

// The date of eight digits; nullopt for anything else (blanks around allowed).
std::optional<TDateTime> ReadCommandDate(std::string_view text);
// "Error: Fecha inválida (AAAAMMDD): " + the text.
std::string InvalidDateMessage(std::string_view text);

}  // namespace brulon
