/*
 * Declares six drivers that share one shape: the inherited constructor takes the country and fills
 * the currency names, and the three overrides supply the language. They add no fields of their
 * own, and their methods are const, so wording an amount changes nothing in the driver. An amount
 * enters through the base's EMoneyInWords, which calls the IMoneyInWords of the driver in use.
 */
#pragma once
// The language drivers of the number-words facility. Each words numbers and
// money its own way; EMoneyInWords and the currency names come from the base.

#include "words/number_words.h"

namespace brulon {

// Spanish, as invoices and reports write amounts: 0 to 999,999,999.
class TNumWordsEspanol : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  bool HasGender(TGender gender) const override;
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

class TNumWordsEnglish : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  bool HasGender(TGender gender) const override;
  // Zero gives an empty text, which IMoneyInWords replaces with "no"; beyond 999,999,999 either
  // way it throws a plain std::runtime_error.
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

class TNumWordsDeutch : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  bool HasGender(TGender gender) const override;
  // Covers the whole int range; 1 standing alone is "eins", but "ein" inside longer words.
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

class TNumWordsItaliano : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  bool HasGender(TGender gender) const override;
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

class TNumWordsFrancais : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  // False for the neuter only.
  bool HasGender(TGender gender) const override;
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

class TNumWordsTurkce : public TNumWordsLangDriver {
 public:
  using TNumWordsLangDriver::TNumWordsLangDriver;
  bool HasGender(TGender gender) const override;
  std::string NumberInWords(int the_number, TGender gender) const override;
  std::string IMoneyInWords(int major, int minor, bool euro_mode) const override;
};

}  // namespace brulon
