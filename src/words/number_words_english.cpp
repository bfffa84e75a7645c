// English words: "one hundred and one", groups joined by ", ".

#include <cstdint>
#include <cstdlib>

#include "words/number_words_drivers.h"
#include "base/strings.h"

namespace brulon {
namespace {

const char* const kUnits[] = {"", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
// Indexed by the number minus 10; slot 0 is never read, as ten comes from kTens.
const char* const kTeens[] = {"", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                              "sixteen", "seventeen", "eighteen", "nineteen"};
const char* const kTens[] = {"", "ten", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// A group of three digits (0 to 999).
std::string GroupWords(int g) {
  std::string text = TensAndUnitsWords(g % 100, kUnits, kTeens, kTens);
  int hundreds = g / 100 % 10;
  if (hundreds != 0) {
    // "and" only joins hundreds to a remainder: 101 is "one hundred and one", 100 just "one
    // hundred".
    if (!text.empty()) text = "and " + text;
    text = std::string(kUnits[hundreds]) + " hundred " + text;
  }
  return std::string(Trim(text));
}

}  // namespace

bool TNumWordsEnglish::HasGender(TGender) const { return false; }

std::string TNumWordsEnglish::NumberInWords(int the_number, TGender gender) const {
  int64_t n = the_number;
  // Negated in 64 bits, since the lowest int has no positive counterpart; the cap keeps the cast
  // valid, and the limit below then refuses the value.
  if (n < 0) return "Minus " + NumberInWords(static_cast<int>(std::min<int64_t>(-n, INT32_MAX)), gender);
  if (n > 999999999) throw std::runtime_error("Can't express more than 999,999,999 in words");
  static const char* const kScales[] = {"", " thousand", " million"};
  std::string text;
  // Works from the lowest group up, putting each in front of the text so far. 1,000,005 gives
  // "five", skips the empty thousands, then becomes "one million, five".
  for (int group = 0; group < 3; ++group) {
    int g = static_cast<int>(n % 1000);
    n /= 1000;
    if (g == 0) continue;
    if (group > 0) {
      if (!text.empty()) text = ", " + text;
      text = kScales[group] + text;
    }
    text = std::string(Trim(GroupWords(g) + text));
  }
  return text;
}

std::string TNumWordsEnglish::IMoneyInWords(int major, int minor, bool euro_mode) const {
  std::string major_name = euro_mode ? (major == 1 ? "Euro" : "Euros") : (major == 1 ? BigSing : BigPlural);
  std::string minor_name = euro_mode ? (minor == 1 ? "Cent" : "Cents") : (minor == 1 ? SmallSing : SmallPlural);
  // NumberInWords answers an empty text for 0, so "no" stands in for it.
  std::string text = (major == 0 ? std::string("no") : NumberInWords(major, CurrencyGender)) + " " + major_name;
  if (minor != 0) return text + " and " + GroupWords(std::abs(minor) % 1000) + " " + minor_name;
  // Without cents the amount is closed with "only": 5 and 0 for country 52 give "five pesos only".
  return text + " only";
}

}  // namespace brulon
