// Fuzz target: arbitrary bytes as a number format code applied to values
// that reach every kind of section (the first eight bytes, when there are
// eight, are one more value, any bits), and to a text. Formatting never
// fails; its time and its text stay bounded (libFuzzer's -timeout and
// -rss_limit_mb watch them).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "office/number_format.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double own = 0;
  std::string_view code(reinterpret_cast<const char*>(data), size);
  if (size >= 8) {
    std::memcpy(&own, data, 8);
    code.remove_prefix(8);
  }
  const TNumberFormat format(code);
  for (double value : {own, 0.0, -1.5, 0.333333, 45366.75, 2958465.5, 1e15, -1e300, 1e-300, 5e-324})
    format.Format(value);
  format.FormatText("texto");
  format.IsDateTime();
  format.ShownNumberSize();
  format.ShownTextSize(5);
  return 0;
}
