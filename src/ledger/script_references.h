#pragma once
// References of journal-script values to the current row of the journal's
// source query, written dataset(ds01, Field), and the script's conditions,
// written OP(a,b). Neither raises for malformed text: an unknown field leaves
// a visible marker, an unresolvable reference stays in the text, and a
// condition that cannot be read does not hold.

#include <optional>
#include <string>
#include <string_view>

#include "base/numbers.h"

namespace brulon {

class TDataset;

// The current row of a source query, as the references see it.
class TScriptRowSource {
 public:
  virtual ~TScriptRowSource() = default;
  // The text form of the named field of the current row (empty for NULL), or
  // nullopt when the row has no such field. Names compare without regard to case.
  virtual std::optional<std::string> FieldText(std::string_view field) const = 0;
};

// A dataset's current row: the source query opened through the session, or
// an in-memory table.
class TDatasetRowSource final : public TScriptRowSource {
 public:
  explicit TDatasetRowSource(const TDataset& dataset) : dataset_(dataset) {}
  std::optional<std::string> FieldText(std::string_view field) const override;

 private:
  const TDataset& dataset_;
};

// What a reference to a field that the row lacks becomes (then the field name).
inline constexpr std::string_view kUndefinedFieldMarker = "*Error* Campo Indefinido ";
// The whole result when field values keep bringing references back (a value
// that refers to itself, directly or through other fields), so that the text
// would grow without bound; then the field name.
inline constexpr std::string_view kCircularReferenceMarker = "*Error* Referencia circular ";

// Replaces every dataset(ds01, Field) of `text` by the field's value in the
// current row. A replaced value is searched again, so a value holding a
// reference is resolved in turn, within a bounded number of passes.
std::string ReplaceDatasetFields(const TScriptRowSource& query, std::string_view text);
std::string ReplaceDatasetFields(const TDataset& query, std::string_view text);

// Whether a condition such as GREATERTHAN(12.5, 0) holds: EQUALSTR, EQUAL and
// NOTEQUALSTR compare texts, LESSTHAN, LESSEQUALTHAN, GREATERTHAN and
// GREATEREQUALTHAN compare numbers; any other operator never holds.
bool EvaluateJournalCondition(std::string_view text);

// A condition operand as a four-decimal number; 0 when it is not one.
TCurrency ConditionNumber(std::string_view operand);

}  // namespace brulon
