/*
 * Turns a comma-separated parameter into whole numbers, and those numbers into named SQL
 * parameters.
 */
#include "utilities/utility_list.h"

#include "base/numbers.h"
#include "base/strings.h"

namespace brulon {

std::string ReadNumberList(std::string_view list, std::vector<int64_t>& numbers) {
  for (const std::string& entry : SplitByDelimiters(list, ",")) {
    const std::string_view text = Trim(entry);
    if (text.empty()) continue;
    bool digits = true;
    // Digits are checked first because ParseInteger also takes a sign or an exponent: -5 and 1e3
    // are refused.
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    auto number = digits ? ParseInteger(text) : std::nullopt;
    if (!number) return "Error: Número de documento inválido: " + std::string(text);
    // Entries read before a bad one stay in the vector, so its content counts only after "OK".
    numbers.push_back(*number);
  }
  if (numbers.empty()) return "Error: Número de documento inválido: " + std::string(Trim(list));
  return "OK";
}

std::string NumberListPlaceholders(const std::vector<int64_t>& numbers, TSqlParams& params) {
  std::string placeholders;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // The closing asterisk keeps *listnumber1* from matching inside *listnumber10*.
    const std::string name = "*listnumber" + std::to_string(i) + "*";
    placeholders += (i ? ", " : "") + name;
    params.push_back({name, std::to_string(numbers[i])});
  }
  return placeholders;
}

}  // namespace brulon
