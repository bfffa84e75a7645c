#pragma once
// The amount edges every reader of outside amounts is tried with: a value is
// read to its exact value or refused by name ("amount out of range: " and
// the text), never wrapped to another value.

#include <string_view>

namespace brulon::test {

struct TAmountEdge {
  std::string_view text;
  std::string_view exact;  // its value as TCurrency text; empty: beyond the range, refused
};

inline constexpr TAmountEdge kAmountEdges[] = {
    {"1e15", ""},
    {"123456789012345678.123456", ""},  // 18 integer digits with six decimals, as the SAT schema allows
    {"1E30", ""},
    {"-1234.56", "-1234.56"},
    {"922337203685477.5807", "922337203685477.5807"},  // the largest that fits
};

}  // namespace brulon::test
