#pragma once
// Golden files and lines of the print outputs, under tests/reports/print/golden/.
// They are rewritten from the current output only when the test binary runs
// with BRULON_UPDATE_GOLDEN=1 (see golden/README.md), never by hand.

#include <string>
#include <vector>

namespace brulon::test {

// Compares `actual` with the golden file `name` byte for byte, or rewrites
// the file in update mode. Answers an empty text on a match, else what differs.
std::string CheckGoldenFile(const std::string& name, const std::string& actual);

// The lines of a print output, each ended by a carriage return; text after
// the last one is a line too, so that a missing ending shows.
std::vector<std::string> CrLines(const std::string& text);

}  // namespace brulon::test
