/*
 * Starts from kMexicanFormat and lets two text settings of an add-on's parameter section each
 * replace their own part of it: the date order, or both separators together, so a decimal comma
 * never meets a thousands comma.
 */
#include "addons/common/addon_settings.h"

#include <string>

#include "base/strings.h"
#include "db/user_session.h"

namespace brulon {

TRegionalFormat AddonRegionalFormat(const TZRKUserSession& session, std::string_view section) {
  TRegionalFormat format = kMexicanFormat;
  const std::string order(Trim(session.ParametersDatabaseRead(section, "DateOrder", "dmy")));
  if (order == "mdy") format.date_order = TDateOrder::MonthDayYear;
  if (order == "ymd") format.date_order = TDateOrder::YearMonthDay;
  const std::string separator(Trim(session.ParametersDatabaseReadAsIs(section, "DecimalSeparator", ".")));
  if (separator == ",") {
    format.decimal_separator = ',';
    format.thousands_separator = '.';
  }
  return format;
}

}  // namespace brulon
