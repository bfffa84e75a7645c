#include "model/schema_registry.h"

#include <algorithm>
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
  for (const TSchemaColumn& column : table.columns)
    if (SameAsciiText(column.name, name)) return &column;
  return nullptr;
}

std::string SchemaDdl(TSchemaDatabase database) { return SchemaDdl(SchemaTables(database)); }

}  // namespace brulon
