// French words: "soixante et onze", "quatre-vingts", "deux cents",
// "cent un mille". The sign is not expressed.

#include "words/number_words_drivers.h"

namespace brulon {
namespace {

// 1 to 19, then the tens words of the digits 2 to 9 at 20 to 27.
const char* const kWords[] = {"",       "un",      "deux",     "trois",     "quatre",   "cinq",     "six",
                              "sept",   "huit",    "neuf",     "dix",       "onze",     "douze",    "treize",
                              "quatorze", "quinze", "seize",   "dix-sept",  "dix-huit", "dix-neuf", "vingt",
                              "trente", "quarante", "cinquante", "soixante", "soixante", "quatre-vingt",
                              "quatre-vingt"};

// Tens digit c and units digit u. Before "mille" quatre-vingt takes no "s"
// (quatre-vingt mille), as mille is no noun.
std::string TensAndUnits(int c, int u, bool before_mille = false) {
  int n = c * 10 + u;
  if (n <= 19) return kWords[n];
  std::string tens = kWords[18 + c];
  if (c == 7 || c == 9) {
    if (u == 0) return tens + "-" + "dix";
    return tens + (u == 1 && c == 7 ? " et " : "-") + kWords[10 + u];
  }
  std::string text;
  if (u != 0) text = kWords[u];
  else if (c == 8 && !before_mille) text = "s";
  if (u == 1) text = (c == 8 ? "-" : " et ") + text;
  else if (u >= 2) text = "-" + text;
  return tens + text;
}

}  // namespace

bool TNumWordsFrancais::HasGender(TGender gender) const { return gender != TGender::genNeuter; }

std::string TNumWordsFrancais::NumberInWords(int the_number, TGender) const {
  if (the_number == 0) return "zéro";
  std::string digits = std::to_string(the_number);
  for (char& ch : digits)
    if (ch == '-') ch = '0';  // the sign counts as a digit 0
  const int len = static_cast<int>(digits.size());
  if (len == 1) return kWords[the_number];
  auto d = [&](int i) { return i < len ? digits[static_cast<size_t>(len - 1 - i)] - '0' : 0; };

  std::string s = TensAndUnits(d(1), d(0));
  if (len >= 3) {
    int h = d(2);
    s = (s.empty() && h >= 2 ? "s" : " ") + s;
    if (h != 0) s = " cent" + s;
    if (h >= 2) s = kWords[h] + s;
  }
  if (len >= 4) {
    int v = d(5), c = d(4), e = d(3);
    int tens_units = c * 10 + e;
    s = " " + s;
    if (v * 100 + tens_units != 0) s = " mille" + s;
    // "mille" alone stands for one thousand; after a hundred the one is
    // written (cent un mille).
    if (tens_units > 1 || (tens_units == 1 && v != 0)) s = TensAndUnits(c, e, true) + s;
    if (v != 0) {
      s = " cent " + s;
      if (v >= 2) s = kWords[v] + s;
    }
  }
  // Millions and milliards are nouns: they take an "s" and so does a
  // multiplied cent right before them (deux cents millions).
  auto big_group = [&](int first, const char* name) {
    int v = d(first + 2), c = d(first + 1), e = d(first);
    int group = v * 100 + c * 10 + e;
    s = " " + s;
    if (group > 1) s = "s" + s;
    if (group != 0) s = std::string(name) + s;
    s = TensAndUnits(c, e) + s;
    if (v != 0) {
      s = (v >= 2 && c * 10 + e == 0 ? " cents " : " cent ") + s;
      if (v >= 2) s = kWords[v] + s;
    }
  };
  if (len >= 7) big_group(6, " million");
  if (len >= 10) big_group(9, " milliard");

  size_t pair;
  while ((pair = s.find("  ")) != std::string::npos) s.erase(pair, 1);
  if (!s.empty() && s.back() == ' ') s.pop_back();
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

std::string TNumWordsFrancais::IMoneyInWords(int major, int minor, bool euro_mode) const {
  std::string major_name = euro_mode ? (major == 1 ? "Euro" : "Euros") : (major == 1 ? BigSing : BigPlural);
  std::string minor_name = euro_mode ? (minor == 1 ? "Cent" : "Cents") : (minor == 1 ? SmallSing : SmallPlural);
  std::string text = NumberInWords(major, CurrencyGender) + " " + major_name;
  if (minor > 0) text += " et " + NumberInWords(minor, CurrencyGender) + " " + minor_name;
  return text;
}

}  // namespace brulon
