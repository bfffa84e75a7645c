#pragma once
// Case folding of UTF-8 text for names compared without regard to case
// (INI sections and keys, field names). Folds ASCII and the Latin-1 and
// Latin Extended-A letters, so "AÑO" and "año" compare equal; other
// characters are kept as they are.

#include <string>
#include <string_view>

namespace brulon {

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

}  // namespace brulon
