/*
 * Checks DecryptText against the test helper ScrambleText, which produces its input from the same
 * settings and rotation. Text comes back only when rotation and tables match those used for
 * scrambling. ReadDecryptSettings takes the tables and rotations from an ini section, keeps the
 * default for a key that is absent, and throws on a malformed value.
 */
#include "base/encrypt.h"

#include <gtest/gtest.h>

#include "base/ini_files.h"
#include "support/key_scrambler.h"

namespace brulon {
namespace {

using test::ScrambleText;

TEST(DecryptText, UndoesTheScramblingForEveryRotation) {
  const TDecryptSettings& s = DefaultDecryptSettings();
  EXPECT_EQ(s.key_alphabet.size(), 65u);
  for (uint16_t rotation : {0, 1, 2, 17, 41, 63, 64, 65, 1000}) {
    for (std::string clear : {"secreto", "Contraseña1", "a"}) {
      std::string scrambled = ScrambleText(clear, rotation, s);
      ASSERT_FALSE(scrambled.empty()) << clear;
      EXPECT_EQ(DecryptText(scrambled, rotation), clear) << rotation;
    }
  }
  std::string scrambled = ScrambleText("secreto", 17, s);
  // Empty input decrypts to empty text, so without this check the comparison of rotations 66 and 1
  // could pass without testing anything.
  ASSERT_FALSE(scrambled.empty());
  EXPECT_EQ(DecryptText(scrambled, 66), DecryptText(scrambled, 1));  // above 64 counts as 1
  EXPECT_NE(DecryptText(scrambled, 18), "secreto");
}

TEST(DecryptText, EmptyAndForeignCharacters) {
  EXPECT_EQ(DecryptText("", 5), "");
  std::string scrambled = ScrambleText("clave", 5, DefaultDecryptSettings());
  ASSERT_FALSE(scrambled.empty());
  // Line breaks and other characters outside the key alphabet are dropped.
  EXPECT_EQ(DecryptText(scrambled.substr(0, 3) + "\r\n #" + scrambled.substr(3), 5), "clave");
}

TEST(DecryptText, SettingsReplaceTheBuiltInTables) {
  TMemIniFile ini;
  std::string key = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/!";
  std::string table = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210/+";
  ini.SetText("[Secrets]\nKeyAlphabet=" + key + "\nValueTable=" + table + "\nPasswordRotation=7\n");
  TDecryptSettings s = ReadDecryptSettings(ini, "secrets");
  EXPECT_EQ(s.key_alphabet, key);
  EXPECT_EQ(s.value_table, table);
  EXPECT_EQ(s.password_rotation, 7);
  // The section has no entry for this rotation, so the default stays beside the replaced values.
  EXPECT_EQ(s.private_key_rotation, DefaultDecryptSettings().private_key_rotation);
  std::string scrambled = ScrambleText("dbpass", s.password_rotation, s);
  ASSERT_FALSE(scrambled.empty());
  EXPECT_EQ(DecryptText(scrambled, s.password_rotation, s), "dbpass");
  // The built-in tables must fail on this text, which proves that the settings passed above were
  // used.
  EXPECT_NE(DecryptText(scrambled, s.password_rotation), "dbpass");

  // A bad value throws instead of falling back to the default. 70000 exceeds the 16 bits that
  // rotations have here and would wrap to 4464.
  for (const char* bad : {"[S]\nKeyAlphabet=short\n", "[S]\nPasswordRotation=seven\n",
                          "[S]\nPasswordRotation=70000\n"}) {
    ini.SetText(bad);
    EXPECT_THROW(ReadDecryptSettings(ini, "S"), std::invalid_argument) << bad;
  }
  ini.SetText("");
  EXPECT_EQ(ReadDecryptSettings(ini, "S").key_alphabet, DefaultDecryptSettings().key_alphabet);
}

}  // namespace
}  // namespace brulon
