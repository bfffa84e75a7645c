// Payroll value readers and text forms.
#include "payroll/payroll_values.h"

#include <cmath>

#include "base/date_utils.h"
#include "base/value.h"
#include "payroll/payroll_expression.h"

namespace brulon::payroll {

namespace {
// Reads dataset fields so that the payroll need not test for NULL, and offers a few text and
// rounding helpers. The readers go through Field, which makes a closed dataset, one past its end
// and a missing column look like a NULL value. The text helpers work on bytes and change or strip
// ASCII characters alone.
const Value kNull;
// Returns a reference, either to the constant above or into the dataset, so it should be read
// before the dataset moves on.
const Value& Field(const TDataset& d, std::string_view field) {
  if (!d.Active() || d.Eof() || !d.HasField(field)) return kNull;
  return d.FieldByName(field);
}
}  // namespace

TCurrency Cur(const TDataset& d, std::string_view field) { return NoNullNumber(Field(d, field)).AsCurrency(); }
double Num(const TDataset& d, std::string_view field) { return NoNullNumber(Field(d, field)).AsFloat(); }
int64_t Int(const TDataset& d, std::string_view field) { return NoNullNumber(Field(d, field)).AsInteger(); }
std::string Str(const TDataset& d, std::string_view field) { return NoNullString(Field(d, field)); }
TDateTime Date(const TDataset& d, std::string_view field) {
  const Value& v = Field(d, field);
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsDateTime();
}
// Each side is floored before the subtraction: from 10.9 to 11.1 is one day, although little time
// has passed.
long WholeDays(TDateTime later, TDateTime earlier) {
  return static_cast<long>(std::floor(later) - std::floor(earlier));
}
TCurrency Round2(TCurrency value) { return TCurrency::FromDouble(RoundToCents(value.ToDouble())); }
std::string General(TCurrency value) { return value.ToText(); }
std::string GeneralOf(const TDataset& d, std::string_view field) { return FormatGeneral(Num(d, field)); }
std::string Fixed2(TCurrency value) { return FormatFixed(value.ToDouble(), 2); }
std::string IniDate(TDateTime value) { return ReplaceAll(DateToYMDSlash(value), "/", "-"); }

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    at += to.size();
  }
  return text;
}

size_t CountOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t count = 0;
  // Matches do not overlap: "aa" occurs once in "aaa".
  for (size_t at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size())) ++count;
  return count;
}

// Strips spaces and control characters at both ends. The unsigned comparison keeps bytes of 0x80
// and above, such as those of accented letters in UTF-8.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace brulon::payroll
