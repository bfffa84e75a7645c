#pragma once
// A statement that comes from configuration data (a stored import
// definition, a configured link query) is run only when it can do nothing
// but read: one SELECT, without INTO, comments or a second statement.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

enum class TSqlTokenKind { Word, Identifier, Dot, Other };
struct TSqlToken {
  TSqlTokenKind kind;
  std::string text;  // a quoted literal reads "'"; "*database*" is an Identifier
};

// The tokens of `sql` when it is one SELECT that only reads; nullopt for a
// text that could do more: another first word, INTO, a comment (MariaDB runs
// "/*! ... */"), a second statement after a ";", an unclosed quote or
// bracket, or the global database's placeholder.
std::optional<std::vector<TSqlToken>> ReadOnlySelectTokens(std::string_view sql);

}  // namespace brulon
