/*
 * Checks the conversions between bytes, text, files and Base64 in both directions. The byte
 * functions must carry arbitrary bytes, while the text functions work in UTF-8 and answer an empty
 * string for bytes that are not valid UTF-8. Decoding is lenient about foreign characters and
 * missing padding. With files, a missing source reads as empty, but a target that cannot be
 * created throws.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace brulon {
namespace {

TEST(Base64, Rfc4648VectorsRoundTrip) {
  struct Case {
    const char* bytes;
    const char* b64;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesToBase64(c.bytes), c.b64);
    EXPECT_EQ(Base64ToBytes(c.b64), c.bytes);
  }
  // The table's C strings end at a zero byte, so this round trip is what covers byte 0 and the
  // values above 127.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64ToBytes(BytesToBase64(all)), all);
}

TEST(Base64, LongTextStaysOnOneLine) {
  std::string b64 = StringToBase64(std::string(100, 'x'));
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  // 100 bytes make 33 full groups of three and one padded group: 34 * 4 = 136.
  EXPECT_EQ(b64.size(), 136u);
}

TEST(Base64, NonAsciiTextEncodesItsUtf8Bytes) {
  EXPECT_EQ(StringToBase64("ñ"), BytesToBase64("\xC3\xB1"));
  EXPECT_EQ(Base64ToString(StringToBase64("año ñandú")), "año ñandú");
}

TEST(Base64, CharactersOutsideTheAlphabetAreSkipped) {
  struct Case {
    const char* b64;
    const char* bytes;
  } cases[] = {
      {"YWJj \r\n", "abc"},
      {"YW Jj", "abc"},
      {"Y\tW=J*j", "abc"},
      {"Zm9vYg", "foob"},    // unpadded final group of two
      {"Zm9vYmE", "fooba"},  // unpadded final group of three
      {"Zm9vY", "foo"},      // a lone sixth of a byte yields nothing
      {"===", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64ToString(c.b64), c.bytes) << c.b64;
}

TEST(Base64, TextConversionsOfInvalidUtf8) {
  std::string e9 = BytesToBase64("\xE9");
  EXPECT_EQ(Base64ToString(e9), "");
  // The ANSI reading maps each byte by Windows-1252, where 0xE9 is é and 0x80 is €.
  EXPECT_EQ(Base64ToAnsiString(e9), "é");
  EXPECT_EQ(Base64ToAnsiString(BytesToBase64("\x80\x96\xF1")), "€–ñ");
  EXPECT_EQ(Base64ToString(BytesToBase64("\xC0\xAF")), "");        // overlong
  EXPECT_EQ(Base64ToString(BytesToBase64("\xED\xA0\x80")), "");    // surrogate
}

TEST(Base64, FilesRoundTripAndMissingFileIsEmpty) {
  test::TempFolder folder;
  auto file = folder.Path() / "out.bin";
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  std::string bytes("\x00\x01\xFFzip", 6);
  folder.Write("out.bin", "an older and longer content");
  Base64ToFile(BytesToBase64(bytes), file);
  EXPECT_EQ(test::ReadFile(file), bytes);  // replaced, not overwritten in place
  EXPECT_EQ(FileToBase64(file), BytesToBase64(bytes));
  EXPECT_EQ(FileToBase64(folder.Path() / "missing.bin"), "");
  EXPECT_THROW(Base64ToFile("YWJj", folder.Path() / "no" / "such" / "dir.bin"), std::exception);
}

}  // namespace
}  // namespace brulon
