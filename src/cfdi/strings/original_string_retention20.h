#pragma once
// The original string of a retention receipt 2.0 and of its dividends,
// interest and retirement-plan complements, as the authority's stylesheet
// builds it: values read from the parsed receipt, each complement from its
// own element.

#include <string>
#include <string_view>

namespace brulon {

// The original string, or a text beginning with the error mark: for a
// receipt that is not version 2.0, or one that cannot be read.
std::string CadenaRetencion20(std::string_view XmlText);

}  // namespace brulon
