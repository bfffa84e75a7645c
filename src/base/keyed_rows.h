#pragma once
// Rows read once by one statement and found again by a key as the
// statement of one key would have found them: the database compares keys
// without regard to case or to trailing blanks, so keys are looked up folded
// so, and only where every key read is plain ASCII (no accent the server's
// collation might also fold). Where that cannot be promised, Take answers
// false and the caller runs the statement of the one key.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/dataset.h"

namespace brulon {

class TKeyedRows {
 public:
  explicit TKeyedRows(std::string name) : rows_(std::move(name)) {}
  // The rows to fill, in the order the statement of one key would give them.
  TQuery& Rows() { return rows_; }
  // Indexes the rows by `key`; without that field nothing is found.
  void Index(std::string_view key);
  // The one row of `value` as a dataset of its own (fields, origins, the
  // row, opened); false, `into` left alone, where the statement might answer
  // otherwise (no row, more than one).
  bool Take(std::string_view value, TDataset& into) const;
  // Every row of `value` in the order read; no row is an answer too.
  bool TakeAll(std::string_view value, TDataset& into) const;
  // The same rows as indexes of Rows(), for a caller that reads them in
  // place; nullptr where TakeAll would answer false.
  const std::vector<size_t>* FindAll(std::string_view value) const;
  // The rows of every one of `values` (a key named twice once), in the order
  // read, as the statement of all of them would answer; false where one of
  // them cannot be told.
  bool TakeAll(const std::vector<std::string>& values, TDataset& into) const;
  // A key as the database compares it (two keys are equal there when these
  // are); nullopt where that cannot be told here (not plain ASCII).
  static std::optional<std::string> ComparedKey(std::string_view key);

 private:
  void Fill(const std::vector<size_t>& rows, TDataset& into) const;

  TQuery rows_;
  std::unordered_map<std::string, std::vector<size_t>> by_key_;
  bool usable_ = false;
};

}  // namespace brulon
