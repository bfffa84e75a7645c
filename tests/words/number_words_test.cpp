// The language drivers, each against its worked examples.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "words/number_words_drivers.h"

namespace brulon {
namespace {

struct NumberCase {
  int number;
  const char* words;
};

// One driver serves the whole list, so a number must not leave anything behind that changes the
// next one. A mismatch prints its number and the loop goes on.
template <typename Driver>
void ExpectNumbers(int country, std::initializer_list<NumberCase> cases) {
  Driver driver(country);
  for (const NumberCase& c : cases)
    EXPECT_EQ(driver.NumberInWords(c.number, TGender::genMale), c.words) << c.number;
}

// Round hundreds from 200 up, "mil", "millon" and "millones" carry a trailing blank, and joining
// adds another: 200000 is "doscientos " plus " mil ", hence two blanks. 21 shortens to "veintiun"
// before "mil" but stays "veintiuno" before "millones".
TEST(NumberWordsSpanish, NumbersKeepTheirBlanksAndShortForms) {
  ExpectNumbers<TNumWordsEspanol>(52, {
      {0, "Cero"}, {1, "uno"}, {16, "dieciseis"}, {21, "veintiuno"}, {31, "treinta y uno"},
      {100, "cien"}, {101, "ciento uno"}, {115, "ciento quince"},
      {200, "doscientos "}, {500, "quinientos "},
      {1000, "un mil "}, {1001, "un mil uno"}, {1100, "un mil cien"}, {2000, "dos mil "},
      {16000, "dieciseis mil "}, {21000, "veintiun mil "}, {31000, "treinta y un mil "},
      {100000, "cien mil "}, {101000, "ciento un mil "}, {200000, "doscientos  mil "},
      {999999, "novecientos noventa y nueve mil novecientos noventa y nueve"},
      {1000000, "un millon "}, {1000001, "un millon uno"}, {2000000, "dos millones "},
      {21000000, "veintiuno millones "},
      {999999999, "novecientos noventa y nueve millones novecientos noventa y nueve mil "
                  "novecientos noventa y nueve"},
      {1234, "un mil doscientos treinta y cuatro"}, {777, "setecientos setenta y siete"},
  });
}

// The accepted range is 0 to 999999999, with a different message for each side.
TEST(NumberWordsSpanish, OutOfRangeAndUnknownCountryAreConversionErrors) {
  TNumWordsEspanol spanish(52);
  try {
    spanish.NumberInWords(-1, TGender::genMale);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "NumWords - Debe Ser un Número Positivo!!");
  }
  try {
    spanish.NumberInWords(1000000000, TGender::genMale);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "NumWords - Lo siento, Esto es solo un entero ...");
  }
  try {
    // The country is checked in the constructor, so no driver object exists for an unsupported
    // one.
    TNumWordsEspanol unsupported(34);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "NumWords - Country Not Supported");
  }
  EXPECT_TRUE(spanish.HasGender(TGender::genFemale));
  EXPECT_FALSE(spanish.HasGender(TGender::genNeuter));
}

// Units are spelled out while cents stay as two digits over 100, so 5 becomes 05/100. Only 1 takes
// the singular; 0 takes "pesos". The last argument changes no more than the capital here: "pesos"
// becomes "Pesos".
TEST(NumberWordsSpanish, MoneyWithMexicanPesos) {
  TNumWordsEspanol spanish(52);
  EXPECT_EQ(spanish.IMoneyInWords(1234, 56, false), "un mil doscientos treinta y cuatro pesos 56/100");
  EXPECT_EQ(spanish.IMoneyInWords(1, 0, false), "uno peso 00/100");
  EXPECT_EQ(spanish.IMoneyInWords(0, 5, false), "Cero pesos 05/100");
  EXPECT_EQ(spanish.IMoneyInWords(200, 0, false), "doscientos  pesos 00/100");
  EXPECT_EQ(spanish.IMoneyInWords(2, 10, true), "dos Pesos 10/100");
  EXPECT_EQ(spanish.IMoneyInWords(1, 0, true), "uno Peso 00/100");
}

// The double is rounded to cents before it is split, so 9.999 carries into the units and gives ten
// pesos. 2.675 is stored slightly below its written value and would give 67 if the stored bits
// were rounded. In -3.5 the units are -3, which the number conversion refuses.
TEST(NumberWordsSpanish, EMoneySplitsRoundedAmounts) {
  TNumWordsEspanol spanish(52);
  EXPECT_EQ(spanish.EMoneyInWords(1234.56, false), "un mil doscientos treinta y cuatro pesos 56/100");
  EXPECT_EQ(spanish.EMoneyInWords(0.125, false), "Cero pesos 13/100");   // halves away from zero
  EXPECT_EQ(spanish.EMoneyInWords(2.675, false), "dos pesos 68/100");    // as written, not as stored
  EXPECT_EQ(spanish.EMoneyInWords(9.999, false), "diez pesos 00/100");
  EXPECT_EQ(spanish.EMoneyInWords(-0.5, false), "Cero pesos 50/100");    // "-0" reads as 0
  EXPECT_THROW(spanish.EMoneyInWords(-3.5, false), ENumWordsConvertError);  // negative units
  // 3000000000 is above the 32-bit maximum of 2147483647, so it fails as an integer conversion and
  // not with the driver's own range message.
  try {
    spanish.EMoneyInWords(3e9, false);
    FAIL();
  } catch (const ENumWordsConvertError& e) {
    EXPECT_STREQ(e.what(), "'3000000000' is not a valid integer value");
  }
}

// Groups are parted by commas, and "and" joins hundreds to the rest inside a group, so 1001 is
// "one thousand, one". Zero gives an empty string; the money text puts "no" in its place.
TEST(NumberWordsEnglish, GroupsAndMoney) {
  ExpectNumbers<TNumWordsEnglish>(44, {
      {0, ""}, {10, "ten"}, {21, "twenty one"}, {100, "one hundred"}, {101, "one hundred and one"},
      {115, "one hundred and fifteen"}, {1001, "one thousand, one"}, {1000000, "one million"},
      {1234567, "one million, two hundred and thirty four thousand, five hundred and sixty seven"},
      {-21, "Minus twenty one"},
  });
  TNumWordsEnglish british(44);
  // Zero cents end the text with "only", and the last argument switches Pounds and Pence to Euros
  // and Cents.
  EXPECT_EQ(british.IMoneyInWords(12, 50, false), "twelve Pounds and fifty Pence");
  EXPECT_EQ(british.IMoneyInWords(1, 0, false), "one Pound only");
  EXPECT_EQ(british.IMoneyInWords(0, 1, false), "no Pounds and one Penny");
  EXPECT_EQ(british.IMoneyInWords(2, 1, true), "two Euros and one Cent");
  EXPECT_FALSE(british.HasGender(TGender::genMale));
  // The handler for ENumWordsConvertError stands first, so such an error fails the test even if it
  // derives from std::runtime_error.
  try {
    british.NumberInWords(1000000000, TGender::genMale);
    FAIL();
  } catch (const ENumWordsConvertError&) {
    FAIL() << "a plain error, not a conversion error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't express more than 999,999,999 in words");
  }
}

// Units come before tens, so 21 is "ein" + "und" + "zwanzig". A lone 1 is "eins", but it is "ein"
// at the end of 101 and "eine" before Mark.
TEST(NumberWordsGerman, OneWordNumbersAndMoney) {
  ExpectNumbers<TNumWordsDeutch>(49, {
      {0, "null"}, {1, "eins"}, {17, "siebzehn"}, {18, "achtzehn"}, {19, "neunzehn"},
      {21, "einundzwanzig"}, {30, "dreissig"}, {101, "einhundertein"}, {1000000, "einemillion"},
      {2000000, "zweimillionen"}, {-5, "minus fünf"}, {123456, "einhundertdreiundzwanzigtausendvierhundertsechsundfünfzig"},
  });
  // With zero units and some cents the units are left out, while zero of both gives "null Mark".
  // The small coin is named only when it stands alone: 12.50 ends in a bare "fünfzig".
  TNumWordsDeutch german(49);
  EXPECT_EQ(german.IMoneyInWords(1, 0, false), "eine Mark");
  EXPECT_EQ(german.IMoneyInWords(-1, 0, false), "minus eine Mark");
  EXPECT_EQ(german.IMoneyInWords(12, 50, false), "zwölf Mark fünfzig");
  EXPECT_EQ(german.IMoneyInWords(0, 0, false), "null Mark");
  EXPECT_EQ(german.IMoneyInWords(0, 1, false), "ein Pfennig");
  EXPECT_EQ(german.IMoneyInWords(0, 20, true), "zwanzig Cents");
  EXPECT_TRUE(german.HasGender(TGender::genNeuter));
}

// Tens and "Cento" lose their last vowel before "Uno" and "Otto", as in VentUno and CentOtto, but
// keep it in VentiTre.
TEST(NumberWordsItalian, JoinedWordsAndMoney) {
  ExpectNumbers<TNumWordsItaliano>(39, {
      {0, "Zero"}, {19, "Diciannove"}, {20, "Venti"}, {21, "VentUno"}, {23, "VentiTre"}, {28, "VentOtto"},
      {100, "Cento"}, {108, "CentOtto"}, {1001, "MilleUno"}, {2000, "Duemila"},
      {1000000, "Unmilione"}, {2000000000, "Duemiliardi"}, {-25, "Meno VentiCinque"},
  });
  // Amounts carry no currency name, and zero cents drop the "virgola" part. Asking for euros
  // returns a notice as the text; it does not throw.
  TNumWordsItaliano italian(39);
  EXPECT_EQ(italian.IMoneyInWords(12, 50, false), "Dodici virgola Cinquanta");
  EXPECT_EQ(italian.IMoneyInWords(-25, 0, false), "Meno VentiCinque");
  EXPECT_EQ(italian.IMoneyInWords(5, 0, true), "Euro currency support not yet included");
  EXPECT_FALSE(italian.HasGender(TGender::genNeuter));
  EXPECT_TRUE(italian.HasGender(TGender::genFemale));
}

// The sign is dropped, so -5 reads "cinq". The plural s of "vingts" and "cents" stays at the end
// of the number and before "millions", but goes before "mille" or a further number: 80000 is
// "quatre-vingt mille", 200000000 is "deux cents millions".
TEST(NumberWordsFrench, CorrectFrench) {
  ExpectNumbers<TNumWordsFrancais>(33, {
      {0, "zéro"}, {5, "cinq"}, {-5, "cinq"}, {21, "vingt et un"}, {71, "soixante et onze"},
      {77, "soixante-dix-sept"}, {80, "quatre-vingts"}, {81, "quatre-vingt-un"}, {91, "quatre-vingt-onze"},
      {100, "cent"}, {180, "cent quatre-vingts"}, {200, "deux cents"}, {201, "deux cent un"},
      {1000, "mille"}, {2000, "deux mille"}, {21000, "vingt et un mille"},
      {80000, "quatre-vingt mille"}, {200000, "deux cent mille"},
      {101000, "cent un mille"}, {201000, "deux cent un mille"}, {1000000, "un million"},
      {2000000, "deux millions"}, {200000000, "deux cents millions"}, {180000000, "cent quatre-vingts millions"},
      {2147483647, "deux milliards cent quarante-sept millions quatre cent quatre-vingt-trois mille "
                   "six cent quarante-sept"},
  });
  TNumWordsFrancais french(33);
  EXPECT_EQ(french.IMoneyInWords(12, 50, false), "douze Francs et cinquante Centimes");
  EXPECT_EQ(french.IMoneyInWords(1, 0, true), "un Euro");
}

// 1000 is "bin" without a leading one, while a million takes "bir". A hundred followed by tens
// leaves two blanks, as in 123.
TEST(NumberWordsTurkish, WordsInTurkish) {
  ExpectNumbers<TNumWordsTurkce>(90, {
      {0, ""}, {6, "altı"}, {15, "on beş"}, {40, "kırk"}, {123, "yüz  yirmi üç"},
      {1000, "bin"}, {1500, "bin beş yüz"}, {2000, "iki bin"}, {1000000, "bir milyon"},
      {-3, "Minus üç"},
  });
  TNumWordsTurkce turkish(90);
  EXPECT_EQ(turkish.IMoneyInWords(2, 50, true), "iki Lira elli Kuruş");
  EXPECT_EQ(turkish.IMoneyInWords(0, 0, false), "no Lira only");
  try {
    turkish.NumberInWords(1000000000, TGender::genMale);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "999,999,999 dan büyük sayılar yazıya çevirilemiyor");
  }
  // The gender query throws here where the other drivers answer true or false, so a caller has to
  // be ready for an exception.
  try {
    turkish.HasGender(TGender::genMale);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Gender support not available in NumW_Trk");
  }
}

}  // namespace
}  // namespace brulon
