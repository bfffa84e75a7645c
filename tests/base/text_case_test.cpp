#include "base/text_case.h"

#include <gtest/gtest.h>

namespace brulon {
namespace {

TEST(SameText, FoldsAsciiAndLatinLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Settings", "SETTINGS", true}, {"Key_1", "key_1", true}, {"Key_1", "Key_10", false},
      {"", "", true},                 {"a", "", false},          {"@", "`", false},
      {"[", "{", false},              {"AÑO", "año", true},      {"Ñandú", "ÑANDÚ", true},
      {"ŒUVRE", "œuvre", true},       {"Año", "Ano", false},      {"ß", "SS", false},
      {"a\xFF", "A\xFF", true},       {"a\xFF", "a\xFE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(LowerCase("ÁÉÍÓÚ Ÿ"), "áéíóú ÿ");
  EXPECT_EQ(UpperCase("año"), "AÑO");
}

}  // namespace
}  // namespace brulon
