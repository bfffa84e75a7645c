/*
 * Keeps rows in memory and moves a cursor over those that pass the filter. `rows_` holds every row
 * in storage order, `visible_` lists the indexes of the rows shown, and `current_` is a position
 * in `visible_`, not in `rows_`. Edits gather in `edit_row_` and reach `rows_` only through Post,
 * which navigation and filter changes call first. Field names resolve through the lower-cased keys
 * of `index_`.
 */
#include "base/dataset.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {

void TDataset::AddField(TFieldDef def) {
  std::string key = LowerCase(def.name);
  if (index_.count(key)) throw TDatasetError(name_ + ": Duplicate field name '" + def.name + "'");
  index_.emplace(std::move(key), fields_.size());
  fields_.push_back(std::move(def));
  // Existing rows and a pending edit grow with a Null, so that every field index stays valid in
  // them.
  for (auto& row : rows_) row.resize(fields_.size());
  if (editing_) edit_row_.resize(fields_.size());
}

void TDataset::ClearFields() {
  fields_.clear();
  origins_.clear();
  index_.clear();
  // Rows store values by field position, so they cannot outlive the fields.
  ClearData();
}

const TFieldOrigin& TDataset::FieldOrigin(size_t index) const {
  // Static, because the function returns a reference that must outlive the call.
  static const TFieldOrigin kNone;
  return index < origins_.size() ? origins_[index] : kNone;
}

int TDataset::FieldIndex(std::string_view name) const {
  // Every field read by name comes here, row after row: a name of ASCII
  // letters (nearly all) is folded in a reused buffer, as LowerCase folds it,
  // without decoding it or building a copy.
  thread_local std::string key;
  key.assign(name);
  for (char& c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // Folds the whole of `name` again, not the half-folded key. The break must follow, since the
      // assignment can invalidate the iterators of this loop.
      key = LowerCase(name);
      break;
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + ('a' - 'A'));
  }
  auto it = index_.find(key);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

void TDataset::Open() {
  // Must come before the rebuild: Post finds the edited row through the old `visible_` and
  // `current_`.
  Post();
  active_ = true;
  RebuildVisible();
  current_ = 0;
}

void TDataset::Close() {
  active_ = false;
  editing_ = appending_ = false;
  current_ = 0;
}

void TDataset::ClearData() {
  rows_.clear();
  visible_.clear();
  current_ = 0;
  editing_ = appending_ = false;
}

void TDataset::SetRecNo(size_t rec_no) {
  Post();
  // With three visible rows, 2 gives position 1, while 9 is held to 3, which is Eof. Zero goes to
  // the first row.
  current_ = rec_no == 0 ? 0 : std::min(rec_no - 1, visible_.size());
}

size_t TDataset::RequireField(std::string_view name) const {
  int i = FieldIndex(name);
  if (i < 0) throw TDatasetError(name_ + ": Field '" + std::string(name) + "' not found");
  return static_cast<size_t>(i);
}

const Value& TDataset::FieldByIndex(size_t index) const {
  if (index >= fields_.size()) throw TDatasetError(name_ + ": Field index out of range");
  // Tested before Eof, so a row being appended to an empty dataset can be read back.
  if (editing_) return edit_row_[index];
  if (Eof()) {
    static const Value kNull;
    return kNull;  // no current row: every field reads Null
  }
  return rows_[visible_[current_]][index];
}

const Value& TDataset::FieldByName(std::string_view name) const {
  return FieldByIndex(RequireField(name));
}

const Value& TDataset::ValueAt(size_t i, std::string_view field) const {
  return RowAt(i).at(RequireField(field));
}

Value TDataset::Fit(size_t field, Value value) const {
  const TFieldDef& def = fields_[field];
  if (def.size > 0 && value.Kind() == TValueKind::Text &&
      (def.type == TFieldType::String || def.type == TFieldType::Unknown)) {
    // A character takes a byte at least: a text no longer in bytes than the
    // size fits as it is, and every value of a row read passes here.
    const std::string_view text = value.TextView();
    if (text.size() > static_cast<size_t>(def.size)) {
      // The size counts characters: "cañón" has 7 bytes but fits a size of 5, so the cut returns
      // all of it and the value passes unchanged.
      const std::string_view cut = LeftCharacters(text, static_cast<size_t>(def.size));
      if (cut.size() != text.size()) return Value(std::string(cut));
    }
  }
  return value;
}

void TDataset::Append() {
  if (editing_) Post();
  // Sized to the fields afresh, as Post and Cancel leave the buffer empty.
  edit_row_.assign(fields_.size(), Value());
  editing_ = appending_ = true;
}

void TDataset::Edit() {
  if (editing_) return;
  if (Eof()) throw TDatasetError(name_ + ": No current record to edit");
  // Works on a copy, so Cancel only has to drop it.
  edit_row_ = rows_[visible_[current_]];
  editing_ = true;
  appending_ = false;
}

void TDataset::SetFieldValue(std::string_view name, Value value) {
  SetFieldValue(RequireField(name), std::move(value));
}

void TDataset::SetFieldValue(size_t index, Value value) {
  if (index >= fields_.size()) throw TDatasetError(name_ + ": Field index out of range");
  if (!editing_) throw TDatasetError(name_ + ": Dataset not in edit or insert mode");
  edit_row_[index] = Fit(index, std::move(value));
}

void TDataset::Post() {
  if (!editing_) return;
  if (appending_) {
    rows_.push_back(std::move(edit_row_));
    // A new row that fails the filter is still stored, but stays out of view and the cursor does
    // not move. One that passes goes last and becomes current.
    if (!filter_ || filter_(*this, rows_.back())) {
      visible_.push_back(rows_.size() - 1);
      current_ = visible_.size() - 1;
    }
  } else {
    size_t row = visible_[current_];
    rows_[row] = std::move(edit_row_);
    // An edited row that no longer passes the filter leaves the view; the
    // next visible row becomes the current one.
    if (filter_ && !filter_(*this, rows_[row]))
      visible_.erase(visible_.begin() + static_cast<std::ptrdiff_t>(current_));
  }
  edit_row_.clear();
  editing_ = appending_ = false;
}

void TDataset::Cancel() {
  edit_row_.clear();
  editing_ = appending_ = false;
}

void TDataset::AppendRow(Row row) {
  // A short row is filled up with Nulls and surplus values are dropped. The cursor and a pending
  // edit are left alone.
  row.resize(fields_.size());
  for (size_t i = 0; i < row.size(); ++i) row[i] = Fit(i, std::move(row[i]));
  rows_.push_back(std::move(row));
  if (!filter_ || filter_(*this, rows_.back())) visible_.push_back(rows_.size() - 1);
}

void TDataset::SetFilter(RowFilter filter) {
  // A pending edit is posted under the old filter, then the rebuild tests it against the new one.
  Post();
  filter_ = std::move(filter);
  RebuildVisible();
  current_ = 0;
}

void TDataset::RebuildVisible() {
  // Leaves `current_` as it was, so callers set it again afterwards.
  visible_.clear();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!filter_ || filter_(*this, rows_[i])) visible_.push_back(i);
}

bool CopyEmptyFieldValues(const TDataset& source, TDataset& target) {
  bool shared = false;
  for (size_t i = 0; i < source.FieldCount(); ++i) {
    int t = target.FieldIndex(source.Field(i).name);
    if (t < 0) continue;
    // Set before the read-only test, so a shared field counts even when nothing may be copied into
    // it.
    shared = true;
    const TFieldDef& def = target.Field(static_cast<size_t>(t));
    if (def.read_only) continue;
    // Reads the target's edit buffer, so values set since Append or Edit count as filled. If the
    // source has no current row, Null is copied.
    if (NoNullString(target.FieldByIndex(static_cast<size_t>(t))).empty())
      target.SetFieldValue(static_cast<size_t>(t), source.FieldByIndex(i));
  }
  return shared;
}

}  // namespace brulon
