#pragma once
// The one-line rule of every INI text the system writes: no value can start
// a new line, since a raw line break inside a value would add keys or
// sections of its own (a second "[Impuestos]" that readers take first).

#include <string>
#include <string_view>

namespace brulon {

// The value with every CR and every LF made one blank.
std::string IniValueOneLine(std::string_view value);
// The value of a multi-line text: every CR LF pair, then every lone CR or
// LF, becomes "**CR**".
std::string IniValueCrMarks(std::string_view value);

}  // namespace brulon
