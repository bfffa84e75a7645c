// German words, written as one word: "einhundertein", "zweimillionen".

#include <cstdint>

#include "words/number_words_drivers.h"

namespace brulon {
namespace {

// Indexed by the number itself up to 17, because "sechzehn" and "siebzehn" shorten their digit; 18
// and 19 are regular and put together in Words.
const char* const kWords[] = {"",     "ein",    "zwei",  "drei",     "vier",     "fünf",
                              "sechs", "sieben", "acht",  "neun",     "zehn",     "elf",
                              "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn"};
const char* const kTens[] = {"", "zehn", "zwanzig", "dreissig", "vierzig", "fünfzig",
                             "sechzig", "siebzig", "achtzig", "neunzig"};

std::string Words(int64_t n) {
  // Empty for zero so that a remainder of 0 adds nothing: 2000 is "zweitausend".
  if (n <= 0) return "";
  if (n <= 17) return kWords[n];
  if (n <= 19) return std::string(kWords[n % 10]) + "zehn";
  if (n <= 99) {
    if (n % 10 == 0) return kTens[n / 10];
    // The unit goes before the ten: 21 is "einundzwanzig".
    return std::string(kWords[n % 10]) + "und" + kTens[n / 10];
  }
  if (n <= 999) return Words(n / 100) + "hundert" + Words(n % 100);
  if (n <= 999999) return Words(n / 1000) + "tausend" + Words(n % 1000);
  int64_t m = n / 1000000;
  // Million is feminine and takes a plural: 1,000,000 is "einemillion", 2,000,000 "zweimillionen".
  return (m == 1 ? std::string("eine") : Words(m)) + "million" + (m > 1 ? "en" : "") + Words(n % 1000000);
}

}  // namespace

bool TNumWordsDeutch::HasGender(TGender) const { return true; }

std::string TNumWordsDeutch::NumberInWords(int the_number, TGender) const {
  int64_t n = the_number;
  // The 64-bit copy lets even the lowest int be negated.
  if (n < 0) return "minus " + Words(-n);
  if (n == 0) return "null";
  if (n == 1) return "eins";
  return Words(n);
}

std::string TNumWordsDeutch::IMoneyInWords(int major, int minor, bool euro_mode) const {
  std::string big_sing = euro_mode ? "Euro" : BigSing, big_plural = euro_mode ? "Euros" : BigPlural;
  std::string small_sing = euro_mode ? "Cent" : SmallSing, small_plural = euro_mode ? "Cents" : SmallPlural;
  std::string text;
  // One unit is written here because NumberInWords would answer "eins".
  if (major == 1) text = "eine " + big_sing;
  else if (major == -1) text = "minus eine " + big_sing;
  else if (major != 0) text = NumberInWords(major, CurrencyGender) + " " + big_plural;
  else if (minor == 0) text = "null " + big_sing;
  // After whole units the cents stand without a name: 5 and 20 for country 49 give "fünf Mark
  // zwanzig", while 0 and 20 give "zwanzig Pfennige".
  if (minor > 0) {
    if (major != 0) text += " " + NumberInWords(minor, CurrencyGender);
    else if (minor == 1) text += "ein " + small_sing;
    else text += NumberInWords(minor, CurrencyGender) + " " + small_plural;
  }
  return text;
}

}  // namespace brulon
