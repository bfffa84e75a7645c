// The filter expression of the in-memory table: parsed once into a small
// tree whose field references are resolved to positions, then evaluated for
// each row.
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {
namespace {

// Name covers plain words as well as keywords; the parser tells them apart by text. Field is a
// name written in brackets, which is never read as a keyword.
enum class Tok { End, Name, Field, Text, Number, Op, LParen, RParen, Comma };

struct Token {
  Tok kind = Tok::End;
  std::string text;
};

// Cuts the expression into tokens, one for each call of Next. It keeps only a view, so the text
// must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Spaces and control characters separate tokens. At the end of the text an End token is
  // returned, and again on each further call, so the parser may look at it repeatedly.
  Token Next() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
    if (pos_ >= text_.size()) return {};
    char c = text_[pos_];
    if (c == '\'') return Quoted();
    if (c == '[') {
      // The first "]" closes the name, so a name in brackets may hold spaces or a keyword but no
      // "]" itself.
      size_t close = text_.find(']', pos_);
      if (close == std::string_view::npos) Fail("missing ]");
      Token t{Tok::Field, std::string(text_.substr(pos_ + 1, close - pos_ - 1))};
      pos_ = close + 1;
      return t;
    }
    // A point starts a number only when a digit follows, as in ".5". A minus sign is not part of
    // the number; the parser negates it.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      size_t start = pos_;
      // Takes each digit and point in a row, so "1.2.3" becomes one token and it is left to
      // ParseNumber to accept or refuse it.
      while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
        ++pos_;
      return {Tok::Number, std::string(text_.substr(start, pos_ - start))};
    }
    if (IsNameChar(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && (IsNameChar(text_[pos_]) || std::isdigit(static_cast<unsigned char>(text_[pos_]))))
        ++pos_;
      return {Tok::Name, std::string(text_.substr(start, pos_ - start))};
    }
    // Steps past the character first, so that Peek below looks at the one after it: "<" followed
    // by ">" becomes the single operator "<>".
    ++pos_;
    switch (c) {
      case '(': return {Tok::LParen, "("};
      case ')': return {Tok::RParen, ")"};
      case ',': return {Tok::Comma, ","};
      case '<':
        if (Peek('>')) return {Tok::Op, "<>"};
        if (Peek('=')) return {Tok::Op, "<="};
        return {Tok::Op, "<"};
      case '>':
        if (Peek('=')) return {Tok::Op, ">="};
        return {Tok::Op, ">"};
      case '!':
        // "!=" is handed on as "<>", so the parser and the evaluator know one spelling only. A "!"
        // alone ends in the error below.
        if (Peek('=')) return {Tok::Op, "<>"};
        break;
      case '=': case '+': case '-': case '*': case '/': return {Tok::Op, std::string(1, c)};
    }
    Fail(std::string("unexpected character '") + c + "'");
  }

  // Puts the whole expression in front of the reason. The parser reports its syntax errors through
  // it too, and it never returns.
  [[noreturn]] void Fail(const std::string& what) const {
    throw TDatasetError("Filter expression '" + std::string(text_) + "': " + what);
  }

 private:
  // Bytes from 0x80 up count as letters, so a name with UTF-8 characters needs no brackets. Digits
  // are absent here because a name may not start with one.
  static bool IsNameChar(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  // Consumes the character only when it matches; otherwise the position stays for the next token.
  bool Peek(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A doubled quote stands for one quote: 'it''s' yields it's. Only a single quote ends the text,
  // and an end of input before it is an error.
  Token Quoted() {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\'') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          out += '\'';
          ++pos_;
          continue;
        }
        ++pos_;
        return {Tok::Text, out};
      }
      out += text_[pos_];
    }
    Fail("missing closing quote");
  }

  std::string_view text_;
  size_t pos_ = 0;
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class NodeKind { Literal, Field, Not, And, Or, Compare, Like, IsNull, In, Arith, Negate, Function };

// One step of the expression. The meaning of args follows the kind: two for the binary kinds, one
// for Not, IsNull, Negate and Function, and for In the tested value first with the list after it.
struct Node {
  NodeKind kind;
  std::string op;  // comparison or arithmetic operator, function name
  Value literal;
  size_t field = 0;
  bool negated = false;  // NOT LIKE, IS NOT NULL, NOT IN
  std::vector<NodePtr> args;
};

bool IsKeyword(const Token& t, std::string_view word) { return t.kind == Tok::Name && SameText(t.text, word); }

// Recursive descent with one token of lookahead. Each level calls the next tighter one: Or, And,
// Not, Comparison, Sum, Term, Factor. So "a = 1 OR b = 2 AND c = 3" groups the last two
// comparisons first.
class Parser {
 public:
  Parser(std::string_view text, const TDataset& table) : lexer_(text), table_(table) { Advance(); }

  NodePtr Parse() {
    // A complete expression must use up the text; "a = 1 b" leaves a Name behind and is refused.
    NodePtr n = Or();
    if (token_.kind != Tok::End) lexer_.Fail("unexpected '" + token_.text + "'");
    return n;
  }

 private:
  void Advance() { token_ = lexer_.Next(); }
  void Expect(Tok kind, const char* what) {
    if (token_.kind != kind) lexer_.Fail(std::string("expected ") + what);
    Advance();
  }
  static NodePtr Make(NodeKind kind, std::string op = {}) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->op = std::move(op);
    return n;
  }
  NodePtr Binary(NodeKind kind, NodePtr a, NodePtr b, std::string op = {}) {
    NodePtr n = Make(kind, std::move(op));
    n->args.push_back(std::move(a));
    n->args.push_back(std::move(b));
    return n;
  }

  NodePtr Or() {
    NodePtr n = And();
    while (IsKeyword(token_, "or")) {
      Advance();
      n = Binary(NodeKind::Or, std::move(n), And());
    }
    return n;
  }
  NodePtr And() {
    NodePtr n = Not();
    while (IsKeyword(token_, "and")) {
      Advance();
      n = Binary(NodeKind::And, std::move(n), Not());
    }
    return n;
  }
  // Sits above Comparison, so "NOT a = 1" negates the comparison and not the field. The recursion
  // permits a repeated NOT.
  NodePtr Not() {
    if (IsKeyword(token_, "not")) {
      Advance();
      NodePtr n = Make(NodeKind::Not);
      n->args.push_back(Not());
      return n;
    }
    return Comparison();
  }
  // At most one comparison is taken: in "a < b < c" the second "<" is left over and refused.
  // Without an operator the left side is returned as it is, which lets a bare Boolean field serve
  // as a condition.
  NodePtr Comparison() {
    NodePtr left = Sum();
    if (token_.kind == Tok::Op && (token_.text == "=" || token_.text == "<>" || token_.text == "<" ||
                                   token_.text == ">" || token_.text == "<=" || token_.text == ">=")) {
      std::string op = token_.text;
      Advance();
      return Binary(NodeKind::Compare, std::move(left), Sum(), op);
    }
    if (IsKeyword(token_, "is")) {
      Advance();
      NodePtr n = Make(NodeKind::IsNull);
      if (IsKeyword(token_, "not")) n->negated = true, Advance();
      if (!IsKeyword(token_, "null")) lexer_.Fail("expected NULL");
      Advance();
      n->args.push_back(std::move(left));
      return n;
    }
    // This NOT stands after the left side, as in "a NOT LIKE b", and is stored on the node. The
    // prefix NOT was handled one level up.
    bool negated = false;
    if (IsKeyword(token_, "not")) negated = true, Advance();
    if (IsKeyword(token_, "like")) {
      Advance();
      NodePtr n = Binary(NodeKind::Like, std::move(left), Sum());
      n->negated = negated;
      return n;
    }
    if (IsKeyword(token_, "in")) {
      Advance();
      Expect(Tok::LParen, "(");
      NodePtr n = Make(NodeKind::In);
      n->negated = negated;
      n->args.push_back(std::move(left));
      // Reads at least one item, so "IN ()" fails at the closing parenthesis.
      while (true) {
        n->args.push_back(Sum());
        if (token_.kind != Tok::Comma) break;
        Advance();
      }
      Expect(Tok::RParen, ")");
      return n;
    }
    if (negated) lexer_.Fail("expected LIKE or IN after NOT");
    return left;
  }
  // The loop builds to the left: "10 - 3 - 2" becomes (10 - 3) - 2, which is 5. Term does the same
  // for "*" and "/".
  NodePtr Sum() {
    NodePtr n = Term();
    while (token_.kind == Tok::Op && (token_.text == "+" || token_.text == "-")) {
      std::string op = token_.text;
      Advance();
      n = Binary(NodeKind::Arith, std::move(n), Term(), op);
    }
    return n;
  }
  NodePtr Term() {
    NodePtr n = Factor();
    while (token_.kind == Tok::Op && (token_.text == "*" || token_.text == "/")) {
      std::string op = token_.text;
      Advance();
      n = Binary(NodeKind::Arith, std::move(n), Factor(), op);
    }
    return n;
  }
  NodePtr Factor() {
    Token t = token_;
    switch (t.kind) {
      case Tok::Text: {
        Advance();
        NodePtr n = Make(NodeKind::Literal);
        n->literal = Value(t.text);
        return n;
      }
      case Tok::Number: {
        Advance();
        auto number = ParseNumber(t.text);
        if (!number) lexer_.Fail("bad number " + t.text);
        NodePtr n = Make(NodeKind::Literal);
        n->literal = Value(*number);
        return n;
      }
      case Tok::LParen: {
        Advance();
        NodePtr n = Or();
        Expect(Tok::RParen, ")");
        return n;
      }
      case Tok::Op:
        if (t.text == "-") {
          Advance();
          NodePtr n = Make(NodeKind::Negate);
          // Calls Factor and not Sum, so the sign binds tighter than the operators: "-2 + 5" is 3,
          // not -7.
          n->args.push_back(Factor());
          return n;
        }
        break;
      case Tok::Field: Advance(); return FieldNode(t.text);
      case Tok::Name: {
        Advance();
        // The words null, true and false win over a field of the same name, which then has to be
        // written in brackets. The node keeps its default literal, which serves as Null.
        if (SameText(t.text, "null")) return Make(NodeKind::Literal);
        if (SameText(t.text, "true") || SameText(t.text, "false")) {
          NodePtr n = Make(NodeKind::Literal);
          n->literal = Value::Boolean(SameText(t.text, "true"));
          return n;
        }
        // The three functions count only with a parenthesis behind them, so a field called "trim"
        // can still be used without brackets.
        if (token_.kind == Tok::LParen &&
            (SameText(t.text, "upper") || SameText(t.text, "lower") || SameText(t.text, "trim"))) {
          Advance();
          // Stored in lower case because the evaluator compares the function name exactly.
          NodePtr n = Make(NodeKind::Function, LowerCase(t.text));
          n->args.push_back(Or());
          Expect(Tok::RParen, ")");
          return n;
        }
        return FieldNode(t.text);
      }
      default: break;
    }
    lexer_.Fail(t.kind == Tok::End ? "unexpected end" : "unexpected '" + t.text + "'");
  }
  // Resolves the name once, so no row pays for a lookup. The position holds for the table's fields
  // as they are at this moment; an unknown name throws.
  NodePtr FieldNode(const std::string& name) {
    int index = table_.FieldIndex(name);
    if (index < 0) throw TDatasetError(table_.Name() + ": Field '" + name + "' not found");
    NodePtr n = Make(NodeKind::Field);
    n->field = static_cast<size_t>(index);
    return n;
  }

  Lexer lexer_;
  const TDataset& table_;
  Token token_;
};

bool IsNumberLike(const Value& v) {
  return v.IsNumeric() || v.Kind() == TValueKind::Boolean || v.Kind() == TValueKind::DateTime;
}

// A value as a number, when it is one or a text that reads as one.
std::optional<double> AsNumber(const Value& v, const Value& other) {
  if (IsNumberLike(v)) return v.AsFloat();
  std::string text = v.AsText();
  // Beside a date the text is first tried as an SQL date, and only then as a plain number.
  if (other.Kind() == TValueKind::DateTime)
    if (auto d = SqlTextToDateTime(text)) return *d;
  if (auto n = ParseNumber(std::string(Trim(text)))) return *n;
  return std::nullopt;
}

// Evaluates the tree for one row. It holds a reference to the row and so must not outlive the call
// that made it.
struct Evaluator {
  const TDataset::Row& row;
  bool case_insensitive;

  std::string Folded(const Value& v) const { return case_insensitive ? LowerCase(v.AsText()) : v.AsText(); }

  // <0, 0, >0; nullopt when either side is Null.
  std::optional<int> Compare(const Value& a, const Value& b) const {
    if (a.IsNull() || b.IsNull()) return std::nullopt;
    // One number-like side is enough to compare by number: the text '10' against the number 9 is
    // greater, while against the text '9' it is smaller. If a side does not read as a number, both
    // are compared as texts.
    if (IsNumberLike(a) || IsNumberLike(b)) {
      auto x = AsNumber(a, b), y = AsNumber(b, a);
      if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    }
    std::string x = Folded(a), y = Folded(b);
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
  }

  // "%" matches any run, also an empty one, by trying each start for the rest of the pattern. For
  // "ab" and "a%", "a" matches itself, then "%" skips "b" and the empty rest fits the empty
  // pattern.
  static bool Like(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '%') {
      for (size_t i = 0;; ++i) {
        if (Like(text.substr(i), pattern.substr(1))) return true;
        if (i >= text.size()) return false;
      }
    }
    if (text.empty()) return false;
    size_t length = 1;  // one UTF-8 character
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
    if (pattern[0] == '_') return Like(text.substr(length), pattern.substr(1));
    size_t plength = 1;
    while (plength < pattern.size() && (static_cast<unsigned char>(pattern[plength]) & 0xC0) == 0x80) ++plength;
    return text.substr(0, length) == pattern.substr(0, plength) &&
           Like(text.substr(length), pattern.substr(plength));
  }

  // Conditions have two values only: Null, empty values and texts count as false, and there is no
  // third "unknown" state.
  static bool Truthy(const Value& v) {
    if (v.IsNull() || v.IsEmpty()) return false;
    if (v.Kind() == TValueKind::Boolean || v.IsNumeric()) return v.AsBoolean();
    return false;
  }

  Value Eval(const Node& n) const {
    switch (n.kind) {
      case NodeKind::Literal: return n.literal;
      case NodeKind::Field: return n.field < row.size() ? row[n.field] : Value();
      // The operand is reduced to true or false first, so NOT over a comparison with Null yields
      // true, whereas "<>" with Null yields false.
      case NodeKind::Not: return Value::Boolean(!Truthy(Eval(*n.args[0])));
      case NodeKind::And: return Value::Boolean(Truthy(Eval(*n.args[0])) && Truthy(Eval(*n.args[1])));
      case NodeKind::Or: return Value::Boolean(Truthy(Eval(*n.args[0])) || Truthy(Eval(*n.args[1])));
      case NodeKind::IsNull: {
        Value v = Eval(*n.args[0]);
        return Value::Boolean(v.IsNull() != n.negated);
      }
      case NodeKind::Compare: {
        Value a = Eval(*n.args[0]);
        const Node& right = *n.args[1];
        if ((n.op == "=" || n.op == "<>") && right.kind == NodeKind::Literal &&
            right.literal.Kind() == TValueKind::Text && right.literal.AsText().ends_with('*')) {
          // Partial comparison: the text before "*" is a prefix.
          if (a.IsNull()) return Value::Boolean(false);
          std::string prefix = Folded(right.literal);
          // Folding the case leaves the star as the last byte, so dropping one byte yields the
          // prefix: 'Ab*' becomes "ab" when case is ignored. A lone '*' leaves an empty prefix,
          // which every non-Null value starts with.
          prefix.pop_back();
          bool starts = Folded(a).starts_with(prefix);
          return Value::Boolean(starts == (n.op == "="));
        }
        auto c = Compare(a, Eval(right));
        if (!c) return Value::Boolean(false);
        if (n.op == "=") return Value::Boolean(*c == 0);
        if (n.op == "<>") return Value::Boolean(*c != 0);
        if (n.op == "<") return Value::Boolean(*c < 0);
        if (n.op == ">") return Value::Boolean(*c > 0);
        if (n.op == "<=") return Value::Boolean(*c <= 0);
        return Value::Boolean(*c >= 0);
      }
      case NodeKind::Like: {
        Value a = Eval(*n.args[0]), p = Eval(*n.args[1]);
        if (a.IsNull() || p.IsNull()) return Value::Boolean(false);
        // Both sides are folded alike, or case would still count. A Null on either side has
        // already answered false, for NOT LIKE as well.
        return Value::Boolean(Like(Folded(a), Folded(p)) != n.negated);
      }
      case NodeKind::In: {
        Value a = Eval(*n.args[0]);
        if (a.IsNull()) return Value::Boolean(false);
        bool found = false;
        for (size_t i = 1; i < n.args.size() && !found; ++i) {
          auto c = Compare(a, Eval(*n.args[i]));
          // A Null in the list has no comparison result and counts as no match, so 2 NOT IN (1,
          // NULL) is true.
          found = c && *c == 0;
        }
        return Value::Boolean(found != n.negated);
      }
      case NodeKind::Negate: {
        Value v = Eval(*n.args[0]);
        if (v.IsNull()) return v;
        auto x = AsNumber(v, v);
        return x ? Value(-*x) : Value();
      }
      case NodeKind::Arith: {
        Value a = Eval(*n.args[0]), b = Eval(*n.args[1]);
        if (a.IsNull() || b.IsNull()) return Value();
        auto x = AsNumber(a, b), y = AsNumber(b, a);
        // Adds only if both sides read as numbers and at least one is number-like; otherwise the
        // texts are joined. So 1 + '2' is 3, '1' + '2' is "12" and 1 + 'a' is "1a".
        if (n.op == "+" && (!x || !y || (!IsNumberLike(a) && !IsNumberLike(b)))) return Value(a.AsText() + b.AsText());
        if (!x || !y) return Value();
        if (n.op == "+") return Value(*x + *y);
        if (n.op == "-") return Value(*x - *y);
        if (n.op == "*") return Value(*x * *y);
        // Division by zero yields Null instead of an error, and a comparison with it is then
        // false.
        return *y == 0 ? Value() : Value(*x / *y);
      }
      case NodeKind::Function: {
        Value v = Eval(*n.args[0]);
        if (v.IsNull()) return v;
        if (n.op == "upper") return Value(UpperCase(v.AsText()));
        if (n.op == "lower") return Value(LowerCase(v.AsText()));
        return Value(std::string(Trim(v.AsText())));
      }
    }
    return Value();
  }
};

}  // namespace

// The trial parse comes before the assignments, so an expression that throws leaves the previous
// text, case setting and filter as they were.
void TVirtualTable::SetFilterText(std::string expression, bool case_insensitive) {
  if (!Trim(expression).empty()) Parser(expression, *this).Parse();  // refuse a bad expression now
  filter_text_ = std::move(expression);
  filter_case_insensitive_ = case_insensitive;
  if (filter_active_) ApplyFilterExpression();
}

// The text is kept while the filter is off, so switching it on again needs no new expression.
void TVirtualTable::SetFiltered(bool on) {
  filter_active_ = on;
  ApplyFilterExpression();
}

// Parses anew on each call, which takes the field positions from the table as it is now. Switched
// off or blank, the filter is removed, since the parser would refuse an empty text.
void TVirtualTable::ApplyFilterExpression() {
  if (!filter_active_ || Trim(filter_text_).empty()) {
    SetFilter(nullptr);
    return;
  }
  // Shared, so that the callback can be copied. The tree owns its literals and does not refer to
  // the filter text.
  std::shared_ptr<const Node> tree = Parser(filter_text_, *this).Parse();
  bool ci = filter_case_insensitive_;
  // Tree and case setting are captured by value: a later change takes effect only when the filter
  // is applied again.
  SetFilter([tree, ci](const TDataset&, const Row& row) {
    return Evaluator::Truthy(Evaluator{row, ci}.Eval(*tree));
  });
}

}  // namespace brulon
