#pragma once
// Settings the add-ons share, read from the add-on's own section of the
// database parameters.

#include <string_view>

#include "base/regional_format.h"

namespace brulon {

class TZRKUserSession;

// The regional convention of the files an add-on reads, in place of the
// host's: key "DateOrder" ("dmy", "mdy" or "ymd"; default "dmy") and key
// "DecimalSeparator" ("." or ","; default "."), the other of the two
// grouping thousands. A value outside these keeps the default.
TRegionalFormat AddonRegionalFormat(const TZRKUserSession& session, std::string_view section);

}  // namespace brulon
