// Turkish words; "bin" alone for the thousands of 1000 to 1999.

#include <cstdint>
#include <cstdlib>

#include "words/number_words_drivers.h"
#include "base/strings.h"

namespace brulon {
namespace {

const char* const kUnits[] = {"", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"};
// The index is the units digit, so 11 is at 1. Index 0 stays empty because 10 is a plain ten,
// found in kTens.
const char* const kTeens[] = {"", "on bir", "on iki", "on üç", "on dört", "on beş",
                              "on altı", "on yedi", "on sekiz", "on dokuz"};
const char* const kTens[] = {"", "on", "yirmi", "otuz", "kırk", "elli", "altmış", "yetmiş", "seksen", "doksan"};

// A group of three digits; the blank after "yüz" and the one before the
// tens both stay, as the words have always been written.
std::string GroupWords(int g) {
  std::string text = TensAndUnitsWords(g % 100, kUnits, kTeens, kTens);
  // The hundreds go in front of the tens already built. A digit of 1 is not spelled: 100 gives
  // "yüz", 200 "iki yüz".
  int hundreds = g / 100 % 10;
  if (hundreds != 0) {
    if (!text.empty()) text = " " + text;
    text = (hundreds == 1 ? std::string("yüz ") : std::string(kUnits[hundreds]) + " yüz ") + text;
  }
  return std::string(Trim(text));
}

}  // namespace

bool TNumWordsTurkce::HasGender(TGender) const {
  throw std::runtime_error("Gender support not available in NumW_Trk");
}

std::string TNumWordsTurkce::NumberInWords(int the_number, TGender gender) const {
  int64_t n = the_number;
  // The bound is needed because the negative of the lowest int does not fit in an int. The bounded
  // value is still above the limit, so the inner call throws.
  if (n < 0) return "Minus " + NumberInWords(static_cast<int>(std::min<int64_t>(-n, INT32_MAX)), gender);
  if (n > 999999999) throw std::runtime_error("999,999,999 dan büyük sayılar yazıya çevirilemiyor");
  static const char* const kScales[] = {"", " bin", " milyon"};
  // Taken before the loop, which divides `n` down to zero.
  const bool one_thousand = n >= 1000 && n <= 1999;
  std::string text;
  // Groups run from the units upwards, each put in front of the text so far. For 1500 the first
  // pass gives "beş yüz", the second makes it " bin beş yüz", and Trim removes the leading blank.
  // 1001500 keeps the "bir" before "bin".
  for (int group = 0; group < 3; ++group) {
    int g = static_cast<int>(n % 1000);
    n /= 1000;
    if (g == 0) continue;
    if (group > 0) {
      if (!text.empty()) text = " " + text;
      text = kScales[group] + text;
    }
    if (group == 1 && one_thousand) text = std::string(Trim(text));
    else text = std::string(Trim(GroupWords(g) + text));
  }
  return text;
}

std::string TNumWordsTurkce::IMoneyInWords(int major, int minor, bool) const {
  // Zero needs its own word here, since NumberInWords skips each zero group and returns an empty
  // text for it.
  std::string text = (major == 0 ? std::string("no") : NumberInWords(major, CurrencyGender)) + " " +
                     (major == 1 ? BigSing : BigPlural);
  // GroupWords handles three digits, hence the remainder; the sign of `minor` is dropped.
  if (minor != 0) return text + " " + GroupWords(std::abs(minor) % 1000) + " " + (minor == 1 ? SmallSing : SmallPlural);
  return text + " only";
}

}  // namespace brulon
