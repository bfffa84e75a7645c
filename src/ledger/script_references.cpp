/*
 * Resolves field references by rewriting the text pass by pass until no resolvable one is left,
 * and evaluates conditions by cutting them into an operator and two operands. Field values arrive
 * through TScriptRowSource, so the replacement loop does not depend on where the row comes from;
 * the TDataset overload wraps the dataset in an adapter for the length of the call. The loop is
 * bounded both in passes and in length, because inserted values are searched again. Conditions
 * share no state with the replacement and see their operands as plain text.
 */
#include "ledger/script_references.h"

#include <cmath>

#include "base/dataset.h"
#include "base/strings.h"

namespace brulon {
namespace {

// Must stay lower case: FindNoCase folds only the searched text, not the needle.
constexpr std::string_view kReferenceStart = "dataset(";
// Inserted values are wrapped in these two markers while the search runs, so a value cannot join
// the text beside it into a new reference. Both are stripped at the end, along with any copy that
// the text itself held.
constexpr std::string_view kBeginValue = "*begin value*";
constexpr std::string_view kEndValue = "*end value*";
constexpr int kMaxExtraPasses = 1000;
// 4,194,304 characters beyond the length of the original text.
constexpr size_t kMaxGrowth = size_t{4} << 20;
// The range of the platform's four-decimal currency type.
constexpr double kCurrencyLimit = 922337203685477.5807;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of `needle` (lower case) in `text` from `from`, ignoring ASCII case.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && LowerAscii(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

size_t CountNoCase(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = FindNoCase(text, needle, 0); at != std::string_view::npos;
       at = FindNoCase(text, needle, at + 1))
    ++count;
  return count;
}

// Scans once from left to right and does not search what it inserted, so it ends even when `to`
// contains `from`. A match always moves `start` past 0, so 0 afterwards means nothing was found
// and the text stays as it was.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

bool IsSourceQueryName(std::string_view name) {
  if (name.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (LowerAscii(name[i]) != "ds01"[i]) return false;
  return true;
}

std::string UpperAsciiCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

}  // namespace

// Keeps a missing field (nullopt, which becomes the error marker) apart from a NULL one, which
// reads as empty text.
std::optional<std::string> TDatasetRowSource::FieldText(std::string_view field) const {
  int index = dataset_.FieldIndex(field);
  if (index < 0) return std::nullopt;
  return NoNullString(dataset_.FieldByIndex(static_cast<size_t>(index)));
}

std::string ReplaceDatasetFields(const TScriptRowSource& query, std::string_view text) {
  std::string result(text);
  // Every reference of the text costs a pass; passes beyond those mean that
  // inserted values bring references back, which can go on for ever.
  const size_t max_passes = CountNoCase(text, kReferenceStart) + kMaxExtraPasses;
  const size_t max_length = text.size() + kMaxGrowth;
  size_t passes = 0;
  size_t from = 0;  // moves on only past references left in place
  for (;;) {
    size_t at = FindNoCase(result, kReferenceStart, from);
    if (at == std::string::npos) break;
    size_t inner = at + kReferenceStart.size();
    size_t comma = result.find(',', inner);
    // Comma and ")" are searched independently. In "dataset(ds01) + 1, 2)" the name would be
    // "ds01) + 1", which fails the name test, so the reference stays in place.
    size_t close = result.find(')', inner);
    // Without a comma or a ")" here, no later reference has one either.
    if (comma == std::string::npos || close == std::string::npos) break;
    if (!IsSourceQueryName(Trim(std::string_view(result).substr(inner, comma - inner)))) {
      // Moves one character only, so a reference nested inside the skipped one is still found.
      from = at + 1;
      continue;
    }
    // The name ends at the comma, so the comma comes before the ")".
    std::string field(Trim(std::string_view(result).substr(comma + 1, close - comma - 1)));
    // The exact spelling is the key: all identical copies go in one pass, while one with other
    // case or spacing takes a pass of its own.
    std::string reference = result.substr(at, close - at + 1);
    std::string replacement;
    if (std::optional<std::string> value = query.FieldText(field)) {
      replacement.append(kBeginValue).append(*value).append(kEndValue);
    } else {
      replacement.append(kUndefinedFieldMarker).append(field);
    }
    size_t occurrences = 0;
    for (size_t found = result.find(reference); found != std::string::npos;
         found = result.find(reference, found + reference.size()))
      ++occurrences;
    // The new length is worked out before the text is built, so an oversized result is never
    // allocated. If field A holds dataset(ds01, A), each pass adds only the 24 marker characters,
    // and the pass limit stops it at pass 1002. A value that names itself twice doubles its
    // references each pass and meets the length limit first.
    if (++passes > max_passes ||
        result.size() - occurrences * reference.size() + occurrences * replacement.size() > max_length)
      return std::string(kCircularReferenceMarker) + field;
    ReplaceAll(result, reference, replacement);
  }
  ReplaceAll(result, kBeginValue, "");
  ReplaceAll(result, kEndValue, "");
  return result;
}

std::string ReplaceDatasetFields(const TDataset& query, std::string_view text) {
  return ReplaceDatasetFields(TDatasetRowSource(query), text);
}

TCurrency ConditionNumber(std::string_view operand) {
  std::optional<double> number = ParseNumber(operand);
  // Written as a negated <= so that NaN, for which every comparison is false, also becomes 0.
  if (!number || !(std::fabs(*number) <= kCurrencyLimit)) return TCurrency();
  return TCurrency::FromDouble(*number);
}

// Cuts the text at the first "(", the first comma and the first ")", without regard to nesting or
// quotes. The operator may be in any case, but text operands are compared exactly after trimming.
bool EvaluateJournalCondition(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return false;  // no operator
  std::string op = UpperAsciiCopy(Trim(text.substr(0, open)));

  // The first operand ends at a comma among the 999 characters after "(";
  // the second at the first ")" of the whole text.
  std::string_view a;
  // Without a comma the first operand is empty and the second starts right after "(". LESSTHAN(5)
  // therefore compares 0 with 5 and holds.
  size_t second_start = open;
  size_t comma = text.substr(open + 1, 999).find(',');
  if (comma != std::string_view::npos) {
    comma += open + 1;
    a = Trim(text.substr(open + 1, comma - open - 1));
    second_start = comma;
  }
  std::string_view b;
  size_t close = text.find(')');
  if (close != std::string_view::npos && close > second_start)
    b = Trim(text.substr(second_start + 1, close - second_start - 1));

  // EQUAL is a text comparison too, so EQUAL(1, 1.0) does not hold.
  if (op == "EQUALSTR" || op == "EQUAL") return a == b;
  if (op == "NOTEQUALSTR") return a != b;
  if (op == "LESSTHAN") return ConditionNumber(a) < ConditionNumber(b);
  if (op == "LESSEQUALTHAN") return ConditionNumber(a) <= ConditionNumber(b);
  if (op == "GREATERTHAN") return ConditionNumber(a) > ConditionNumber(b);
  if (op == "GREATEREQUALTHAN") return ConditionNumber(a) >= ConditionNumber(b);
  return false;
}

}  // namespace brulon
