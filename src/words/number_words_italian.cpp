// Italian words, capitalised pieces joined without blanks, a vowel dropped
// where two meet ("VentUno", "CentOtto").

#include <cstdint>

#include "words/number_words_drivers.h"

namespace brulon {
namespace {

// Values 0 to 20 are read by their own index. The tens start again at index 21, so a tens digit
// from 2 to 9 is found at digit + 19. "Venti" stands twice because 20 is read as a value and 21 to
// 29 through the tens part.
const char* const kWords[] = {
    "Zero",    "Uno",     "Due",       "Tre",         "Quattro",  "Cinque",     "Sei",     "Sette",
    "Otto",    "Nove",    "Dieci",     "Undici",      "Dodici",   "Tredici",    "Quattordici",
    "Quindici", "Sedici", "Diciassette", "Diciotto",  "Diciannove", "Venti",
    "Venti",   "Trenta",  "Quaranta",  "Cinquanta",   "Sessanta", "Settanta",   "Ottanta", "Novanta"};

bool IsVowel(char c) {
  switch (c) {
    case 'A': case 'E': case 'I': case 'O': case 'U':
    case 'a': case 'e': case 'i': case 'o': case 'u': return true;
    default: return false;
  }
}

// The empty checks come first because back() and front() are undefined on an empty string. "Venti"
// and "Uno" give "VentUno", while "Venti" and "Due" are joined whole.
std::string Join(std::string first, const std::string& second) {
  if (!first.empty() && !second.empty() && IsVowel(first.back()) && IsVowel(second.front())) first.pop_back();
  return first + second;
}

std::string UpTo99(int64_t n) {
  if (n == 0) return "";
  if (n <= 20) return kWords[n];
  return Join(kWords[n / 10 + 19], n % 10 == 0 ? "" : kWords[n % 10]);
}

std::string UpTo999(int64_t n) {
  int64_t h = n / 100 % 10;
  std::string hundreds = h == 0 ? "" : h == 1 ? "Cento" : std::string(kWords[h]) + "cento";
  return Join(hundreds, UpTo99(n % 100));
}

std::string Thousands(int64_t n) {
  int64_t t = n / 1000 % 1000;
  std::string text = t == 0 ? "" : t == 1 ? "Mille" : UpTo999(t) + "mila";
  // Appended without Join, so two vowels that meet here both stay: 1008 gives "MilleOtto".
  if (n % 1000 != 0) text += UpTo999(n % 1000);
  return text;
}

std::string Millions(int64_t n) {
  int64_t m = n / 1000000;
  std::string text = m == 0 ? "" : m == 1 ? "Unmilione" : UpTo999(m) + "milioni";
  if (n % 1000000 != 0) text += Thousands(n % 1000000);
  return text;
}

std::string Milliards(int64_t n) {
  int64_t b = n / 1000000000;
  // The count goes through Millions even when it is small: for 2000000000 b is 2, the calls fall
  // through to UpTo99 and the text is "Duemiliardi".
  std::string text = b == 0 ? "" : b == 1 ? "Unmiliardo" : Millions(b) + "miliardi";
  if (n % 1000000000 != 0) text += Millions(n % 1000000000);
  return text;
}

// Widened before negating, because the lowest int has no positive counterpart in int.
int64_t Abs(int n) { return n < 0 ? -static_cast<int64_t>(n) : n; }

}  // namespace

bool TNumWordsItaliano::HasGender(TGender gender) const { return gender != TGender::genNeuter; }

std::string TNumWordsItaliano::NumberInWords(int the_number, TGender) const {
  int64_t v = Abs(the_number);
  // Zero has to come from the table, since Milliards(0) returns an empty text.
  std::string text = v <= 19 ? kWords[v] : Milliards(v);
  return the_number < 0 ? "Meno " + text : text;
}

std::string TNumWordsItaliano::IMoneyInWords(int major, int minor, bool euro_mode) const {
  if (euro_mode) return "Euro currency support not yet included";
  int64_t units = Abs(major), cents = Abs(minor);
  std::string text = units >= 20 ? Milliards(units) : kWords[units];
  // The cents are spelled as a whole number: 3 and 50 give "Tre virgola Cinquanta". One negative
  // part is enough for "Meno".
  if (cents > 0) text += " virgola " + Milliards(cents);
  return major < 0 || minor < 0 ? "Meno " + text : text;
}

}  // namespace brulon
