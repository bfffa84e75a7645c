// Build-time generator: reads the schema data of db/schema (tables.tsv,
// columns.tsv, indexes.tsv) and writes the registry source of brulon_model
// and the DDL of both databases.
//
//   schema_gen <schema folder> <registry .cpp to write> <folder for global.sql and company.sql>
//
// Written in C++ so that a build needs nothing beyond the compiler. Any
// inconsistency of the data (unknown type, key or index column missing,
// duplicate table or column) stops the build with the file and line.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/schema_registry.h"

namespace fs = std::filesystem;
using namespace brulon;

namespace {

struct Row {
  std::string file;
  int line = 0;
  std::vector<std::string> fields;
};

[[noreturn]] void Fail(const Row& row, const std::string& message) {
  throw std::runtime_error(row.file + ":" + std::to_string(row.line) + ": " + message);
}

std::vector<Row> ReadTsv(const fs::path& file, size_t min_fields) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<Row> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Row row{file.filename().string(), number, {}};
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      row.fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (row.fields.size() < min_fields) Fail(row, "expected " + std::to_string(min_fields) + " fields");
    rows.push_back(std::move(row));
  }
  return rows;
}

int ToInt(const Row& row, const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    Fail(row, "not a number: '" + text + "'");
  return std::stoi(text);
}

TSchemaDatabase ToDatabase(const Row& row, const std::string& text) {
  if (text == "global") return TSchemaDatabase::Global;
  if (text == "company") return TSchemaDatabase::Company;
  Fail(row, "unknown database '" + text + "'");
}

TColumnType ToType(const Row& row, const std::string& text) {
  static const std::map<std::string, TColumnType> kTypes = {
      {"text", TColumnType::Text},   {"memo", TColumnType::Memo},       {"blob", TColumnType::Blob},
      {"int", TColumnType::Int},     {"int64", TColumnType::Int64},     {"decimal", TColumnType::Decimal},
      {"float", TColumnType::Float}, {"datetime", TColumnType::DateTime}};
  auto it = kTypes.find(text);
  if (it == kTypes.end()) Fail(row, "unknown type '" + text + "'");
  return it->second;
}

TColumnRole ToRole(const Row& row, const std::string& text) {
  if (text.empty()) return TColumnRole::None;
  if (text == "secret") return TColumnRole::Secret;
  if (text == "message") return TColumnRole::Message;
  Fail(row, "unknown role '" + text + "'");
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

// The data, owning its texts; the registry types view into it.
struct Table {
  TSchemaDatabase database;
  std::string name, entity_class, key;
  bool generated = false;
  std::vector<TSchemaColumn> columns;
  std::vector<TSchemaIndex> indexes;
};

struct Schema {
  std::deque<std::string> texts;  // stable storage for the views
  std::vector<Table> tables;

  std::string_view Keep(std::string text) { return texts.emplace_back(std::move(text)); }
  Table* Find(TSchemaDatabase db, const std::string& name) {
    for (Table& t : tables)
      if (t.database == db && t.name == name) return &t;
    return nullptr;
  }
};

Schema Load(const fs::path& folder) {
  Schema schema;
  for (const Row& row : ReadTsv(folder / "tables.tsv", 4)) {
    Table table;
    table.database = ToDatabase(row, row.fields[0]);
    table.name = row.fields[1];
    table.entity_class = row.fields[2];
    table.key = row.fields[3];
    for (char& c : table.key)
      if (c == '+') c = ',';
    table.generated = row.fields.size() > 4 && row.fields[4] == "auto";
    if (schema.Find(table.database, table.name)) Fail(row, "duplicate table " + table.name);
    schema.tables.push_back(std::move(table));
  }
  for (const Row& row : ReadTsv(folder / "columns.tsv", 8)) {
    Table* table = schema.Find(ToDatabase(row, row.fields[0]), row.fields[1]);
    if (!table) Fail(row, "column of unknown table " + row.fields[1]);
    TSchemaColumn column;
    column.name = schema.Keep(row.fields[2]);
    column.type = ToType(row, row.fields[3]);
    column.size = ToInt(row, row.fields[4]);
    column.scale = ToInt(row, row.fields[5]);
    column.not_null = row.fields[6] == "1";
    column.key = row.fields[7] == "PRI";
    column.role = ToRole(row, row.fields.size() > 8 ? row.fields[8] : "");
    if (column.type == TColumnType::Text && column.size <= 0) Fail(row, "text without size");
    if (column.type == TColumnType::Decimal && (column.size <= 0 || column.scale > column.size))
      Fail(row, "decimal without a valid precision and scale");
    if (column.name.size() > 64) Fail(row, "column name longer than 64 characters");
    for (const TSchemaColumn& other : table->columns)
      if (Lower(std::string(other.name)) == Lower(std::string(column.name)))
        Fail(row, "duplicate column " + std::string(column.name));
    table->columns.push_back(column);
  }
  for (const Row& row : ReadTsv(folder / "indexes.tsv", 5)) {
    Table* table = schema.Find(ToDatabase(row, row.fields[0]), row.fields[1]);
    if (!table) Fail(row, "index of unknown table " + row.fields[1]);
    if (row.fields[3] != "UNIQUE" && row.fields[3] != "INDEX") Fail(row, "kind must be UNIQUE or INDEX");
    for (const std::string& name : SplitCommas(row.fields[4]))
      if (std::none_of(table->columns.begin(), table->columns.end(),
                       [&](const TSchemaColumn& c) { return c.name == name; }))
        Fail(row, "index column " + name + " is not a column of " + table->name);
    table->indexes.push_back({schema.Keep(row.fields[2]), row.fields[3] == "UNIQUE", schema.Keep(row.fields[4])});
  }
  for (const Table& table : schema.tables) {
    Row where{"tables.tsv", 0, {}};
    if (table.columns.empty()) Fail(where, "table " + table.name + " has no columns");
    for (const std::string& name : SplitCommas(table.key)) {
      auto it = std::find_if(table.columns.begin(), table.columns.end(),
                             [&](const TSchemaColumn& c) { return c.name == name; });
      if (it == table.columns.end() || !it->key || !it->not_null)
        Fail(where, "key " + name + " of " + table.name + " is not a not-null key column");
    }
  }
  return schema;
}

std::vector<TSchemaTable> Views(const Schema& schema, TSchemaDatabase database) {
  std::vector<TSchemaTable> views;
  for (const Table& t : schema.tables)
    if (t.database == database)
      views.push_back({t.database, t.name, t.entity_class, t.columns, t.key, t.generated, t.indexes});
  return views;
}

// A C++ string literal; bytes outside printable ASCII as octal escapes, so
// the generated source is plain ASCII whatever the compiler's input charset.
std::string Literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 32 || c >= 127) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* TypeName(TColumnType type) {
  switch (type) {
    case TColumnType::Text: return "Text";
    case TColumnType::Memo: return "Memo";
    case TColumnType::Blob: return "Blob";
    case TColumnType::Int: return "Int";
    case TColumnType::Int64: return "Int64";
    case TColumnType::Decimal: return "Decimal";
    case TColumnType::Float: return "Float";
    case TColumnType::DateTime: return "DateTime";
  }
  return "Text";
}

const char* RoleName(TColumnRole role) {
  switch (role) {
    case TColumnRole::None: return "None";
    case TColumnRole::Secret: return "Secret";
    case TColumnRole::Message: return "Message";
  }
  return "None";
}

std::string RegistrySource(const Schema& schema) {
  std::ostringstream out;
  out << "// Generated by tools/schema_gen from db/schema; do not edit.\n"
         "#include \"model/schema_registry_data.h\"\n\n"
         "namespace brulon {\nnamespace {\n\n"
         "using C = TColumnType;\nusing R = TColumnRole;\n\n"
         "constexpr TSchemaColumn kColumns[] = {\n";
  for (const Table& t : schema.tables)
    for (const TSchemaColumn& c : t.columns)
      out << "    {" << Literal(c.name) << ", C::" << TypeName(c.type) << ", " << c.size << ", " << c.scale
          << ", " << (c.not_null ? "true" : "false") << ", " << (c.key ? "true" : "false") << ", R::"
          << RoleName(c.role) << "},\n";
  out << "};\n\nconstexpr TSchemaIndex kIndexes[] = {\n";
  size_t index_count = 0;
  for (const Table& t : schema.tables)
    for (const TSchemaIndex& i : t.indexes) {
      out << "    {" << Literal(i.name) << ", " << (i.unique ? "true" : "false") << ", " << Literal(i.columns)
          << "},\n";
      ++index_count;
    }
  if (index_count == 0) out << "    {\"\", false, \"\"},\n";
  out << "};\n\n";
  size_t column_at = 0, index_at = 0;
  for (TSchemaDatabase db : {TSchemaDatabase::Global, TSchemaDatabase::Company}) {
    bool global = db == TSchemaDatabase::Global;
    out << "constexpr TSchemaTable k" << (global ? "Global" : "Company") << "Tables[] = {\n";
    // Columns and indexes are written in the order of all tables; keep the
    // running positions per table.
    column_at = 0;
    index_at = 0;
    for (const Table& t : schema.tables) {
      if (t.database == db)
        out << "    {TSchemaDatabase::" << (global ? "Global" : "Company") << ", " << Literal(t.name) << ", "
            << Literal(t.entity_class) << ", {kColumns + " << column_at << ", " << t.columns.size() << "}, "
            << Literal(t.key) << ", " << (t.generated ? "true" : "false") << ", {kIndexes + " << index_at << ", "
            << t.indexes.size() << "}},\n";
      column_at += t.columns.size();
      index_at += t.indexes.size();
    }
    out << "};\n\n";
  }
  out << "}  // namespace\n\n"
         "std::span<const TSchemaTable> GeneratedSchemaTables(TSchemaDatabase database) {\n"
         "  if (database == TSchemaDatabase::Global) return kGlobalTables;\n"
         "  return kCompanyTables;\n"
         "}\n\n}  // namespace brulon\n";
  return out.str();
}

// Writes only when the content changed, so an unchanged schema rebuilds nothing.
void WriteIfChanged(const fs::path& file, const std::string& content) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return;
    }
  }
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: schema_gen <schema folder> <registry source> <ddl folder>\n";
    return 2;
  }
  try {
    Schema schema = Load(argv[1]);
    WriteIfChanged(argv[2], RegistrySource(schema));
    fs::path ddl = argv[3];
    WriteIfChanged(ddl / "global.sql", SchemaDdl(Views(schema, TSchemaDatabase::Global)));
    WriteIfChanged(ddl / "company.sql", SchemaDdl(Views(schema, TSchemaDatabase::Company)));
  } catch (const std::exception& e) {
    std::cerr << "schema_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
