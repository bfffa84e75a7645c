#include "db/sql_dialect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/strings.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

// The gateway's own placeholders, looked up at every "*" of a statement.
enum class Builtin {
  CurrentId, Company, User, UserId, BusinessUnit, EntityId, Database, GlobalDatabase,
  Limit, LimitMsSql, OpenComment, CloseComment, OpenBracket, CloseBracket, BackSlash
};

constexpr std::array<std::pair<std::string_view, Builtin>, 15> kBuiltins = {{
    {"*currentid*", Builtin::CurrentId},
    {"*company*", Builtin::Company},
    {"*user*", Builtin::User},
    {"*userid*", Builtin::UserId},
    {"*businessunit*", Builtin::BusinessUnit},
    {"*entityid*", Builtin::EntityId},
    {"*database*", Builtin::Database},
    {"*globaldatabase*", Builtin::GlobalDatabase},
    {"*limit*", Builtin::Limit},
    {"*limitmssql*", Builtin::LimitMsSql},
    {"*OpenComment*", Builtin::OpenComment},
    {"*CloseComment*", Builtin::CloseComment},
    {"*OpenBracket*", Builtin::OpenBracket},
    {"*CloseBracket*", Builtin::CloseBracket},
    {"*BackSlash*", Builtin::BackSlash},
}};

// Where in the statement the next character lands, as the server reads it.
enum class Context { Plain, Single, Double, Back, Bracket, Block, Line };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that may open or close a context, start a placeholder or be
// translated; everything else is copied as it stands.
// A table, since every character of a long statement (a multi-row insert)
// is looked up.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : std::string_view("\r\n[]`*'\"\\/-#")) special[c] = true;
  return special;
}();
bool IsSpecial(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

// A number as it may stand free in a statement: [-]digits[.digits].
bool IsPlainNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  return digits > 0 && i == text.size();
}

// Inside a comment a value loses "*" and "/", so that it cannot end the
// comment, not even together with the statement's next character.
std::string WithoutCommentMarks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '*' && c != '/') out += c;
  return out;
}

std::string RemoveCommentClose(std::string_view text) {
  std::string out(text);
  for (size_t at; (at = out.find("*/")) != std::string::npos;) out.erase(at, 2);
  return out;
}

// Builds the provider SQL, tracking the context of every character written
// from the statement so that each substituted value is made safe for it.
class Translator {
 public:
  Translator(const TSqlTranslateOptions& options, std::string& out)
      : options_(options), out_(out), mysql_(options.provider == TZRKDBProviderName::ZRKMySQL) {}

  void Text(std::string_view text) {
    for (char c : text) Char(c);
  }

  void Char(char c) {
    if (join_guard_ && !out_.empty() && ((c == '-' && out_.back() == '-') || (c == '*' && out_.back() == '/')))
      out_.push_back(' ');
    join_guard_ = false;
    out_.push_back(c);
    Feed(c);
  }

  // A run of characters that change no context (see IsSpecial), copied at
  // once; true when the writer took it.
  bool Run(std::string_view run) {
    if (escape_ || prev_ == '-' || run.empty()) return false;
    join_guard_ = false;
    out_.append(run);
    prev2_ = run.size() > 1 ? run[run.size() - 2] : prev_;
    prev_ = run.back();
    return true;
  }

  // Inside a literal that the "_binary" introducer opened: bytes, not text.
  bool InBinaryLiteral() const { return context_ == Context::Single && binary_literal_; }

  // Writes a value for the current context; false when it cannot be made safe.
  bool Value(std::string_view value, TSqlParamKind kind, bool secret) {
    size_t start = out_.size();
    bool ok = WriteValue(value, kind);
    if (ok && secret) secrets_.emplace_back(start, out_.size() - start);
    // An empty value must not join the text around it into a comment marker
    // ("-" and "- " into "-- ", "/" and "*" into "/*"): see Char.
    join_guard_ = ok && out_.size() == start && context_ == Context::Plain;
    // A value is complete in itself: it opens or closes nothing (see WriteValue).
    prev_ = prev2_ = 0;
    return ok;
  }

  std::string Display() const {
    if (secrets_.empty()) return {};
    std::string shown;
    size_t at = 0;
    for (auto [start, length] : secrets_) {
      shown.append(out_, at, start - at);
      shown += "***";
      at = start + length;
    }
    shown.append(out_, at, std::string::npos);
    return shown;
  }

 private:
  bool WriteValue(std::string_view value, TSqlParamKind kind) {
    if (kind == TSqlParamKind::Table &&
        !FindSchemaTable(TSchemaDatabase::Company, value) && !FindSchemaTable(TSchemaDatabase::Global, value))
      return false;
    if (kind != TSqlParamKind::Value) {
      if (!IsPlainIdentifier(value)) return false;
      out_ += value;
      return true;
    }
    switch (context_) {
      case Context::Single: Escaped(value, '\''); return true;
      case Context::Double: Escaped(value, '"'); return true;
      case Context::Block: Escaped(WithoutCommentMarks(value), 0); return true;
      case Context::Line: Escaped(value, 0); return value.find_first_of("\r\n") == std::string_view::npos;
      case Context::Back:
      case Context::Bracket:
        if (!IsPlainIdentifier(value)) return false;
        out_ += value;
        return true;
      case Context::Plain: return FreeValue(value);
    }
    return false;
  }

  void Escaped(std::string_view value, char quote) {
    if (mysql_) {
      AppendMySqlEscaped(out_, value);
      return;
    }
    for (char c : value) {
      if (c == quote) out_ += c;
      out_ += c;
    }
  }

  // A value that stands free: a number, or a list of numbers and quoted
  // literals separated by commas, each literal escaped again.
  bool FreeValue(std::string_view value) {
    std::string_view rest = Trim(value);
    if (rest.empty()) return true;
    while (true) {
      rest = TrimLeft(rest);
      if (!rest.empty() && rest[0] == '\'') {
        // A quoted literal; a doubled quote inside it is one quote.
        std::string content;
        size_t at = 1;
        while (true) {
          size_t close = rest.find('\'', at);
          if (close == std::string_view::npos) return false;
          content.append(rest.substr(at, close - at));
          if (close + 1 < rest.size() && rest[close + 1] == '\'') {
            content += '\'';
            at = close + 2;
            continue;
          }
          rest.remove_prefix(close + 1);
          break;
        }
        out_ += '\'';
        Escaped(content, '\'');
        out_ += '\'';
      } else {
        size_t end = rest.find(',');
        std::string_view number = Trim(rest.substr(0, end));
        if (!IsPlainNumber(number)) return false;
        // "-" after "-" would make a line comment of the rest in some dialects.
        if (number[0] == '-' && !out_.empty() && out_.back() == '-') out_ += ' ';
        out_ += number;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      }
      rest = TrimLeft(rest);
      if (rest.empty()) return true;
      if (rest[0] != ',') return false;
      out_ += ',';
      rest.remove_prefix(1);
    }
  }

  void Feed(char c) {
    char before = prev_, before2 = prev2_;
    prev2_ = prev_;
    prev_ = c;
    if (escape_) {
      escape_ = false;
      prev_ = 0;  // an escaped character closes nothing
      return;
    }
    switch (context_) {
      case Context::Plain:
        if (c == '\'') context_ = Context::Single, binary_literal_ = AfterBinaryIntroducer();
        else if (c == '"') context_ = Context::Double;
        else if (c == '`') context_ = Context::Back;
        else if (c == '[' && options_.provider == TZRKDBProviderName::ZRKSQLServer) context_ = Context::Bracket;
        else if (c == '*' && before == '/') context_ = Context::Block, prev_ = 0;
        else if (c == '#' && mysql_) context_ = Context::Line;
        else if (mysql_ && before == '-' && before2 == '-' && static_cast<unsigned char>(c) <= ' ')
          context_ = c == '\n' ? Context::Plain : Context::Line;
        else if (!mysql_ && c == '-' && before == '-') context_ = Context::Line;
        break;
      case Context::Single:
        if (c == '\\' && mysql_) escape_ = true;
        else if (c == '\'') context_ = Context::Plain;
        break;
      case Context::Double:
        if (c == '\\' && mysql_) escape_ = true;
        else if (c == '"') context_ = Context::Plain;
        break;
      case Context::Back:
        if (c == '`') context_ = Context::Plain;
        break;
      case Context::Bracket:
        if (c == ']') context_ = Context::Plain;
        break;
      case Context::Block:
        if (c == '/' && before == '*') context_ = Context::Plain, prev_ = 0;
        break;
      case Context::Line:
        if (c == '\n') context_ = Context::Plain;
        break;
    }
  }

  // The quote just written follows "_binary" (in any letter case).
  bool AfterBinaryIntroducer() const {
    constexpr std::string_view kIntroducer = "_binary'";
    if (out_.size() < kIntroducer.size()) return false;
    const std::string_view tail = std::string_view(out_).substr(out_.size() - kIntroducer.size());
    for (size_t i = 0; i < tail.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(tail[i])) != kIntroducer[i]) return false;
    return true;
  }

  const TSqlTranslateOptions& options_;
  std::string& out_;
  bool mysql_;
  Context context_ = Context::Plain;
  bool escape_ = false;
  char prev_ = 0, prev2_ = 0;
  bool join_guard_ = false;  // an empty value was just written
  bool binary_literal_ = false;
  std::vector<std::pair<size_t, size_t>> secrets_;
};

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(what, at)) != std::string_view::npos; at = found + what.size()) {
    out.append(text, at, found - at);
    out += with;
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

std::string ValueForError(const std::string_view value, bool secret) {
  if (secret) return "***";
  std::string shown(LeftCharacters(value, 60));
  if (shown.size() < value.size()) shown += "...";
  return "'" + shown + "'";
}

}  // namespace

std::string_view ProviderText(TZRKDBProviderName provider) {
  switch (provider) {
    case TZRKDBProviderName::ZRKMySQL: return "MYSQL";
    case TZRKDBProviderName::ZRKSQLServer: return "MSSQL";
    case TZRKDBProviderName::ZRKOracle: return "ORACLE";
    case TZRKDBProviderName::ZRKSQLite: return "SQLLITE";
  }
  return "MYSQL";
}

void AppendMySqlEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\032': out += "\\Z"; break;
      default: out += c;
    }
  }
}

std::string MySqlEscaped(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  AppendMySqlEscaped(out, value);
  return out;
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$';
  });
}

std::string SQLPreFix(std::string_view value) {
  std::string out = ReplaceAll(value, "[", "*OpenBracket*");
  out = ReplaceAll(out, "]", "*CloseBracket*");
  out = ReplaceAll(out, "\\", "*BackSlash*");
  out = ReplaceAll(out, "/*", "*OpenComment*");
  return ReplaceAll(out, "*/", "*CloseComment*");
}

std::string ReferenceComment(std::string_view reference) {
  std::string text = RemoveCommentClose(reference);
  // "/*!..." and "/*M!..." are executed by the server, "/*+" holds hints.
  if (!text.empty() && (text[0] == '!' || text[0] == '+' || text.starts_with("M!"))) text.insert(0, " ");
  return "/*" + text + "*/";
}

TSqlStatement SQLTranslate(std::string_view sql, std::string_view filter, std::string_view current_id,
                           const TZRKUserSesionParams& params, const TSqlTranslateOptions& options,
                           const TSqlParams& extra) {
  TSqlStatement result;
  // The filter is SQL of the caller: it becomes part of the statement.
  std::string expanded;
  std::string_view text = sql;
  if (sql.find("*filter*") != std::string_view::npos) {
    expanded = ReplaceAll(sql, "*filter*", filter.empty() ? std::string_view("1=1") : filter);
    text = expanded;
  }
  // Text that is not valid UTF-8 has each bad byte replaced by U+FFFD, as
  // ValidUtf8 does, whether the statement's own text (a caller that spliced
  // a value into it), the filter or a value: a utf8mb4 column in strict mode
  // refuses such bytes and with them the row. Only a literal that "_binary"
  // introduces (a blob) keeps its bytes.
  if (!IsValidUtf8(text)) {
    expanded = ValidUtf8(text);
    text = expanded;
  }

  std::vector<const TSqlParam*> own;  // longest placeholder first
  for (const TSqlParam& p : extra)
    if (!p.placeholder.empty()) own.push_back(&p);
  std::stable_sort(own.begin(), own.end(), [](const TSqlParam* a, const TSqlParam* b) {
    return a->placeholder.size() > b->placeholder.size();
  });

  const TZRKDBProviderName provider = options.provider;
  const bool mysql = provider == TZRKDBProviderName::ZRKMySQL;
  const std::string limit = std::to_string(options.query_limit_rows);
  bool had_limit = false;
  std::string& out = result.sql;
  out.reserve(text.size() + 64);
  Translator writer(options, out);

  auto refuse = [&](std::string_view placeholder, std::string_view value, bool secret) {
    result.sql.clear();
    result.error = "Error: unsafe value for " + std::string(placeholder) + ": " + ValueForError(value, secret);
    return result;
  };

  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!IsSpecial(c)) {
      size_t end = i + 1;
      while (end < text.size() && !IsSpecial(text[end])) ++end;
      if (writer.Run(text.substr(i, end - i))) {
        i = end;
        continue;
      }
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      writer.Char(' ');
      i += 2;
      continue;
    }
    if (c == '[' || c == ']') {
      if (mysql) writer.Char('`');
      else if (provider == TZRKDBProviderName::ZRKSQLServer) writer.Char(c);
      else writer.Char('"');
      ++i;
      continue;
    }
    if (c == '`' && provider == TZRKDBProviderName::ZRKSQLServer) {
      ++i;
      continue;
    }
    if (c != '*') {
      writer.Char(c);
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    const TSqlParam* param = nullptr;
    for (const TSqlParam* p : own)
      if (rest.starts_with(p->placeholder)) {
        param = p;
        break;
      }
    if (param) {
      std::string mended;
      std::string_view value = param->value;
      if (!writer.InBinaryLiteral() && !IsValidUtf8(value)) value = mended = ValidUtf8(value);
      if (!writer.Value(value, param->kind, param->secret)) return refuse(param->placeholder, value, param->secret);
      i += param->placeholder.size();
      continue;
    }
    auto builtin = std::find_if(kBuiltins.begin(), kBuiltins.end(),
                                [&](const auto& b) { return rest.starts_with(b.first); });
    if (builtin == kBuiltins.end()) {
      writer.Char(c);
      ++i;
      continue;
    }
    std::string_view value;
    TSqlParamKind kind = TSqlParamKind::Value;
    std::string mended;
    switch (builtin->second) {
      case Builtin::CurrentId: value = current_id; break;
      case Builtin::Company: value = params.CompanyId; break;
      case Builtin::User:
      case Builtin::UserId: value = params.UserId; break;
      case Builtin::BusinessUnit: value = params.BusinessUnitId; break;
      case Builtin::EntityId: value = params.EntityId; break;
      case Builtin::Database: value = params.EntityDatabase, kind = TSqlParamKind::Identifier; break;
      case Builtin::GlobalDatabase: value = params.GlobalDatabase, kind = TSqlParamKind::Identifier; break;
      case Builtin::Limit:
        had_limit = true;
        if (mysql || provider == TZRKDBProviderName::ZRKSQLite) writer.Text("LIMIT " + limit);
        break;
      case Builtin::LimitMsSql:
        had_limit = true;
        if (provider == TZRKDBProviderName::ZRKSQLServer) writer.Text("TOP " + limit);
        break;
      case Builtin::OpenComment: writer.Text("/*"); break;
      case Builtin::CloseComment: writer.Text("*/"); break;
      case Builtin::OpenBracket: writer.Char('['); break;
      case Builtin::CloseBracket: writer.Char(']'); break;
      case Builtin::BackSlash: writer.Text(mysql ? "\\\\" : "\\"); break;
    }
    if (builtin->second <= Builtin::GlobalDatabase && !IsValidUtf8(value)) value = mended = ValidUtf8(value);
    if (builtin->second <= Builtin::GlobalDatabase && !writer.Value(value, kind, false)) {
      if (kind == TSqlParamKind::Identifier && value.empty()) {
        result.sql.clear();
        result.error = "Error: no database name for " + std::string(builtin->first);
        return result;
      }
      return refuse(builtin->first, value, false);
    }
    i += builtin->first.size();
  }

  result.display = writer.Display();
  if (provider == TZRKDBProviderName::ZRKOracle && had_limit) {
    auto wrap = [&](const std::string& statement) {
      return "SELECT * FROM (" + statement + ") WHERE ROWNUM<=" + limit;
    };
    out = wrap(out);
    if (!result.display.empty()) result.display = wrap(result.display);
  }
  return result;
}

}  // namespace brulon
