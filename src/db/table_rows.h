#pragma once
// Rows of one company table written together: the journal generator keeps
// a journal's header and lines in memory and stores them with multi-row
// INSERT statements inside its transaction, into the database its script
// names (the entity's own by default).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "db/sql_dialect.h"
#include "model/schema_registry.h"

namespace brulon {

class TZRKUserSession;

// How a text cut to a column of `size` characters is named: "<name>
// (<characters> characters, <its first 20>...) cut to <size>".
std::string CutTextNote(std::string_view name, std::string_view text, size_t size);

class TTableRows {
 public:
  // Throws std::invalid_argument for a table or column the schema lacks (the
  // company database's unless the global one is named).
  TTableRows(std::string_view table, std::vector<std::string> columns,
             TSchemaDatabase schema_database = TSchemaDatabase::Company);

  const std::string& Table() const { return table_; }
  const std::vector<std::string>& Columns() const { return columns_; }
  size_t ColumnIndex(std::string_view column) const;  // throws std::invalid_argument

  // A row of Nulls (a Null column is not written).
  std::vector<Value>& Append();
  std::vector<std::vector<Value>>& Rows() { return rows_; }
  const std::vector<std::vector<Value>>& Rows() const { return rows_; }
  bool Empty() const { return rows_.empty(); }
  void Clear() { rows_.clear(); }

  // Every row's value of the column (one of these rows') is the server's,
  // computed by `computed.sql`, in place of the rows' own.
  void Compute(const TComputedColumn& computed);

  // What Insert would cut, one CutTextNote per value longer than its
  // column, named "<column> of row <n>", rows counted from 1. Empty when
  // nothing is cut.
  std::vector<std::string> CutTexts() const;

  // Inserts every row into `database`. Texts are cut to their column's size,
  // as the platform's string fields cut what is assigned to them; a text
  // travels quoted as it stands when it holds no quote, backslash, bracket,
  // "*" or control character, else as a hexadecimal literal, so no value can
  // change the statement.
  // "OK" or the gateway's error text; `refused_row`, when given, receives
  // the index of the row the database names in its error ("... at row 2"
  // of the statement), or npos when it names none.
  std::string Insert(TZRKUserSession& session, std::string_view database, size_t* refused_row = nullptr) const;
  // The same, where a row whose key exists already sets only
  // `update_columns` (columns of these rows) on the stored row and leaves
  // its other columns as they are.
  // An amount that its decimal column cannot hold ends the write with
  // "Error: amount out of range: ..." before its statement is sent.
  std::string InsertOrUpdate(TZRKUserSession& session, std::string_view database,
                             const std::vector<std::string>& update_columns) const;
  // The statements InsertOrUpdate would send, appended to `statements` as
  // InsertStatements appends them.
  std::string InsertOrUpdateStatements(std::string_view database, const std::vector<std::string>& update_columns,
                                       std::vector<TDialectStatement>& statements) const;
  // The statements Insert would send, appended to `statements` for a unit
  // that sends them with others (RunStatementsAsUnit): "OK", or the refusal
  // of an amount with nothing appended.
  std::string InsertStatements(std::string_view database, std::vector<TDialectStatement>& statements) const;
  // The same for each set (null ones skipped); a refusal may leave the
  // statements of the sets before it appended.
  static std::string InsertStatements(std::string_view database, std::initializer_list<const TTableRows*> sets,
                                      std::vector<TDialectStatement>& statements);
  // Inserts the rows of each set (null or empty ones skipped) into
  // `database`, their statements sent together in one round trip (see
  // TZRKDatabase0::ExecuteTogether), also inside the caller's transaction:
  // for rows whose failure undoes the caller's unit, as those after a failed
  // statement are written all the same. "OK" or the first error; an amount
  // out of range sends nothing.
  static std::string InsertTogether(TZRKUserSession& session, std::string_view database,
                                    std::initializer_list<const TTableRows*> sets);

 private:
  std::string Write(TZRKUserSession& session, std::string_view database, const std::string& tail,
                    size_t* refused_row = nullptr) const;
  // The tail of InsertOrUpdate's statements: " ON DUPLICATE KEY UPDATE ...".
  std::string UpdateTail(const std::vector<std::string>& update_columns) const;
  std::string Statements(std::string_view database, const std::string& tail,
                         std::vector<TDialectStatement>& statements, std::vector<size_t>* first_rows,
                         size_t* refused_row) const;

  std::string table_;
  const TSchemaTable* schema_ = nullptr;
  std::vector<std::string> columns_;
  std::vector<const TSchemaColumn*> schema_columns_;  // of columns_
  std::vector<int> sizes_;  // characters of a text column, else 0
  bool ascii_names_ = true;  // every name of columns_ is of ASCII bytes
  std::vector<std::string> computed_;  // of columns_: the server's SQL, else empty
  std::vector<std::vector<Value>> rows_;
};

}  // namespace brulon
