#pragma once
// Searching a text of megabytes (a CFDI, its SOAP envelope) for a short part.

#include <cstddef>
#include <string_view>

namespace brulon {

// The first `part` in `text` at or after `from`, or npos, as
// std::string_view::find answers, without stopping at every byte equal to
// the part's first.
size_t FindText(std::string_view text, std::string_view part, size_t from = 0);

}  // namespace brulon
