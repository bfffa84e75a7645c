#pragma once
// The schema of the global and the company database: every table with its
// columns (type, size, key, role) and indexes. The data is generated at build
// time from db/schema, the same data the DDL of both databases comes from, so
// the code and the databases never disagree about a table.

#include <span>
#include <string>
#include <string_view>

namespace brulon {

enum class TSchemaDatabase { Global, Company };

// The model's column types: text(n), memo, blob, int, int64, decimal(p,s),
// float (double precision) and datetime.
enum class TColumnType { Text, Memo, Blob, Int, Int64, Decimal, Float, DateTime };

// What the code must do with a column beyond storing it: a secret is never
// written to a log or an error text; a message column receives outcome
// texts, which are cut to its size before they are written.
enum class TColumnRole { None, Secret, Message };

struct TSchemaColumn {
  std::string_view name;
  TColumnType type = TColumnType::Text;
  int size = 0;   // characters of a text; precision of a decimal; else 0
  int scale = 0;  // decimals of a decimal
  bool not_null = false;
  bool key = false;  // part of the primary key
  TColumnRole role = TColumnRole::None;
};

struct TSchemaIndex {
  std::string_view name;
  bool unique = false;
  std::string_view columns;  // column names joined by ","
};

struct TSchemaTable {
  TSchemaDatabase database = TSchemaDatabase::Company;
  std::string_view name;
  std::string_view entity_class;
  std::span<const TSchemaColumn> columns;  // in the model's order
  std::string_view key;                    // key column names joined by ","
  bool generated_key = false;              // integer key made by the database
  std::span<const TSchemaIndex> indexes;
};

// Every table of one database, in the model's order.
std::span<const TSchemaTable> SchemaTables(TSchemaDatabase database);
// The table of that exact name (table names are case-sensitive on the
// server), or nullptr.
const TSchemaTable* FindSchemaTable(TSchemaDatabase database, std::string_view name);
// The column of that name, compared as the server compares column names for
// ASCII letters (without regard to case), or nullptr.
const TSchemaColumn* FindSchemaColumn(const TSchemaTable& table, std::string_view name);

// MySQL type of a column, e.g. "VARCHAR(10)", "DECIMAL(15,6)", "LONGTEXT".
std::string SqlColumnType(const TSchemaColumn& column);
// CREATE TABLE statements of the tables (InnoDB, utf8mb4 with a
// case-insensitive collation), each ended by ";" and a line break, after a
// "SET NAMES utf8mb4;" line. Loads into the database selected by the client.
std::string SchemaDdl(std::span<const TSchemaTable> tables);
std::string SchemaDdl(TSchemaDatabase database);

}  // namespace brulon
