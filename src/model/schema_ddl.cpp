// DDL of the schema. Also compiled into the schema generator, which writes
// the DDL files of the build from the same data before this library exists.
#include <string>

#include "model/schema_registry.h"

namespace brulon {
namespace {

// A backtick within the name is written twice, which is how MySQL reads one as part of a quoted
// identifier; written once, it would end the name there.
void AppendIdentifier(std::string& out, std::string_view name) {
  out += '`';
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

// Quotes each name of a comma-joined list by itself. For "a,b" start goes 0, 2, 4, and 4 is past
// the size of 3, so the loop ends. Spaces around a comma would become part of a name, and an empty
// list gives one empty identifier.
void AppendColumnList(std::string& out, std::string_view names) {
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) comma = names.size();
    if (start > 0) out += ", ";
    AppendIdentifier(out, names.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

std::string SqlColumnType(const TSchemaColumn& column) {
  switch (column.type) {
    case TColumnType::Text: return "VARCHAR(" + std::to_string(column.size) + ")";
    case TColumnType::Memo: return "LONGTEXT";
    case TColumnType::Blob: return "LONGBLOB";
    case TColumnType::Int: return "INT";
    case TColumnType::Int64: return "BIGINT";
    case TColumnType::Decimal:
      return "DECIMAL(" + std::to_string(column.size) + "," + std::to_string(column.scale) + ")";
    case TColumnType::Float: return "DOUBLE";
    case TColumnType::DateTime: return "DATETIME";
  }
  // Reached only by a value outside the enumeration, since each named type returns above.
  return "LONGTEXT";
}

std::string SchemaDdl(std::span<const TSchemaTable> tables) {
  std::string out = "SET NAMES utf8mb4;\n";
  for (const TSchemaTable& table : tables) {
    out += "CREATE TABLE IF NOT EXISTS ";
    AppendIdentifier(out, table.name);
    out += " (\n";
    for (const TSchemaColumn& column : table.columns) {
      out += "  ";
      AppendIdentifier(out, column.name);
      out += ' ';
      out += SqlColumnType(column);
      out += column.not_null ? " NOT NULL" : " NULL";
      if (column.key && table.generated_key) out += " AUTO_INCREMENT";
      // The comma is unconditional because the primary key clause follows the last column; each
      // index then brings its own leading comma.
      out += ",\n";
    }
    out += "  PRIMARY KEY (";
    AppendColumnList(out, table.key);
    out += ")";
    for (const TSchemaIndex& index : table.indexes) {
      out += index.unique ? ",\n  UNIQUE KEY " : ",\n  KEY ";
      AppendIdentifier(out, index.name);
      out += " (";
      AppendColumnList(out, index.columns);
      out += ")";
    }
    out += "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;\n";
  }
  return out;
}

}  // namespace brulon
