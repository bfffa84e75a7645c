// Fuzz target: each line of the input as a layout import's cell text, read
// as a number and as a date the way the layouts read them, and as a bk002
// line (tab-separated fields) for its identity, which a line of fewer than
// nine fields has none of. A date that reads names a
// day of the years 1 to 9999; a number that reads is what the plain reader
// answers; the identity is always 40 hexadecimal digits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "import/csv_parser.h"
#include "import/layout_values.h"
#include "import/process_import_bk002.h"

using namespace brulon;
using namespace brulon::import_layout;

namespace {

void ReadCell(std::string_view text) {
  for (bool join_dash : {false, true}) {
    const std::optional<double> number = ReadLayoutNumber(text, join_dash);
    const double plain = LayoutNumber(text, join_dash);
    if (number ? (std::isnan(*number) ? !std::isnan(plain) : *number != plain) : plain != 0) std::abort();
  }
  if (const std::optional<TDateTime> date = ReadLayoutDate(text); date && !TryDecodeDateTime(*date)) std::abort();
  try {
    LayoutDate(text);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    ReadCell(line);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // A line of fewer fields is refused as the bk002 import refuses it.
    try {
      const std::string identity = Bk002LineIdentity(fields);
      if (identity.size() != 40 || identity.find_first_not_of("0123456789ABCDEF") != std::string::npos) std::abort();
    } catch (const ECsvError&) {
      if (fields.size() >= 9) std::abort();
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
