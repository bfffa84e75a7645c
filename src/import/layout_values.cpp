#include "import/layout_values.h"

#include <stdexcept>

#include "base/regional_format.h"
#include "base/strings.h"

namespace brulon::import_layout {

std::optional<double> ReadLayoutNumber(std::string_view text, bool join_dash) {
  std::string plain;
  for (char c : Trim(text))
    if (c != ',') plain += c;
  if (join_dash) plain = StringReplaceAll(plain, "- ", "-");
  // The commas are gone, so no grouping is left to accept.
  TRegionalFormat format = kMexicanFormat;
  format.thousands_separator = '\0';
  return ReadRegionalNumber(plain, format);
}

double LayoutNumber(std::string_view text, bool join_dash) { return ReadLayoutNumber(text, join_dash).value_or(0); }

std::optional<TDateTime> ReadLayoutDate(std::string_view text) { return ReadRegionalDate(Trim(text)); }

TDateTime LayoutDate(std::string_view text) {
  std::optional<TDateTime> date = ReadLayoutDate(text);
  if (!date) throw std::runtime_error("'" + std::string(text) + "' is not a valid date");
  return *date;
}

}  // namespace brulon::import_layout
