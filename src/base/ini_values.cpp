/*
 * Both functions strip line breaks from a value, one keeping its length and one lengthening it.
 */
#include "base/ini_values.h"

namespace brulon {

std::string IniValueOneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string IniValueCrMarks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      out += "**CR**";
      // Steps over the LF of a pair: "\r\n" gives one mark, "\n\r" two.
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace brulon
