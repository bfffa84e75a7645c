/*
 * Holds the currency names by country and the steps from a decimal amount to whole units and cents
 * that the language drivers share. Constructing a driver copies one table row into its name
 * fields. EMoneyInWords then rounds the amount, writes it as text, reads both parts back as
 * integers and passes them to the driver's own IMoneyInWords.
 */
#include "words/number_words.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/numbers.h"
#include "base/strings.h"

namespace brulon {
namespace {

struct CurrencyNames {
  int country;
  TGender gender;
  const char* big_sing;
  const char* big_plural;
  const char* small_sing;
  const char* small_plural;
};

// The names do not follow the driver's language: an English driver for country 52 still says
// "pesos". Empty small names mark currencies worded without a subunit name.
constexpr CurrencyNames kCurrencies[] = {
    {1, TGender::genMale, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos"},
    {61, TGender::genMale, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos"},
    {64, TGender::genMale, "dólar estadounidense", "dólares estadounidenses", "centavos", "centavos"},
    {2, TGender::genMale, "dólar canadiense", "dólares canadienses", "centavos", "centavos"},
    {33, TGender::genMale, "Franc", "Francs", "Centime", "Centimes"},
    {39, TGender::genFemale, "Lira", "Lire", "", ""},
    {41, TGender::genMale, "Franken", "Franken", "Rappen", "Rappen"},
    {43, TGender::genMale, "Schilling", "Schillinge", "Grosche", "Groschen"},
    {44, TGender::genNeuter, "Pound", "Pounds", "Penny", "Pence"},
    {49, TGender::genMale, "Mark", "Mark", "Pfennig", "Pfennige"},
    {52, TGender::genNeuter, "peso", "pesos", "centavo", "centavos"},
    {81, TGender::genNeuter, "yen japones", "yenes japoneses", "", ""},
    {90, TGender::genMale, "Lira", "Lira", "Kuruş", "Kuruş"},
    {353, TGender::genNeuter, "Pound", "Pounds", "Penny", "Pence"},
    {900, TGender::genNeuter, "euro", "euros", "centavo", "centavos"},
};

// The integer a text holds, as the platform's integer reading takes it:
// a 32-bit signed number or a conversion error.
int ReadInteger(std::string_view text) {
  int value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows in ec, trailing characters in ptr: "2147483648" and "12x" are both refused.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty())
    throw ENumWordsConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

}  // namespace

TNumWordsLangDriver::TNumWordsLangDriver(int country_code) {
  for (const CurrencyNames& names : kCurrencies) {
    if (names.country != country_code) continue;
    CurrencyGender = names.gender;
    BigSing = names.big_sing;
    BigPlural = names.big_plural;
    SmallSing = names.small_sing;
    SmallPlural = names.small_plural;
    return;
  }
  // Thrown from the constructor, so no driver with blank currency names can exist.
  throw ENumWordsConvertError("NumWords - Country Not Supported");
}

std::string TensAndUnitsWords(int last_two, const TWordTable& units, const TWordTable& teens,
                              const TWordTable& tens) {
  // Ten is not a teen here: it comes from tens[1] with an empty unit. So 14 reads teens[4], 45
  // gives "forty five", and 40 leaves a trailing blank that Trim removes. last_two must be 0 to
  // 99.
  if (last_two >= 11 && last_two <= 19) return teens[last_two - 10];
  return std::string(Trim(std::string(tens[last_two / 10]) + " " + units[last_two % 10]));
}

std::string TNumWordsLangDriver::EMoneyInWords(double the_amount, bool euro_mode) const {
  // The amount as "0.00" text, rounded half away from zero on its decimal
  // form; units before the point, cents after it.
  std::string text;
  if (std::isfinite(the_amount)) {
    // Room for the longest finite double: 309 digits before the point, plus sign, point and two
    // decimals.
    char buffer[400];
    double rounded = RoundHalfAway(the_amount, 2);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 2);
    text.assign(buffer, result.ptr);
  } else {
    text = FormatGeneral(the_amount);
  }
  size_t point = text.find('.');
  int major = ReadInteger(std::string_view(text).substr(0, point));
  // The fixed two decimals make this part a count of hundredths: 3.5 is written "3.50" and gives
  // 50, 3.05 gives "05" and so 5.
  int minor = point == std::string::npos ? 0 : ReadInteger(std::string_view(text).substr(point + 1));
  return IMoneyInWords(major, minor, euro_mode);
}

}  // namespace brulon
