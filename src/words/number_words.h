#pragma once
// Numbers and money amounts in words: the base of the language drivers,
// with the currency names by country (international dialling code, 900 for
// the euro). Each driver words numbers in one language; the front end that
// picks one is TNumWords (amount_words.h).

#include <stdexcept>
#include <string>

namespace brulon {

enum class TGender { genMale, genFemale, genNeuter };

// A value the facility cannot convert: a number out of a driver's range, an
// unsupported country or language, an amount that does not split into
// whole units and cents.
class ENumWordsConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TNumWordsLangDriver {
 public:
  // Fills the currency names of `country_code`; ENumWordsConvertError
  // "NumWords - Country Not Supported" for a country the table lacks.
  explicit TNumWordsLangDriver(int country_code);
  virtual ~TNumWordsLangDriver() = default;

  virtual bool HasGender(TGender gender) const = 0;
  virtual std::string NumberInWords(int the_number, TGender gender) const = 0;
  virtual std::string IMoneyInWords(int major, int minor, bool euro_mode) const = 0;

  // Splits the amount, rounded to two decimals, into whole units and cents
  // (a negative amount gives negative units and positive cents) and words
  // it with IMoneyInWords.
  std::string EMoneyInWords(double the_amount, bool euro_mode) const;

  std::string BigSing, BigPlural, SmallSing, SmallPlural;
  TGender CurrencyGender = TGender::genMale;
};

// The words of the last two digits of a group as the English and Turkish
// drivers build them: the teen word for 11 to 19, otherwise the tens word
// and the units word joined by a blank (either may be missing).
using TWordTable = const char* const[10];
std::string TensAndUnitsWords(int last_two, const TWordTable& units, const TWordTable& teens,
                              const TWordTable& tens);

}  // namespace brulon
