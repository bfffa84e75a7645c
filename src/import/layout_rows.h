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

class TRowsOf {
 public:
  TRowsOf(std::string_view table, std::vector<std::string> columns) : rows_(table, std::move(columns)) {}
  // The new row's index; rows are reached by index, as appending moves them.
  size_t Append() {
    rows_.Append();
    return rows_.Rows().size() - 1;
  }
  void Set(size_t row, std::string_view column, Value value) {
    rows_.Rows()[row][rows_.ColumnIndex(column)] = std::move(value);
  }
  const Value& Get(size_t row, std::string_view column) const {
    return rows_.Rows()[row][rows_.ColumnIndex(column)];
  }
  size_t Size() const { return rows_.Rows().size(); }
  // Throws std::runtime_error with the gateway's text.
  void Insert(TZRKUserSession& db) const {
    std::string done = rows_.Insert(db, db.EntityDatabase());
    if (!IsOkResult(done)) throw std::runtime_error(done);
  }

 private:
  TTableRows rows_;
};

}  // namespace brulon::import_layout
