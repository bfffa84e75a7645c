#pragma once
// The rows one spreadsheet writes to a table, kept until the sheet is read
// and then inserted together inside its transaction.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "db/process_queue.h"
#include "db/table_rows.h"
#include "db/user_session.h"

namespace brulon::import_layout {

// The database refused a row of a sheet: the sheet's line of that row and
// its reason.
class TRefusedRow : public std::runtime_error {
 public:
  TRefusedRow(int line, const std::string& reason) : std::runtime_error(reason), line_(line) {}
  int Line() const { return line_; }

 private:
  int line_;
};

// The database's reason of a refused insert: without the gateway's prefix
// and without the statement's own row number, which counts the statement's
// rows, not the sheet's. A value refused before the statement ("Error: amount
// out of range: …") loses its "Error: ".
inline std::string RefusalReason(std::string text) {
  constexpr std::string_view kGateway = "EDatabaseError,";
  constexpr std::string_view kRefused = "Error: ";
  if (const size_t at = text.find(kGateway); at != std::string::npos) text.erase(0, at + kGateway.size());
  else if (text.starts_with(kRefused)) text.erase(0, kRefused.size());
  if (const size_t at = text.find(" at row "); at != std::string::npos) text.erase(at);
  return text;
}

class TRowsOf {
 public:
  TRowsOf(std::string_view table, std::vector<std::string> columns) : rows_(table, std::move(columns)) {}
  // The new row's index, made from the sheet's `line`; rows are reached by
  // index, as appending moves them.
  size_t Append(int line = 0) {
    rows_.Append();
    lines_.push_back(line);
    return rows_.Rows().size() - 1;
  }
  void Set(size_t row, std::string_view column, Value value) {
    rows_.Rows()[row][rows_.ColumnIndex(column)] = std::move(value);
  }
  const Value& Get(size_t row, std::string_view column) const {
    return rows_.Rows()[row][rows_.ColumnIndex(column)];
  }
  size_t Size() const { return rows_.Rows().size(); }
  // Throws TRefusedRow with the line of the row the database refused, or
  // std::runtime_error with the gateway's text when it names no row.
  void Insert(TZRKUserSession& db) const {
    size_t refused = std::string::npos;
    std::string done = rows_.Insert(db, db.EntityDatabase(), &refused);
    if (IsOkResult(done)) return;
    if (refused < lines_.size() && lines_[refused] > 0) throw TRefusedRow(lines_[refused], RefusalReason(done));
    throw std::runtime_error(done);
  }

 private:
  TTableRows rows_;
  std::vector<int> lines_;
};

}  // namespace brulon::import_layout
