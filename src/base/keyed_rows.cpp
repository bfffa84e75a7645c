/*
 * Groups row positions by folded key text, then copies the rows of a wanted key into the caller's
 * dataset. The rows must be filled before Index runs, and Index must run again once they change,
 * because lookups rely on the stored positions. Every lookup passes through the usable flag, and a
 * false answer is given before Fill is reached, so the target is still untouched then.
 */
#include "base/keyed_rows.h"

#include <algorithm>

#include "base/text_case.h"

namespace brulon {

namespace {

bool PlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only trailing spaces go: "Ab " becomes "ab", while " ab" keeps its leading one.
std::string Folded(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return LowerCase(text);
}

// Origins count too: equal fields drawn from another table still make Fill rebuild the target.
bool SameLayout(const TDataset& a, const TDataset& b) {
  if (a.FieldCount() != b.FieldCount()) return false;
  for (size_t i = 0; i < a.FieldCount(); ++i) {
    const TFieldDef& x = a.Field(i);
    const TFieldDef& y = b.Field(i);
    if (x.name != y.name || x.type != y.type || x.size != y.size || x.read_only != y.read_only ||
        x.required != y.required)
      return false;
    const TFieldOrigin& p = a.FieldOrigin(i);
    const TFieldOrigin& q = b.FieldOrigin(i);
    if (p.table != q.table || p.database != q.database || p.column != q.column || p.table_alias != q.table_alias)
      return false;
  }
  return true;
}

}  // namespace

void TKeyedRows::Index(std::string_view key) {
  by_key_.clear();
  usable_ = false;
  const int field = rows_.FieldIndex(key);
  if (field < 0) return;
  for (size_t i = 0; i < rows_.RecordCount(); ++i) {
    const std::string text = NoNullString(rows_.RowAt(i)[static_cast<size_t>(field)]);
    // One such key leaves the whole index unusable, even for ASCII values. The map may stay half
    // filled, which the flag hides.
    if (!PlainAscii(text)) return;
    by_key_[Folded(text)].push_back(i);
  }
  usable_ = true;
}

bool TKeyedRows::Take(std::string_view value, TDataset& into) const {
  if (!usable_ || !PlainAscii(value)) return false;
  const auto found = by_key_.find(Folded(value));
  if (found == by_key_.end() || found->second.size() != 1) return false;
  Fill(found->second, into);
  return true;
}

bool TKeyedRows::TakeAll(std::string_view value, TDataset& into) const {
  const std::vector<size_t>* rows = FindAll(value);
  if (!rows) return false;
  Fill(*rows, into);
  return true;
}

const std::vector<size_t>* TKeyedRows::FindAll(std::string_view value) const {
  // An empty list for a key without rows, kept apart from nullptr, which means the answer cannot
  // be told.
  static const std::vector<size_t> kNone;
  if (!usable_ || !PlainAscii(value)) return nullptr;
  const auto found = by_key_.find(Folded(value));
  return found == by_key_.end() ? &kNone : &found->second;
}

bool TKeyedRows::TakeAll(const std::vector<std::string>& values, TDataset& into) const {
  std::vector<size_t> rows;
  for (const std::string& value : values) {
    const std::vector<size_t>* found = FindAll(value);
    if (!found) return false;
    rows.insert(rows.end(), found->begin(), found->end());
  }
  // Positions arrive in the order of the values: {4, 1} and then {1} become {1, 4}. Sorting
  // restores the read order and puts repeats side by side, where unique can drop them.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  Fill(rows, into);
  return true;
}

std::optional<std::string> TKeyedRows::ComparedKey(std::string_view key) {
  if (!PlainAscii(key)) return std::nullopt;
  return Folded(key);
}

void TKeyedRows::Fill(const std::vector<size_t>& rows, TDataset& into) const {
  into.Close();
  // A caller takes row after row into one dataset: its fields stay as they
  // are when they already are the source's, instead of being indexed again.
  if (SameLayout(into, rows_)) {
    into.ClearData();
  } else {
    into.ClearFields();
    std::vector<TFieldOrigin> origins;
    for (size_t i = 0; i < rows_.FieldCount(); ++i) {
      into.AddField(rows_.Field(i));
      origins.push_back(rows_.FieldOrigin(i));
    }
    into.SetFieldOrigins(std::move(origins));
  }
  for (size_t row : rows) into.AppendRow(rows_.RowAt(row));
  into.Open();
}

}  // namespace brulon
