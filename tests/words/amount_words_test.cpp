// Amounts in words as invoices and reports print them, the front end's
// locale choice, RoundBcd, and the shared front end under many threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "words/amount_words.h"

namespace brulon {
namespace {

// The result of FromText is dereferenced unchecked, so each literal passed here has to be one it
// accepts.
TCurrency Amount(const char* text) { return *TCurrency::FromText(text); }

// Case in the code does not matter, and an empty code or MXP reads as MXN. A code without a
// currency of its own, such as gbp, falls back to pesos and is appended in capitals after two
// blanks. The sign is lost, and 0.005 rounds up to 01/100.
TEST(AmountToWords, WorkedExamples) {
  struct Case {
    const char* amount;
    const char* code;
    const char* words;
  } cases[] = {
      {"1234.56", "MXN", "un mil doscientos treinta y cuatro pesos 56/100 m.n."},
      {"1234.56", "", "un mil doscientos treinta y cuatro pesos 56/100 m.n."},
      {"1234.56", "mxn", "un mil doscientos treinta y cuatro pesos 56/100 m.n."},
      {"1234.56", "MXP", "un mil doscientos treinta y cuatro pesos 56/100 m.n."},
      {"-1234.56", "MXN", "un mil doscientos treinta y cuatro pesos 56/100 m.n."},
      {"1", "MXN", "uno peso 00/100 m.n."},
      {"0.5", "MXN", "Cero pesos 50/100 m.n."},
      {"200", "MXN", "doscientos  pesos 00/100 m.n."},
      {"1000000", "MXN", "un millon  pesos 00/100 m.n."},
      {"10.5", "USD", "diez dólares estadounidenses 50/100"},
      {"1", "usd", "uno dólar estadounidense 00/100"},
      {"10.5", "EUR", "diez euros 50/100"},
      {"10.5", "EURO", "diez euros 50/100"},
      {"3", "CAD", "tres dólares canadienses 00/100"},
      {"3", "JPY", "tres yenes japoneses 00/100"},
      {"10.5", "GBP", "diez pesos 50/100  GBP"},
      {"1000", "gbp", "un mil  pesos 00/100  GBP"},
      {"0.005", "MXN", "Cero pesos 01/100 m.n."},
      {"999999999.99", "MXN", "novecientos noventa y nueve millones novecientos noventa y nueve mil "
                              "novecientos noventa y nueve pesos 99/100 m.n."},
  };
  for (const Case& c : cases) EXPECT_EQ(AmountToWords(Amount(c.amount), c.code), c.words) << c.amount << " " << c.code;
}

// The Spanish driver's range ends at 999999999, so 1000000000 is the first whole amount to fail,
// with a dollar code too.
TEST(AmountToWords, AmountsBeyondTheSpanishRangeFail) {
  try {
    AmountToWords(Amount("1000000000"), "USD");
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "NumWords - Lo siento, Esto es solo un entero ...");
  }
  // Rounding to cents can carry into the thousand millions.
  EXPECT_THROW(AmountToWords(Amount("999999999.996"), "MXN"), ENumWordsConvertError);
  EXPECT_THROW(AmountToWords(Amount("5000000000"), "MXN"), ENumWordsConvertError);
}

TEST(AmountToWords, EightThreadsAgreeWithOne) {
  const char* codes[] = {"MXN", "USD", "EUR", "CAD", "JPY", "GBP", ""};
  std::vector<std::pair<TCurrency, const char*>> inputs;
  // The cast widens before the multiplication: the last product, 399 * 98765431 = 39407406969,
  // does not fit a 32-bit int.
  for (int i = 0; i < 400; ++i)
    inputs.emplace_back(TCurrency::FromRaw(static_cast<int64_t>(i) * 98765431 % 99999999999), codes[i % 7]);
  std::vector<std::string> expected;
  for (const auto& [amount, code] : inputs) expected.push_back(AmountToWords(amount, code));

  // Sized up front and not resized while the threads run, so each thread can append to its own
  // inner list without a lock.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (size_t k = 0; k < inputs.size(); ++k) {
          // Each thread starts 53 inputs after the one before and wraps at 400: thread 1 begins at
          // 53, thread 7 at 371. This mixes currencies and amounts across the threads.
          size_t i = (k + t * 53) % inputs.size();
          // The index travels with the text because each thread's list starts at a different
          // input.
          results[t].push_back(std::to_string(i) + "|" + AmountToWords(inputs[i].first, inputs[i].second));
        }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& list : results) {
    ASSERT_EQ(list.size(), inputs.size() * 5);
    for (const std::string& entry : list) {
      size_t bar = entry.find('|');
      size_t i = std::stoul(entry.substr(0, bar));
      ASSERT_EQ(entry.substr(bar + 1), expected[i]);
    }
  }
}

// SelectLocale takes the country first, then the language. One object goes through six drivers, so
// each selection has to replace the one before.
TEST(TNumWords, SelectsDriversByLanguageAndCountry) {
  TNumWords words;
  words.SelectLocale(44, 9);
  EXPECT_EQ(words.IMoney(12, 50, false), "twelve Pounds and fifty Pence");
  words.SelectLocale(49, 7);
  EXPECT_EQ(words.Number(21, TGender::genMale), "einundzwanzig");
  words.SelectLocale(52, 17);
  EXPECT_EQ(words.EMoney(2.5, false), "dos pesos 50/100");
  words.SelectLocale(90, 31);
  EXPECT_EQ(words.Number(1000, TGender::genMale), "bin");
  words.SelectLocale(39, 16);
  EXPECT_EQ(words.Number(21, TGender::genMale), "VentUno");
  words.SelectLocale(33, 12);
  EXPECT_EQ(words.Number(80, TGender::genMale), "quatre-vingts");

  try {
    words.SelectLocale(52, 13);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    // The message names the default locale's language, not the rejected 13, so the expected text
    // depends on the environment.
    EXPECT_EQ(std::string(e.what()), "Language not supported: " + DefaultNumWordsLocale().language_name);
  }
  EXPECT_THROW(words.SelectLocale(34, 10), ENumWordsConvertError);
}

TEST(TNumWords, DefaultLocaleComesFromTheEnvironment) {
  const char* saved_all = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards saved_all only
  // tells an unset variable from a set one.
  std::string keep = saved_all ? saved_all : "";
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  {
    TNumWordsLocale locale = DefaultNumWordsLocale();
    EXPECT_EQ(locale.country_code, 44);
    EXPECT_EQ(locale.language_code, 9);
    EXPECT_EQ(locale.language_name, "English");
    TNumWords words;  // no driver yet: the default locale is selected
    EXPECT_EQ(words.IMoney(1, 0, false), "one Pound only");
  }
  // C names no country, so the default falls back to 52 and Spanish. The change shows at once, so
  // the default has to be worked out anew on each call.
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(DefaultNumWordsLocale().country_code, 52);
  EXPECT_EQ(DefaultNumWordsLocale().language_name, "español");
  setenv("LC_ALL", "nl_NL.UTF-8", 1);
  try {
    TNumWords().SelectLocale(52, 13);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "Language not supported: Nederlands");
  }
  if (saved_all) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

// Scaling in binary and cutting would not do: 0.29 * 100 comes out as 28.999999999999996 and would
// give 0.28. Rounding down would turn -2.678 into -2.68, and 1e17 + 16 times 100 is beyond a
// 64-bit integer.
TEST(RoundBcd, CutsTowardZero) {
  struct Case {
    double x;
    int places;
    double expected;
  } cases[] = {
      {2.678, 2, 2.67}, {-2.678, 2, -2.67}, {2.5, 0, 2}, {1.1, 2, 1.1}, {0.29, 2, 0.29},
      {1e17 + 16, 2, 1e17 + 16}, {123.456789, 4, 123.4567},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundBcd(c.x, c.places), c.expected) << c.x << " " << c.places;
}

}  // namespace
}  // namespace brulon
