#include "db/table_rows.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/decimal_range.h"
#include "db/user_session.h"
#include "model/schema_registry.h"

namespace brulon {
namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Statements stay well below the server's default packet limit.
constexpr size_t kStatementBytes = size_t{1} << 20;

// Texts carry the utf8mb4 introducer so that the server reads them as
// characters; bytes (blobs) go without it, since they need not be UTF-8.
void AppendHexText(std::string& sql, std::string_view text, bool bytes = false) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (text.empty()) {
    sql += "''";
    return;
  }
  sql += bytes ? "X'" : "_utf8mb4 X'";
  for (unsigned char c : text) {
    sql += kDigits[c >> 4];
    sql += kDigits[c & 15];
  }
  sql += '\'';
}

// A text the statement can carry as it stands: no byte that could end the
// literal ("'", "\\"), that the gateway's translation would touch ("[", "]",
// "*" of a placeholder, a line break) or a control character. The server
// reads far fewer bytes than in hexadecimal, and the connection is utf8mb4,
// as the hexadecimal literal's introducer says.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : std::string_view("'\\[]*")) plain[c] = false;
  return plain;
}();

void AppendText(std::string& sql, std::string_view text) {
  for (unsigned char c : text)
    if (!kPlainByte[c]) return AppendHexText(sql, text);
  sql += '\'';
  sql += text;
  sql += '\'';
}

// Only digits, ".", "-", "E", the statement's own quotes and texts of plain
// bytes reach the text outside the hexadecimal literals.
// `text_size`: characters of a text column, kBlobColumn for a blob, else 0.
constexpr int kBlobColumn = -1;

void AppendValue(std::string& sql, const Value& value, int text_size) {
  switch (value.Kind()) {
    case TValueKind::Null:
    case TValueKind::Empty: sql += "NULL"; return;
    case TValueKind::Integer: sql += std::to_string(value.AsInteger()); return;
    case TValueKind::Boolean: sql += value.AsBoolean() ? "1" : "0"; return;
    case TValueKind::Currency: sql += value.AsCurrency().ToText(); return;
    case TValueKind::Float: {
      double number = value.AsFloat();
      sql += std::isfinite(number) ? FormatGeneral(number) : std::string("0");
      return;
    }
    case TValueKind::DateTime: sql += "'" + DateTimeToSqlText(value.AsDateTime()) + "'"; return;
    case TValueKind::Blob: AppendHexText(sql, value.AsText(), true); return;
    default: {
      const std::string text = value.AsText();
      if (text_size == kBlobColumn) return AppendHexText(sql, text, true);
      // A stray byte would make the server refuse the whole batch of rows.
      std::string mended;
      std::string_view valid = text;
      if (!IsValidUtf8(valid)) valid = mended = ValidUtf8(text);
      // No more bytes than the column's characters: nothing to cut.
      if (text_size > 0 && valid.size() > static_cast<size_t>(text_size))
        valid = LeftCharacters(valid, static_cast<size_t>(text_size));
      AppendText(sql, valid);
    }
  }
}

}  // namespace

TTableRows::TTableRows(std::string_view table, std::vector<std::string> columns, TSchemaDatabase schema_database)
    : table_(table), columns_(std::move(columns)) {
  schema_ = FindSchemaTable(schema_database, table);
  if (!schema_)
    throw std::invalid_argument("unknown table " + table_ + " of the " +
                                (schema_database == TSchemaDatabase::Company ? "company" : "global") + " database");
  for (const std::string& name : columns_) {
    const TSchemaColumn* column = FindSchemaColumn(*schema_, name);
    if (!column) throw std::invalid_argument("unknown column " + name + " of table " + table_);
    schema_columns_.push_back(column);
    sizes_.push_back(column->type == TColumnType::Text   ? column->size
                     : column->type == TColumnType::Blob ? kBlobColumn
                                                         : 0);
    ascii_names_ = ascii_names_ && IsAscii(name);
  }
}

size_t TTableRows::ColumnIndex(std::string_view column) const {
  // A journal looks up each of its columns by name, row after row: between
  // ASCII names, only one of the same length can be the same name.
  const bool by_length = ascii_names_ && IsAscii(column);
  for (size_t i = 0; i < columns_.size(); ++i)
    if ((!by_length || columns_[i].size() == column.size()) && SameText(columns_[i], column)) return i;
  throw std::invalid_argument("no column " + std::string(column) + " among the rows of " + table_);
}

std::vector<Value>& TTableRows::Append() {
  rows_.emplace_back(columns_.size());
  return rows_.back();
}

namespace {

// The row of a multi-row statement that MariaDB names in an error ("Out of
// range value for column 'Debit' at row 2", counted from 1), as an index of
// the rows from `first`; npos when the error names none.
size_t StatementRow(std::string_view error, size_t first) {
  constexpr std::string_view kAtRow = " at row ";
  const size_t at = error.find(kAtRow);
  if (at == std::string_view::npos) return std::string::npos;
  size_t n = 0, i = at + kAtRow.size();
  if (i >= error.size() || error[i] < '0' || error[i] > '9') return std::string::npos;
  for (; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) n = n * 10 + static_cast<size_t>(error[i] - '0');
  return n == 0 ? std::string::npos : first + n - 1;
}

}  // namespace

std::string CutTextNote(std::string_view name, std::string_view text, size_t size) {
  // Enough of the value to find it by, not the whole of a long text.
  constexpr size_t kShown = 20;
  const size_t characters = CharacterCount(text);
  return std::string(name) + " (" + std::to_string(characters) + " characters, " +
         std::string(LeftCharacters(text, kShown)) + (characters > kShown ? "...) cut to " : ") cut to ") +
         std::to_string(size);
}

std::vector<std::string> TTableRows::CutTexts() const {
  std::vector<std::string> cut;
  for (size_t row = 0; row < rows_.size(); ++row)
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Value& value = rows_[row][i];
      if (sizes_[i] <= 0 || value.IsNull() || value.Kind() == TValueKind::Empty) continue;
      const auto size = static_cast<size_t>(sizes_[i]);
      const std::string stored = value.AsText();
      // Characters are never more than bytes, a stray byte mended included.
      if (stored.size() <= size) continue;
      const std::string text = ValidUtf8(stored);
      if (CharacterCount(text) > size)
        cut.push_back(CutTextNote(columns_[i] + " of row " + std::to_string(row + 1), text, size));
    }
  return cut;
}

void TTableRows::Compute(const TComputedColumn& computed) {
  const size_t at = ColumnIndex(computed.column);
  computed_.resize(columns_.size());
  computed_[at] = computed.sql;
}

std::string TTableRows::Insert(TZRKUserSession& session, std::string_view database, size_t* refused_row) const {
  return Write(session, database, "", refused_row);
}

std::string TTableRows::UpdateTail(const std::vector<std::string>& update_columns) const {
  std::string tail;
  for (const std::string& column : update_columns) {
    const std::string name = columns_[ColumnIndex(column)];  // throws for a column not in the rows
    tail += (tail.empty() ? " ON DUPLICATE KEY UPDATE [" : ", [") + name + "] = VALUES([" + name + "])";
  }
  return tail;
}

std::string TTableRows::InsertOrUpdate(TZRKUserSession& session, std::string_view database,
                                       const std::vector<std::string>& update_columns) const {
  return Write(session, database, UpdateTail(update_columns));
}

std::string TTableRows::InsertOrUpdateStatements(std::string_view database,
                                                 const std::vector<std::string>& update_columns,
                                                 std::vector<TDialectStatement>& statements) const {
  return Statements(database, UpdateTail(update_columns), statements, nullptr, nullptr);
}

std::string TTableRows::InsertStatements(std::string_view database,
                                        std::vector<TDialectStatement>& statements) const {
  return Statements(database, "", statements, nullptr, nullptr);
}

std::string TTableRows::Statements(std::string_view database, const std::string& tail,
                                   std::vector<TDialectStatement>& statements, std::vector<size_t>* first_rows,
                                   size_t* refused_row) const {
  if (rows_.empty()) return "OK";
  auto computed = [&](size_t i) { return !computed_.empty() && !computed_[i].empty(); };
  // An amount its column cannot hold is refused by its value before any
  // statement is sent, so that no part of the rows is written.
  for (size_t row = 0; row < rows_.size(); ++row)
    for (size_t i = 0; i < columns_.size(); ++i)
      if (auto refusal = computed(i) ? std::nullopt : DecimalRangeRefusal(table_, *schema_columns_[i], rows_[row][i])) {
        if (refused_row) *refused_row = row;
        return "Error: " + *refusal;
      }
  // A column that is Null in every row is left out: it gets its default,
  // which is Null, and the statement is shorter for the server to read.
  std::vector<size_t> written;
  for (size_t i = 0; i < columns_.size(); ++i)
    for (const std::vector<Value>& row : rows_)
      if (computed(i) || (!row[i].IsNull() && row[i].Kind() != TValueKind::Empty)) {
        written.push_back(i);
        break;
      }
  std::string head = "INSERT INTO *database*.[" + table_ + "] (";
  for (size_t i : written) head += (i == written.front() ? "[" : ",[") + columns_[i] + "]";
  head += ") VALUES ";
  const TSqlParams params{{"*database*", std::string(database), TSqlParamKind::Identifier}};
  std::string sql;
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (sql.empty() && first_rows) first_rows->push_back(row);
    sql += sql.empty() ? head : ",";
    sql += '(';
    for (size_t i : written) {
      if (i != written.front()) sql += ',';
      if (computed(i))
        sql += computed_[i];
      else
        AppendValue(sql, rows_[row][i], sizes_[i]);
    }
    sql += ')';
    if (sql.size() >= kStatementBytes || row + 1 == rows_.size()) {
      sql += tail;
      statements.push_back({std::move(sql), params});
      sql.clear();
    }
  }
  return "OK";
}

std::string TTableRows::Write(TZRKUserSession& session, std::string_view database, const std::string& tail,
                              size_t* refused_row) const {
  if (refused_row) *refused_row = std::string::npos;
  std::vector<TDialectStatement> statements;
  std::vector<size_t> first_rows;  // of each statement
  if (std::string refused = Statements(database, tail, statements, &first_rows, refused_row); refused != "OK")
    return refused;
  for (size_t i = 0; i < statements.size(); ++i) {
    std::string result = session.ExecuteQuery(statements[i].sql, statements[i].params);
    if (!result.starts_with("OK")) {
      if (refused_row) *refused_row = StatementRow(result, first_rows[i]);
      return result;
    }
  }
  return "OK";
}

std::string TTableRows::InsertStatements(std::string_view database, std::initializer_list<const TTableRows*> sets,
                                        std::vector<TDialectStatement>& statements) {
  for (const TTableRows* rows : sets)
    if (rows)
      if (std::string refused = rows->InsertStatements(database, statements); refused != "OK") return refused;
  return "OK";
}

std::string TTableRows::InsertTogether(TZRKUserSession& session, std::string_view database,
                                       std::initializer_list<const TTableRows*> sets) {
  std::vector<TDialectStatement> statements;
  if (std::string refused = InsertStatements(database, sets, statements); refused != "OK") return refused;
  return statements.empty() ? "OK" : session.ExecuteTogether(statements);
}

}  // namespace brulon
