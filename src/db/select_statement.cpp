/*
 * Splits a statement into tokens and hands them out only if the text is a single SELECT that
 * reads. The splitter refuses what can be seen character by character, such as comments, a second
 * statement or an open quote; ReadOnlySelectTokens then judges the words. Both answer nullopt for
 * a refusal, without a reason.
 */
#include "db/select_statement.h"

#include <cctype>

#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {
namespace {

std::optional<std::vector<TSqlToken>> Tokens(std::string_view sql) {
  std::vector<TSqlToken> tokens;
  size_t i = 0;
  auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) > 127;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      for (; j < sql.size(); ++j) {
        // A backslash takes the next character with it, so \' does not close the literal. As the
        // last character it moves j past the end, hence the >= below.
        if (sql[j] == '\\') { ++j; continue; }
        if (sql[j] == c) {
          // In 'it''s' the quote at 3 is followed by one at 4, so j goes on to 5 and the literal
          // closes at 6.
          if (j + 1 < sql.size() && sql[j + 1] == c) { ++j; continue; }
          break;
        }
      }
      if (j >= sql.size()) return std::nullopt;
      tokens.push_back({TSqlTokenKind::Other, "'"});
      i = j + 1;
    } else if (c == '`' || c == '[') {
      const char close = c == '`' ? '`' : ']';
      const size_t j = sql.find(close, i + 1);
      if (j == std::string_view::npos) return std::nullopt;
      tokens.push_back({TSqlTokenKind::Identifier, std::string(sql.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else if (c == '#' || sql.substr(i, 2) == "/*" || sql.substr(i, 2) == "--") {
      // Two dashes are refused even without a blank after them, so 5--3 fails too. Inside a
      // literal they were consumed above.
      return std::nullopt;
    } else if (c == ';') {
      // Only blanks may follow the semicolon: "SELECT 1; " passes, "SELECT 1; SELECT 2" does not.
      if (!Trim(sql.substr(i + 1)).empty()) return std::nullopt;
      i = sql.size();
    } else if (sql.substr(i, 10) == "*database*") {
      tokens.push_back({TSqlTokenKind::Identifier, "*database*"});
      i += 10;
    } else if (sql.substr(i, 16) == "*globaldatabase*") {
      return std::nullopt;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < sql.size() && word_char(sql[j])) ++j;
      // Digits count as word characters, so 1.5 becomes Word, Dot, Word.
      tokens.push_back({TSqlTokenKind::Word, std::string(sql.substr(i, j - i))});
      i = j;
    } else if (c == '.') {
      tokens.push_back({TSqlTokenKind::Dot, "."});
      ++i;
    } else {
      tokens.push_back({TSqlTokenKind::Other, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

}  // namespace

std::optional<std::vector<TSqlToken>> ReadOnlySelectTokens(std::string_view sql) {
  std::optional<std::vector<TSqlToken>> tokens = Tokens(sql);
  if (!tokens || tokens->empty()) return std::nullopt;
  if ((*tokens)[0].kind != TSqlTokenKind::Word || !SameText((*tokens)[0].text, "SELECT")) return std::nullopt;
  // Only bare words are tested; a column named `into` in back quotes is an Identifier and passes.
  for (const TSqlToken& token : *tokens)
    if (token.kind == TSqlTokenKind::Word && SameText(token.text, "INTO")) return std::nullopt;
  return tokens;
}

}  // namespace brulon
