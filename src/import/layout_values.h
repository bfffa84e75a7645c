#pragma once
// Cell values of the layout imports: numbers and dates as the sheet shows
// them, read by the regional convention of the imports.

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace brulon::import_layout {

// Every "," removed, then a decimal number; 0 for a text that is none.
// `join_dash` also makes "- " a plain "-" ("- 1,234.50" is -1234.5).
double LayoutNumber(std::string_view text, bool join_dash = false);
// The number as above when it reads, else nullopt.
std::optional<double> ReadLayoutNumber(std::string_view text, bool join_dash = false);
// A date with an optional time, day/month/year, or year first when the first
// part has four digits; nullopt when the text is no date.
std::optional<TDateTime> ReadLayoutDate(std::string_view text);
// The same, raising std::runtime_error naming the text.
TDateTime LayoutDate(std::string_view text);

}  // namespace brulon::import_layout
