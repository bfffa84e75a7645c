// Spanish words as the invoices write them: lower case and without accents
// (except "Cero"), shortened forms only before "mil" and in "un millon", and
// the blanks each piece brings kept as they fall ("doscientos  mil ").

#include "words/number_words_drivers.h"

namespace brulon {
namespace {

// The driver's only words; any other value has none.
std::string Word(int value) {
  // Callers compose the values left out here: 16 is "dieci" with "seis", 200 is "dos" with
  // "cientos ". The empty text for 0 lets a missing unit add nothing.
  switch (value) {
    case 1: return "uno";
    case 2: return "dos";
    case 3: return "tres";
    case 4: return "cuatro";
    case 5: return "cinco";
    case 6: return "seis";
    case 7: return "siete";
    case 8: return "ocho";
    case 9: return "nueve";
    case 10: return "diez";
    case 11: return "once";
    case 12: return "doce";
    case 13: return "trece";
    case 14: return "catorce";
    case 15: return "quince";
    case 20: return "veinte";
    case 30: return "treinta";
    case 40: return "cuarenta";
    case 50: return "cincuenta";
    case 60: return "sesenta";
    case 70: return "setenta";
    case 80: return "ochenta";
    case 90: return "noventa";
    case 100: return "cien";
    case 500: return "quinientos";
    case 700: return "setecientos";
    case 900: return "novecientos";
    default: return "";
  }
}

// `something_follows` refers to the tens and units of the same group of three digits, so 100 gives
// "cien" and 101 gives "ciento uno".
std::string Hundreds(int digit, bool something_follows) {
  switch (digit) {
    case 0: return "";
    case 1: return something_follows ? "ciento " : "cien";
    case 5:
    case 7:
    // These three hundreds are irregular and stand whole in Word; "cinco" with "cientos" would be
    // wrong.
    case 9: return Word(digit * 100) + " ";
    default: return Word(digit) + "cientos ";
  }
}

// Tens and units; `short_one` gives "un" for a final 1 (before "mil").
std::string TensAndUnits(int tens, int units, bool short_one) {
  std::string one = short_one ? "un" : Word(1);
  auto unit_word = [&](int u) { return u == 1 ? one : Word(u); };
  switch (tens) {
    case 0: return unit_word(units);
    // Units 0 to 5 find 10 to 15 as single words; from 16 on the word is composed, as in
    // "dieciseis".
    case 1: return units <= 5 ? Word(10 + units) : "dieci" + Word(units);
    case 2:
      if (units == 0) return "veinte";
      return "veinti" + unit_word(units);
    default:
      if (units == 0) return Word(tens * 10);
      // From 30 on the unit is a separate word: tens 4 and units 5 give "cuarenta y cinco".
      return Word(tens * 10) + " y " + unit_word(units);
  }
}

}  // namespace

bool TNumWordsEspanol::HasGender(TGender gender) const { return gender != TGender::genNeuter; }

std::string TNumWordsEspanol::NumberInWords(int n, TGender gender) const {
  if (n < 0) throw ENumWordsConvertError("NumWords - Debe Ser un Número Positivo!!");
  // The limit keeps `millions` at 999 or less, so the call to itself below goes one level deep at
  // most.
  if (n > 999999999) throw ENumWordsConvertError("NumWords - Lo siento, Esto es solo un entero ...");
  const int millions = n / 1000000;
  const int h1 = n / 100000 % 10, a = n / 10000 % 10, d = n / 1000 % 10;
  const int h0 = n / 100 % 10, t = n / 10 % 10, u = n % 10;

  std::string text;
  if (millions == 1) text += "un millon ";
  else if (millions > 1) text += NumberInWords(millions, gender) + " millones ";
  text += Hundreds(h1, a != 0 || d != 0);
  // The short form is asked for because " mil " follows: 21000 gives "veintiun mil ". With all
  // three digits zero this adds nothing, and " mil " is left out too.
  text += TensAndUnits(a, d, true);
  if (h1 != 0 || a != 0 || d != 0) text += " mil ";
  text += Hundreds(h0, t != 0 || u != 0);
  text += TensAndUnits(t, u, false);
  // The text is empty for 0 alone, as each nonzero digit adds a word.
  return text.empty() ? "Cero" : text;
}

std::string TNumWordsEspanol::IMoneyInWords(int major, int minor, bool euro_mode) const {
  std::string name = euro_mode ? (major == 1 ? "Peso" : "Pesos") : (major == 1 ? BigSing : BigPlural);
  // A negative amount ends in the exception of NumberInWords; zero does not call it.
  std::string text = (major != 0 ? NumberInWords(major, CurrencyGender) : "Cero") + " " + name;
  if (minor == 0) return text + " 00/100";
  // Two zeros in front guarantee that the last two characters exist: 5 becomes "005" and is
  // written "05", while 50 becomes "0050" and is written "50".
  std::string cents = "00" + std::to_string(minor);
  return text + " " + cents.substr(cents.size() - 2) + "/100";
}

}  // namespace brulon
