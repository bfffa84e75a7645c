#include "base/text_search.h"

#include <gtest/gtest.h>

#include <string>

namespace brulon {
namespace {

TEST(FindText, AnswersAsFindOnShortAndLongTexts) {
  struct Case {
    std::string_view text, part;
    size_t from;
  } cases[] = {
      {"", "", 0},      {"abc", "", 2},   {"abc", "", 4},    {"abc", "c", 0},     {"abc", "bc", 0},
      {"abc", "bc", 2}, {"abc", "abcd", 0}, {"aaab", "aab", 0}, {"abcabc", "abc", 1}, {"abc", "x", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindText(c.text, c.part, c.from), c.text.find(c.part, c.from)) << c.text << " " << c.part << " " << c.from;
  // A text where the part's first byte stands everywhere, the part at each
  // place of the blocks and near the end, and parts that only start there.
  std::string text(300, 'd');
  for (size_t i = 1; i < text.size(); i += 3) text[i] = 'e';
  for (std::string_view part : {"demo", "dd", "de", "demodemo", "ed", "ddd"})
    for (size_t at : {size_t{0}, size_t{5}, size_t{40}, size_t{63}, size_t{200}, text.size() - part.size()}) {
      std::string placed = text;
      placed.replace(at, part.size(), part);
      for (size_t from : {size_t{0}, at, at + 1, size_t{100}})
        EXPECT_EQ(FindText(placed, part, from), std::string_view(placed).find(part, from)) << part << " " << at << " " << from;
    }
}

}  // namespace
}  // namespace brulon
