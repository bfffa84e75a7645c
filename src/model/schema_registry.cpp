#include "model/schema_registry.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/schema_registry_data.h"

namespace brulon {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Tables of one database sorted by name, built once.
const std::vector<const TSchemaTable*>& SortedTables(TSchemaDatabase database) {
  static const auto build = [](TSchemaDatabase db) {
    std::vector<const TSchemaTable*> sorted;
    for (const TSchemaTable& t : GeneratedSchemaTables(db)) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(),
              [](const TSchemaTable* a, const TSchemaTable* b) { return a->name < b->name; });
    return sorted;
  };
  static const std::vector<const TSchemaTable*> global = build(TSchemaDatabase::Global);
  static const std::vector<const TSchemaTable*> company = build(TSchemaDatabase::Company);
  return database == TSchemaDatabase::Global ? global : company;
}

bool AsciiLess(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return AsciiLower(a[i]) < AsciiLower(b[i]);
  return a.size() < b.size();
}

// The columns of each table of one database (in the tables' order) sorted
// by name without regard to case, built once: rows are written column by
// column, so a table's columns are looked up often.
using TSortedColumns = std::vector<std::vector<const TSchemaColumn*>>;
const TSortedColumns& SortedColumns(TSchemaDatabase database) {
  static const auto build = [](TSchemaDatabase db) {
    TSortedColumns tables;
    for (const TSchemaTable& table : GeneratedSchemaTables(db)) {
      std::vector<const TSchemaColumn*>& columns = tables.emplace_back();
      for (const TSchemaColumn& column : table.columns) columns.push_back(&column);
      // Of two names that differ only in case the first of the model's order stays first.
      std::stable_sort(columns.begin(), columns.end(),
                       [](const TSchemaColumn* a, const TSchemaColumn* b) { return AsciiLess(a->name, b->name); });
    }
    return tables;
  };
  static const TSortedColumns global = build(TSchemaDatabase::Global);
  static const TSortedColumns company = build(TSchemaDatabase::Company);
  return database == TSchemaDatabase::Global ? global : company;
}

// The columns of each table by their exact names, built once: the code
// names nearly every column as the model spells it, which a hash finds
// without comparing letters case by case.
using TExactColumns = std::vector<std::unordered_map<std::string_view, const TSchemaColumn*>>;
const TExactColumns& ExactColumns(TSchemaDatabase database) {
  static const auto build = [](TSchemaDatabase db) {
    TExactColumns tables;
    for (const TSchemaTable& table : GeneratedSchemaTables(db)) {
      auto& columns = tables.emplace_back();
      // Of two names that differ only in case the first of the model's order is found.
      for (const TSchemaColumn& column : table.columns) columns.emplace(column.name, &column);
    }
    return tables;
  };
  static const TExactColumns global = build(TSchemaDatabase::Global);
  static const TExactColumns company = build(TSchemaDatabase::Company);
  return database == TSchemaDatabase::Global ? global : company;
}

}  // namespace

std::span<const TSchemaTable> SchemaTables(TSchemaDatabase database) {
  return GeneratedSchemaTables(database);
}

const TSchemaTable* FindSchemaTable(TSchemaDatabase database, std::string_view name) {
  const auto& sorted = SortedTables(database);
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const TSchemaTable* t, std::string_view n) { return t->name < n; });
  return it != sorted.end() && (*it)->name == name ? *it : nullptr;
}

const TSchemaColumn* FindSchemaColumn(const TSchemaTable& table, std::string_view name) {
  const std::span<const TSchemaTable> tables = GeneratedSchemaTables(table.database);
  const std::less<const TSchemaTable*> before;
  if (!tables.empty() && !before(&table, tables.data()) && before(&table, tables.data() + tables.size())) {
    const size_t at = static_cast<size_t>(&table - tables.data());
    const auto& exact = ExactColumns(table.database)[at];
    if (auto found = exact.find(name); found != exact.end()) return found->second;
    const std::vector<const TSchemaColumn*>& columns = SortedColumns(table.database)[at];
    auto it = std::lower_bound(columns.begin(), columns.end(), name,
                               [](const TSchemaColumn* column, std::string_view n) { return AsciiLess(column->name, n); });
    return it != columns.end() && SameAsciiText((*it)->name, name) ? *it : nullptr;
  }
  // A table of no database of the model.
  for (const TSchemaColumn& column : table.columns)
    if (SameAsciiText(column.name, name)) return &column;
  return nullptr;
}

std::string SchemaDdl(TSchemaDatabase database) { return SchemaDdl(SchemaTables(database)); }

}  // namespace brulon
