#pragma once
// Amounts in words on invoices and reports ("un mil doscientos treinta y
// cuatro pesos 56/100 m.n."), the front end of the number-words facility
// that picks a language driver and a currency, and RoundBcd.

#include <memory>
#include <string>
#include <string_view>

#include "words/number_words.h"
#include "base/numbers.h"

namespace brulon {

class TNumWords {
 public:
  TNumWords();
  ~TNumWords();
  TNumWords(const TNumWords&) = delete;
  TNumWords& operator=(const TNumWords&) = delete;

  // Replaces the driver with the one of `language_code` (7 German, 9
  // English, 10 and 17 Spanish, 12 French, 16 Italian, 31 Turkish) naming
  // the currency of `country_code`. ENumWordsConvertError for another
  // language ("Language not supported: " and the default language's own
  // name) or an unsupported country; no driver remains selected then.
  void SelectLocale(int country_code, int language_code);

  // These select the default locale first when no driver is selected.
  bool HasGender(TGender gender);
  std::string Number(int the_number, TGender gender);
  std::string EMoney(double the_amount, bool euro_mode);
  std::string IMoney(int major, int minor, bool euro_mode);

 private:
  TNumWordsLangDriver& Driver();
  std::unique_ptr<TNumWordsLangDriver> language_driver_;
};

// The user's default locale as country (dialling code) and language code,
// taken from LC_ALL, LC_MESSAGES or LANG ("es_MX.UTF-8"); Spanish (Mexico)
// when none names one.
struct TNumWordsLocale {
  int country_code = 52;
  int language_code = 10;
  std::string language_name = "español";  // in its own language
};
TNumWordsLocale DefaultNumWordsLocale();

// The amount (its absolute value) in Spanish words with the currency of
// `currency_code` (upper-cased): MXN, MXP, MEX and empty as Mexican pesos
// followed by " m.n.", USD, EUR/EURO, CAD and JPY by their names, any other
// code as pesos followed by two blanks and the code. Amounts of one thousand
// million or more fail with ENumWordsConvertError. Safe from any thread.
std::string AmountToWords(TCurrency amount, std::string_view currency_code);

// X cut (toward zero) to `places` decimals (0 to 18) on its
// 15-significant-digit decimal form.
double RoundBcd(double x, int places);

}  // namespace brulon
