#pragma once
// Datasets: rows of nullable values held in memory, fields found by name
// without regard to case, and a current row to navigate. A query's result
// (filled by the database gateway) and the in-memory table of the importers
// are both datasets. Writing to a database goes through explicit statements
// of the session, never through a dataset.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/value.h"

namespace brulon {

enum class TFieldType { Unknown, String, Integer, Float, Currency, Boolean, DateTime, Memo, Blob };

struct TFieldDef {
  std::string name;
  TFieldType type = TFieldType::String;
  int size = 0;           // characters for texts; 0 = no limit
  bool read_only = false;
  bool required = false;
};

// Where a query's column comes from, as the server reports it: the base
// table, its database, the column's own name and the table's alias in the
// statement; empty for a computed column or an in-memory field.
struct TFieldOrigin {
  std::string table;
  std::string database;
  std::string column;
  std::string table_alias;
};

// A field the dataset does not have, or a dataset used in the wrong state.
class TDatasetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDataset {
 public:
  using Row = std::vector<Value>;
  using RowFilter = std::function<bool(const TDataset&, const Row&)>;

  explicit TDataset(std::string name = "Dataset") : name_(std::move(name)) {}
  virtual ~TDataset() = default;
  TDataset(TDataset&&) = default;
  TDataset& operator=(TDataset&&) = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Fields. AddField refuses a name that is already there (without regard to case).
  void AddField(TFieldDef def);
  void ClearFields();
  size_t FieldCount() const { return fields_.size(); }
  const TFieldDef& Field(size_t index) const { return fields_.at(index); }
  const std::vector<TFieldDef>& Fields() const { return fields_; }
  // Index of a field or -1.
  int FieldIndex(std::string_view name) const;
  bool HasField(std::string_view name) const { return FieldIndex(name) >= 0; }
  // The origin of field `index`; empty for a field without one.
  const TFieldOrigin& FieldOrigin(size_t index) const;
  void SetFieldOrigins(std::vector<TFieldOrigin> origins) { origins_ = std::move(origins); }

  // Open/closed state. A closed dataset has no current row.
  bool Active() const { return active_; }
  void Open();
  void Close();
  void ClearData();

  // Rows visible through the filter, and the current one.
  size_t RecordCount() const { return visible_.size(); }
  bool IsEmpty() const { return visible_.empty(); }
  bool Eof() const { return current_ >= visible_.size(); }
  bool Bof() const { return current_ == 0; }
  // Moving to another row posts a pending edit or insert first, as the
  // platform's datasets do, so the edit never lands on the wrong row.
  void First() { Post(); current_ = 0; }
  void Next() { Post(); if (current_ < visible_.size()) ++current_; }
  void Prior() { Post(); if (current_ > 0) --current_; }
  void Last() { Post(); current_ = visible_.empty() ? 0 : visible_.size() - 1; }
  // 1-based number of the current visible row; 0 when there is none.
  size_t RecNo() const { return Eof() ? 0 : current_ + 1; }
  void SetRecNo(size_t rec_no);

  // Values of the current row; a missing field throws TDatasetError.
  const Value& FieldByName(std::string_view name) const;
  const Value& FieldByIndex(size_t index) const;
  std::string AsString(std::string_view name) const { return NoNullString(FieldByName(name)); }
  double AsFloat(std::string_view name) const { return FieldByName(name).AsFloat(); }
  int64_t AsInteger(std::string_view name) const { return FieldByName(name).AsInteger(); }

  // The visible row i (0-based) and a value of it.
  const Row& RowAt(size_t i) const { return rows_.at(visible_.at(i)); }
  const Value& ValueAt(size_t i, std::string_view field) const;

  // Editing in memory, as the in-memory table does: Append starts a new row,
  // SetFieldValue fills the row being edited (or the current row), Post keeps
  // it, Cancel drops it. Edit while a row is being edited or inserted keeps
  // that row. Texts longer than their field's size are cut to it.
  void Append();
  void Edit();
  void SetFieldValue(std::string_view name, Value value);
  void SetFieldValue(size_t index, Value value);
  void Post();
  void Cancel();
  bool Editing() const { return editing_; }
  // Adds a whole row (values in field order) without the edit cycle.
  void AppendRow(Row row);

  // Only rows for which the filter answers true are visible; nullptr shows all.
  void SetFilter(RowFilter filter);
  bool Filtered() const { return static_cast<bool>(filter_); }

 private:
  void RebuildVisible();
  size_t RequireField(std::string_view name) const;
  Value Fit(size_t field, Value value) const;

  std::string name_;
  std::vector<TFieldDef> fields_;
  std::vector<TFieldOrigin> origins_;
  std::unordered_map<std::string, size_t> index_;  // lower-cased name -> field
  std::vector<Row> rows_;
  std::vector<size_t> visible_;
  size_t current_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool appending_ = false;
  Row edit_row_;
  RowFilter filter_;
};

// The in-memory table of the importers and the loader. Besides a row
// filter in code it takes a filter expression, as the gateway sets it:
// comparisons (= <> < > <= >=), LIKE with % and _, IS [NOT] NULL, IN (...),
// AND, OR, NOT, parentheses, + - * /, UPPER, LOWER and TRIM; field names bare
// or in [brackets], texts in single quotes. A text compared by "=" or "<>"
// with a literal ending in "*" matches by prefix. With case-insensitive
// options, texts compare without regard to case. Defined in
// virtual_table_filter.cpp.
class TVirtualTable : public TDataset {
 public:
  using TDataset::TDataset;

  const std::string& FilterText() const { return filter_text_; }
  bool FilterCaseInsensitive() const { return filter_case_insensitive_; }
  bool FilterActive() const { return filter_active_; }
  // Parses the expression (a field it names must exist: TDatasetError
  // otherwise) and, while filtering is on, applies it at once.
  void SetFilterText(std::string expression, bool case_insensitive);
  // Switches filtering by the expression on or off.
  void SetFiltered(bool on);

 private:
  void ApplyFilterExpression();
  std::string filter_text_;
  bool filter_case_insensitive_ = false;
  bool filter_active_ = false;
};

// An SQL query of the database gateway: the SQL text it was given, and once
// the gateway has run it, the rows of its result (fields named after the
// result's columns) or, for a command, the rows it changed.
class TQuery : public TDataset {
 public:
  using TDataset::TDataset;

  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string sql) { sql_ = std::move(sql); }
  // Rows matched by the last command; the key the server generated for an
  // insert into a table whose key it makes (0 otherwise).
  uint64_t RowsAffected() const { return rows_affected_; }
  uint64_t LastInsertId() const { return last_insert_id_; }
  void SetCommandResult(uint64_t rows_affected, uint64_t last_insert_id) {
    rows_affected_ = rows_affected;
    last_insert_id_ = last_insert_id;
  }

 private:
  std::string sql_;
  uint64_t rows_affected_ = 0;
  uint64_t last_insert_id_ = 0;
};

// Fills the empty fields (Null or empty text) of the current row of Target
// from the fields of the same name of Source's current row; fields that hold
// a value and read-only fields are left alone. True when the two share at
// least one field name. Target must be editing (Append or Edit).
bool CopyEmptyFieldValues(const TDataset& source, TDataset& target);

}  // namespace brulon
