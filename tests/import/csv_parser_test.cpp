// The CSV parser of the bank statement imports and the identity of a bk002
// line.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/csv_parser.h"
#include "import/external_data_import.h"
#include "import/process_import_bk002.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

// Opens the text with its first line as data, so CurrentFields gives that line without a call to
// Next. Further lines in the text are not looked at.
std::vector<std::string> Line(std::string_view text, char delimiter = ',') {
  TCSVParser csv;
  csv.SetDelimeter(delimiter);
  csv.OpenText(std::string(text), true);
  return csv.CurrentFields();
}

TEST(TCSVParser, SplitsByTheDelimiterAloneWithTheQuotingRule) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  };
  // A quote has its special meaning only at the start of a field, where a doubled quote stands for
  // one. Text after the closing quote joins the field: "ab" in quotes followed by cdefghijk gives
  // abcdefghijk. Blanks are kept, and a delimiter at the end adds an empty field.
  const Case cases[] = {
      {"a, b,\"c,d\",", {"a", " b", "c,d", ""}},
      {",,", {"", "", ""}},
      {"\"he said \"\"hi\"\"\",x", {"he said \"hi\"", "x"}},
      {"a\"b,c", {"a\"b", "c"}},          // a quote inside a field is a character
      {"\"\",\" \"", {"", " "}},
      {"x;y,z", {"x;y", "z"}},
      // Plain fields of eight bytes and more, a quote or a line's end after them.
      {"abcdefgh,ijklmnopq,r", {"abcdefgh", "ijklmnopq", "r"}},
      {"abcdefg,,\"q,1\",0123456789abcdef", {"abcdefg", "", "q,1", "0123456789abcdef"}},
      {"\"ab\"cdefghijk,l,", {"abcdefghijk", "l", ""}},
      {"a,b\r\nc,d", {"a", "b"}},
      {"abc,defghijk", {"abc", "defghijk"}},
      {"abcdefghijklmnopqrstuvwxyz0123,x,0123456789abcdefg", {"abcdefghijklmnopqrstuvwxyz0123", "x", "0123456789abcdefg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.line), c.fields) << c.line;
  // With another delimiter the semicolon splits and is what the quotes protect.
  EXPECT_EQ(Line("x;\"y;z\";", ';'), (std::vector<std::string>{"x", "y;z", ""}));
}

TEST(TCSVParser, ALineHasOnlyItsOwnFieldsAfterAWiderOne) {
  TCSVParser csv;
  // The lines have four, two, two and two fields, the long ones first, so a field kept from an
  // earlier line would show up in a later one. The line end after "h" does not start a fifth line.
  csv.OpenText("aaaaaaaaaaaa,bbbb,c,dddddddddd\ne,\"f\"\ng,\n,h\n", true);
  std::vector<std::vector<std::string>> lines;
  for (; !csv.Eof(); csv.Next()) lines.push_back(csv.CurrentFields());
  EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{"aaaaaaaaaaaa", "bbbb", "c", "dddddddddd"}, {"e", "f"}, {"g", ""}, {"", "h"}}));
}

TEST(TCSVParser, OpensWithOrWithoutTheHeadingAsData) {
  TempFolder temp;
  // The last line has no line end and must still be counted.
  const std::string file = temp.Write("s.csv", "Date,Amount\r\n01,10\n02,20").string();
  TCSVParser bk;
  bk.SetDataFileX(file);
  // This way of opening keeps the heading as the first row, hence 3 rows here, and a staged
  // heading in the bk002 import.
  bk.Openbk002();
  EXPECT_EQ(bk.RowCount(), 3);
  EXPECT_EQ(bk.ColCount(), 2);
  EXPECT_EQ(bk.Fields(0), "Date");
  TCSVParser csv;
  csv.SetDataFileX(file);
  // Here the heading only names the columns: 2 rows are left, the first one is current, and names
  // are found without regard to case.
  csv.Open();
  EXPECT_EQ(csv.RowCount(), 2);
  EXPECT_FALSE(csv.Eof());
  EXPECT_EQ(csv.FieldByName("AMOUNT"), "10");
  csv.Next();
  EXPECT_EQ(csv.Fields(1), "20");
  csv.Next();
  EXPECT_TRUE(csv.Eof());

  TCSVParser heading_only;
  // Such a file has no rows, yet Eof is false until Next is called. A loop that tests Eof alone
  // would enter its body once with no line to read, so RowCount has to be looked at first.
  heading_only.OpenText("a,b\n", false);
  EXPECT_EQ(heading_only.RowCount(), 0);
  EXPECT_FALSE(heading_only.Eof());  // only Next sets it
  heading_only.Next();
  EXPECT_TRUE(heading_only.Eof());
}

TEST(TCSVParser, RaisesItsTwoTextsAndForWhatALineLacks) {
  TCSVParser csv;
  // The heading has five columns, the first line only two, and the second an unclosed quote.
  // Opening does not fail: the errors come when a field is read.
  csv.OpenText("a,b,c,d,e\n1,2\n\"open,3\n", false);
  try {
    // Columns count from 0, so 4 is the last one and 5 the first that is refused.
    csv.Fields(5);
    ADD_FAILURE() << "column 5 of 5";
  } catch (const ECsvError& error) {
    EXPECT_STREQ(error.what(), "out of index column, Max: Fields[5]");
  }
  try {
    csv.FieldByName("Amount");
    ADD_FAILURE() << "no such column";
  } catch (const ECsvError& error) {
    EXPECT_STREQ(error.what(), "Column Amount Not Found");
  }
  EXPECT_EQ(csv.Fields(1), "2");
  // Column 2 exists in the heading, but that is not enough: the current line must have it too.
  EXPECT_THROW(csv.Fields(2), ECsvError);  // the line has two fields
  csv.Next();
  EXPECT_THROW(csv.Fields(0), ECsvError);  // the quote is never closed on its line
  csv.Next();
  EXPECT_THROW(csv.Fields(0), ECsvError);  // past the last line
  TCSVParser missing;
  missing.SetDataFileX("/nonexistent/file.csv");
  EXPECT_THROW(missing.Open(), std::exception);
  TCSVParser empty;
  // Text of no length is refused when it is opened, unlike a heading without rows.
  EXPECT_THROW(empty.OpenText("", true), ECsvError);
}

TEST(TCSVParser, AByteOrderMarkChoosesUtf8OrUtf16AndOtherwiseWindows1252) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string first;
  };
  // The literals are split because a hex escape would swallow a following D or e as more digits.
  // The UTF-16 texts give their length of 10 because the string would otherwise end at its first
  // zero byte. Whatever comes in, the fields come out as UTF-8: the byte 80 becomes the three
  // bytes of the euro sign.
  const Case cases[] = {
      {"UTF-8 BOM", "\xEF\xBB\xBF" "Dep\xC3\xB3sito,x", "Dep\xC3\xB3sito"},
      {"UTF-16 LE", std::string("\xFF\xFE" "D\0" "\xF3\0" ",\0" "x\0", 10), "D\xC3\xB3"},
      {"UTF-16 BE", std::string("\xFE\xFF" "\0D" "\0\xF3" "\0," "\0x", 10), "D\xC3\xB3"},
      {"Windows-1252", "Dep\xF3sito \x80,x", "Dep\xC3\xB3sito \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    TCSVParser csv;
    csv.OpenText(c.bytes, true);
    EXPECT_EQ(csv.Fields(0), c.first) << c.what;
    EXPECT_EQ(csv.Fields(1), "x") << c.what;
  }
}

// Puts the whole text in field 2 and leaves 3 to 9 empty, so that the joined text is the argument
// itself. Fields 1 and 10 hold words that would change the digest if they were counted.
std::vector<std::string> Fields2To9(const std::string& joined) {
  return {"ignored", joined, "", "", "", "", "", "", "", "after the ninth"};
}

TEST(Bk002LineIdentity, IsTheSha1OfFieldsTwoToNineInUpperCaseHex) {
  // FIPS 180 test vectors.
  EXPECT_EQ(Bk002LineIdentity(Fields2To9("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Bk002LineIdentity(Fields2To9("")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(Bk002LineIdentity(Fields2To9("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  // Characters above 127 count as "?", one per UTF-16 unit.
  EXPECT_EQ(Bk002LineIdentity(Fields2To9("Dep\xC3\xB3sito")), Bk002LineIdentity(Fields2To9("Dep?sito")));
  EXPECT_EQ(Bk002LineIdentity(Fields2To9("\xF0\x9F\x98\x80")), Bk002LineIdentity(Fields2To9("??")));
  // Too few fields raise an error and do not give the digest of a shorter text.
  EXPECT_THROW(Bk002LineIdentity({"a", "b"}), ECsvError);
}

TEST(Bk002LineIdentity, MatchesSha1sumOfTheTrimmedFields) {
  const std::vector<std::string> fields = {"0123456789", "05032024", "14:30", " 0042 ", "SPEI RECIBIDO",
                                           "+",          "1500.00",  "9800.50", "REF'7", "ignored"};
  TempFolder temp;
  // The joined text by hand: no account in front, no separators, the office without its outer
  // blanks, the inner blank of "SPEI RECIBIDO" and the apostrophe kept, and nothing of field 10.
  const auto file = temp.Write("joined.txt", "0503202414:300042SPEI RECIBIDO+1500.009800.50REF'7");
  std::string command = "sha1sum " + file.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Forty digits and a closing null. The file name that sha1sum prints after them is not read.
  char digest[41] = {};
  ASSERT_EQ(fread(digest, 1, 40, pipe), 40u);
  pclose(pipe);
  std::string upper(digest);
  // sha1sum prints small letters and the identity has capitals. The cast is needed because toupper
  // is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Bk002LineIdentity(fields), upper);
}

TEST(DecodeStrCurr, ReadsAmountsToFourDecimals) {
  struct Case {
    const char* text;
    int64_t raw;
  };
  // Raw counts ten-thousandths, so 1,234.50 is 12345000. The fifth decimal is rounded: 12.34567
  // goes up to 123457, while the exact half in 12.34565 ends at 123456. A lone "-" and blanks mean
  // zero.
  const Case cases[] = {{"1,234.50", 12345000}, {"-", 0}, {"", 0}, {"  ", 0}, {"12.34567", 123457},
                        {"12.34565", 123456},  {" -7.5 ", -75000}};
  for (const Case& c : cases) EXPECT_EQ(DecodeStrCurr(c.text).Raw(), c.raw) << c.text;
  try {
    // The error text shows the amount after its blanks and commas were taken out, so " 1,2a " is
    // reported as "12a".
    DecodeStrCurr(" 1,2a ");
    ADD_FAILURE();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Error Message DecodeStrCurr:12a");
  }
}

}  // namespace
}  // namespace brulon::test
