#include "db/literal_rows.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/statements.h"

namespace brulon {

namespace {

// A character a JSON string holds unescaped, and that the library would not escape either.
bool PlainJsonCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
}

}  // namespace

TLiteralRows::TLiteralRows(std::vector<TColumn> columns, size_t chunk_rows)
    : columns_(std::move(columns)), chunk_rows_(chunk_rows) {}

void TLiteralRows::Add(const std::vector<std::string>& values) {
  if (chunks_.empty() || rows_in_last_ == chunk_rows_) {
    chunks_.emplace_back();
    rows_in_last_ = 0;
  }
  std::string& chunk = chunks_.back();
  chunk += rows_in_last_++ == 0 ? "[{" : ",{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) chunk += ',';
    chunk += '"';
    chunk += columns_[i].name;
    chunk += "\":";
    if (columns_[i].number) {
      chunk += values[i];
    } else if (std::all_of(values[i].begin(), values[i].end(), PlainJsonCharacter)) {
      // Most values are ids, which JSON takes as they are.
      chunk += '"';
      chunk += values[i];
      chunk += '"';
    } else {
      chunk += nlohmann::json(values[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  chunk += '}';
}

std::string TLiteralRows::Table() const {
  std::string columns;
  for (const TColumn& column : columns_)
    columns += (columns.empty() ? "[" : ", [") + column.name + "] " +
               (column.number ? "BIGINT" : "VARCHAR(" + std::to_string(column.size) + ")") + " PATH '$." +
               column.name + "'";
  return "JSON_TABLE('*rows*', '*rowspath*' COLUMNS (" + columns + "))";
}

std::vector<TSqlParams> TLiteralRows::Chunks() const {
  std::vector<TSqlParams> texts;
  for (const std::string& chunk : chunks_)
    texts.push_back({statements::Param("rows", chunk + "]"), statements::Param("rowspath", "$[*]")});
  return texts;
}

}  // namespace brulon
