// The nesting check that JSON texts from outside pass before a tree reader.
#include "base/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace brulon {
namespace {

TEST(JsonNestsWithin, CountsArraysAndObjectsOutsideStrings) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    size_t max_depth;
    bool within;
  } cases[] = {
      {"", 0, true},
      {"12", 0, true},
      {"{}", 0, false},
      {"{\"a\":[1,{\"b\":2}]}", 3, true},
      {"{\"a\":[1,{\"b\":2}]}", 2, false},
      {"[[]][[]]", 2, true},  // siblings do not add up
      {"\"[[[[\"", 0, true},  // brackets inside a string
      {"[\"\\\"[[\"]", 1, true},  // an escaped quote does not end the string
      {"[\"\\\\\"[[]]]", 1, false},  // an escaped backslash does
      {"]]]][[", 2, true},  // closings first do not go below nothing
      {nested(kMaxJsonDepth), kMaxJsonDepth, true},
      {nested(kMaxJsonDepth + 1), kMaxJsonDepth, false},
      {nested(100000), kMaxJsonDepth, false},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonNestsWithin(c.text, c.max_depth), c.within) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace brulon
