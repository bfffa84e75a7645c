#pragma once
// Literal rows that a set-based statement joins as a table: JSON_TABLE over
// an array of objects (MariaDB and MySQL read it alike, and parse it faster
// than a derived table of as many SELECT ... UNION ALL SELECT ...), the
// array travelling as a value of the statement (escaped where it lands), in
// chunks of at most so many rows that no statement nears the server's packet
// limit. A column holds texts or whole numbers.

#include <cstddef>
#include <string>
#include <vector>

#include "db/sql_dialect.h"

namespace brulon {

class TLiteralRows {
 public:
  static constexpr size_t kChunkRows = 10000;
  struct TColumn {
    std::string name;
    bool number = false;  // a whole number's digits, else a text
    int size = 255;       // a text's longest
  };
  explicit TLiteralRows(std::vector<TColumn> columns, size_t chunk_rows = kChunkRows);

  // One value a column, in the order of the columns.
  void Add(const std::vector<std::string>& values);
  bool Empty() const { return chunks_.empty(); }
  // The table of a chunk, given as "*rows*" (and the path of its rows as "*rowspath*").
  std::string Table() const;
  // The chunks, as the values of those placeholders.
  std::vector<TSqlParams> Chunks() const;

 private:
  std::vector<TColumn> columns_;
  size_t chunk_rows_;
  std::vector<std::string> chunks_;
  size_t rows_in_last_ = 0;
};

}  // namespace brulon
