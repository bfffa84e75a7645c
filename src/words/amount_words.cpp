/*
 * Turns an amount and a currency code into Spanish words by pairing a country number, which
 * selects the currency names, with a language driver, which does the wording. AmountToWords
 * selects both afresh on one shared TNumWords while holding a mutex. A TNumWords used directly
 * instead takes its locale from the environment on the first call that finds no driver, and keeps
 * that driver until SelectLocale replaces it.
 */
#include "words/amount_words.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "words/number_words_drivers.h"
#include "base/text_case.h"

namespace brulon {
namespace {

struct LanguageInfo {
  const char* iso;
  int code;  // primary language number of the platform's locale ids
  const char* native_name;
};

// A language listed here has a code and a name, not necessarily a driver: nl (19) and pt (22) fall
// to the default branch of CreateDriver, whose error text then uses the native name.
constexpr LanguageInfo kLanguages[] = {
    {"de", 7, "Deutsch"},  {"en", 9, "English"},   {"es", 10, "español"},  {"fr", 12, "français"},
    {"it", 16, "italiano"}, {"ja", 17, "日本語"},   {"nl", 19, "Nederlands"}, {"pt", 22, "português"},
    {"tr", 31, "Türkçe"},
};

struct CountryInfo {
  const char* iso;
  int dialling_code;
};

constexpr CountryInfo kCountries[] = {
    {"US", 1},  {"CA", 2},  {"FR", 33}, {"ES", 34}, {"IT", 39}, {"CH", 41}, {"AT", 43},  {"GB", 44},
    {"DE", 49}, {"MX", 52}, {"AU", 61}, {"NZ", 64}, {"JP", 81}, {"TR", 90}, {"IE", 353},
};

std::unique_ptr<TNumWordsLangDriver> CreateDriver(int country_code, int language_code) {
  switch (language_code) {
    case 7: return std::make_unique<TNumWordsDeutch>(country_code);
    case 9: return std::make_unique<TNumWordsEnglish>(country_code);
    // 17 shares the Spanish driver, so a ja_JP locale gives Spanish words with the currency names
    // of country 81.
    case 10:
    case 17: return std::make_unique<TNumWordsEspanol>(country_code);
    case 12: return std::make_unique<TNumWordsFrancais>(country_code);
    case 16: return std::make_unique<TNumWordsItaliano>(country_code);
    case 31: return std::make_unique<TNumWordsTurkce>(country_code);
    default:
      throw ENumWordsConvertError("Language not supported: " + DefaultNumWordsLocale().language_name);
  }
}

// The process-wide front end of AmountToWords. Every call re-selects its
// driver, so selection and wording are one critical section.
std::mutex g_amount_words_mutex;
// Built on the first call. Hold g_amount_words_mutex for as long as the reference is in use,
// because SelectLocale destroys the driver another thread might be reading.
TNumWords& SharedNumWords() {
  static TNumWords instance;
  return instance;
}

}  // namespace

TNumWordsLocale DefaultNumWordsLocale() {
  TNumWordsLocale locale;
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    // A variable that is set but empty does not count, so the search goes on to the next name.
    if (value && *value) break;
  }
  std::string_view text = value ? value : "";
  if (text.empty() || text == "C" || text == "POSIX" || text.substr(0, 2) == "C.") return locale;
  std::string_view language = text.substr(0, text.find_first_of("_.@"));
  std::string_view country;
  if (size_t underscore = text.find('_'); underscore != std::string_view::npos)
    country = text.substr(underscore + 1, text.find_first_of(".@", underscore) - underscore - 1);
  // A named locale drops the Spanish (Mexico) defaults. An unknown language keeps code 0 and its
  // own text as name, so "sv_SE" ends in "Language not supported: sv".
  locale.language_code = 0;
  locale.language_name = std::string(language);
  for (const LanguageInfo& info : kLanguages)
    if (language == info.iso) {
      locale.language_code = info.code;
      locale.language_name = info.native_name;
    }
  locale.country_code = 0;
  for (const CountryInfo& info : kCountries)
    if (country == info.iso) locale.country_code = info.dialling_code;
  return locale;
}

TNumWords::TNumWords() = default;
TNumWords::~TNumWords() = default;

void TNumWords::SelectLocale(int country_code, int language_code) {
  // Dropped before the new one is built: if CreateDriver throws, the next call falls back to the
  // default locale rather than wording with the previous language.
  language_driver_.reset();
  language_driver_ = CreateDriver(country_code, language_code);
}

TNumWordsLangDriver& TNumWords::Driver() {
  if (!language_driver_) {
    TNumWordsLocale locale = DefaultNumWordsLocale();
    SelectLocale(locale.country_code, locale.language_code);
  }
  return *language_driver_;
}

bool TNumWords::HasGender(TGender gender) { return Driver().HasGender(gender); }
std::string TNumWords::Number(int the_number, TGender gender) { return Driver().NumberInWords(the_number, gender); }
std::string TNumWords::EMoney(double the_amount, bool euro_mode) { return Driver().EMoneyInWords(the_amount, euro_mode); }
std::string TNumWords::IMoney(int major, int minor, bool euro_mode) { return Driver().IMoneyInWords(major, minor, euro_mode); }

std::string AmountToWords(TCurrency amount, std::string_view currency_code) {
  if (amount < TCurrency()) amount = -amount;
  std::string code = UpperCase(currency_code);
  // Stays 52 for unlisted codes too, so "GBP" is worded in pesos and only the suffix shows the
  // code.
  int country = 52;
  std::string suffix;
  if (code == "MXP" || code == "MEX" || code.empty() || code == "MXN") suffix = " m.n.";
  else if (code == "USD") country = 1;
  else if (code == "EUR" || code == "EURO") country = 900;
  else if (code == "CAD") country = 2;
  else if (code == "JPY") country = 81;
  else suffix = "  " + code;

  std::lock_guard<std::mutex> lock(g_amount_words_mutex);
  TNumWords& words = SharedNumWords();
  words.SelectLocale(country, 10);
  // Euro mode stays off even for EUR, since country 900 already supplies the euro names.
  return words.EMoney(amount.ToDouble(), false) + suffix;
}

// Places outside the range are clamped, not refused: -1 cuts like 0 and 25 like 18.
double RoundBcd(double x, int places) { return TruncateTo(x, std::clamp(places, 0, 18)); }

}  // namespace brulon
