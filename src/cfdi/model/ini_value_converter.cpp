/*
 * Checks and converts one INI text at a time to the type the caller names, and carries on after a
 * failure. AddValues is the entry: the local helpers answer nullopt for a text that does not fit,
 * and it then adds the caller's message to FLastStatus and picks a failure value. That string is
 * the only state, so a converter used for a whole document gathers its messages in call order
 * until SetLastStatus replaces them.
 */
#include "cfdi/model/ini_value_converter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/date_time.h"
#include "base/numbers.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {

namespace {

constexpr int32_t kFailureNumber = 2147483647;
constexpr std::string_view kFailureDate = "2999-12-31";

// A whole number: an optional sign and decimal digits, nothing else.
std::optional<int64_t> WholeNumber(std::string_view text) {
  // i is the index of the first digit, so an empty text and a lone sign both stop at the next
  // check: "-" gives 1, its own length.
  size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (i == text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  return ParseInteger(text);
}

// One part of a date or time at a 1-based position: a number rounded down,
// 0 when it is not a number.
int Part(std::string_view text, size_t position, size_t length) {
  // A text that ends before the part counts as 0: in "2024/03" the day would start at index 8 of 7
  // characters, and day 0 is no calendar date.
  if (position - 1 >= text.size()) return 0;
  const auto number = ParseNumber(text.substr(position - 1, length));
  // The bound keeps the cast to int in range; NaN and the infinities are refused before it.
  if (!number || !std::isfinite(*number) || std::fabs(*number) > 1e9) return 0;
  return static_cast<int>(std::floor(*number));
}

std::string SlashesToDashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = '-';
  return out;
}

// "yyyy/mm/dd..." -> "yyyy-mm-dd"; nullopt when the parts are no calendar date.
std::optional<std::string> ConvertDate(std::string_view text) {
  if (!EncodeDate(Part(text, 1, 4), Part(text, 6, 2), Part(text, 9, 2))) return std::nullopt;
  return SlashesToDashes(text.substr(0, 10));
}

// Reads the time from index 11, after one separator of whatever kind: "2024/03/05 14.30.00"
// becomes "2024-03-05T14:30:00".
std::optional<std::string> ConvertDateTime(std::string_view text) {
  std::optional<std::string> date = ConvertDate(text);
  if (!date) return std::nullopt;
  // A date without a time is midnight, written in full: "T" alone is no xs:dateTime.
  std::string time(text.size() > 11 ? text.substr(11, 8) : std::string_view("00:00:00"));
  for (char& c : time)
    if (c == '.') c = ':';
  const int hour = Part(time, 1, 2), minute = Part(time, 4, 2), second = Part(time, 7, 2);
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
    return std::nullopt;
  return *date + "T" + time;
}

}  // namespace

Value TZRKAddDato::AddValues(std::string_view vValor, std::string_view vErrorMsg, AddOpcReq tOpcReq,
                             AddIntStrDat tIntStrDat) {
  const bool missing = tOpcReq == AddReq && vValor.empty();
  const bool empty_optional = tOpcReq == AddOpc && vValor.empty();
  // Stays empty for a missing or unconvertible text, which is what leads to the failure path after
  // the switch.
  std::optional<Value> result;
  switch (tIntStrDat) {
    case AddTString:
      if (!missing) result = Value(vValor);
      break;
    case AddTInteger:
      // The number is range-checked as 64 bits before it is narrowed, so 3000000000 fails here but
      // passes as AddTInteger64.
      if (empty_optional) result = Value(0);
      else if (auto n = WholeNumber(vValor); !missing && n && *n >= std::numeric_limits<int32_t>::min() &&
                                             *n <= std::numeric_limits<int32_t>::max())
        result = Value(static_cast<int>(*n));
      break;
    case AddTInteger64:
      if (empty_optional) result = Value(int64_t{0});
      else if (auto n = WholeNumber(vValor); !missing && n) result = Value(*n);
      break;
    case AddTInteger64String:
      // The digits are only checked and the text itself is returned, so "007" keeps its zeros.
      if (empty_optional || (!missing && WholeNumber(vValor))) result = Value(vValor);
      break;
    // An empty optional date or amount is left out of the document rather
    // than written as a failure value.
    case AddTDate:
      if (empty_optional) result = Value("");
      else if (auto d = ConvertDate(vValor); !missing && d) result = Value(*d);
      break;
    case AddTDateTime:
      if (empty_optional) result = Value("");
      else if (auto d = ConvertDateTime(vValor); !missing && d) result = Value(*d);
      break;
    case AddTDecimal:
      if (empty_optional) result = Value("");
      else if (auto n = ParseNumber(vValor); !missing && n) result = Value(*n);
      break;
  }
  if (result) return *result;
  AddError(vErrorMsg);
  // The failure value keeps the kind asked for: text for strings, digit strings and dates, a
  // number for integers and decimals.
  switch (tIntStrDat) {
    case AddTString: return Value(kIniValueError);
    case AddTInteger64String: return Value(std::to_string(kFailureNumber));
    case AddTDate:
    case AddTDateTime: return Value(kFailureDate);
    default: return Value(kFailureNumber);
  }
}

void TZRKAddDato::AddError(std::string_view vValor) {
  if (FLastStatus.empty()) FLastStatus = vValor;
  else FLastStatus.append("|").append(vValor);
}

std::string TZRKAddDato::GetLastStatus() const {
  return FLastStatus.empty() || FLastStatus == "OK" ? std::string("OK") : FLastStatus;
}

}  // namespace brulon
