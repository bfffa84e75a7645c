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

// The columns of one table, indexed once: rows are written column by
// column, so a table's columns are looked up often.
struct TColumnIndex {
  // By their exact names: the code names nearly every column as the model
  // spells it, which a hash finds without comparing letters case by case.
  std::unordered_map<std::string_view, const TSchemaColumn*> exact;
  // Sorted by name without regard to case, for the other spellings.
  std::vector<const TSchemaColumn*> sorted;
};

// The index of each table of one database, in the tables' order.
const std::vector<TColumnIndex>& ColumnIndexes(TSchemaDatabase database) {
  static const auto build = [](TSchemaDatabase db) {
    std::vector<TColumnIndex> tables;
    for (const TSchemaTable& table : GeneratedSchemaTables(db)) {
      TColumnIndex& index = tables.emplace_back();
      for (const TSchemaColumn& column : table.columns) {
        // Of two names that differ only in case the first of the model's order is found.
        index.exact.emplace(column.name, &column);
        index.sorted.push_back(&column);
      }
      std::stable_sort(index.sorted.begin(), index.sorted.end(),
                       [](const TSchemaColumn* a, const TSchemaColumn* b) { return AsciiLess(a->name, b->name); });
    }
    return tables;
  };
  static const std::vector<TColumnIndex> global = build(TSchemaDatabase::Global);
  static const std::vector<TColumnIndex> company = build(TSchemaDatabase::Company);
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
    const TColumnIndex& index = ColumnIndexes(table.database)[at];
    if (auto found = index.exact.find(name); found != index.exact.end()) return found->second;
    auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), name,
                               [](const TSchemaColumn* column, std::string_view n) { return AsciiLess(column->name, n); });
    return it != index.sorted.end() && SameAsciiText((*it)->name, name) ? *it : nullptr;
  }
  // A table of no database of the model.
  for (const TSchemaColumn& column : table.columns)
    if (SameAsciiText(column.name, name)) return &column;
  return nullptr;
}

std::string SchemaDdl(TSchemaDatabase database) { return SchemaDdl(SchemaTables(database)); }

}  // namespace brulon
