/*
 * Turns a tagged field value into text, numbers, currency, booleans and dates, and converts date
 * serials to and from SQL text. Each reader of Value looks at kind_ first, because the kind
 * decides which alternative of data_ may be taken: booleans are held as int64_t, date-times as
 * double, and texts and blobs both as std::string. A kind that does not match its payload makes
 * std::get throw std::bad_variant_access. The integer, currency, boolean and date readers deal
 * with their own special kinds and hand the rest to AsFloat, so its rules for Null, Empty and
 * unreadable text reach them too.
 */
#include "base/value.h"

#include <cstdio>
#include <stdexcept>

#include "base/text_case.h"

namespace brulon {
namespace {

// The width in the format is a minimum, so 7 gives "07", 12 stays "12" and a longer number is not
// cut to two digits.
std::string TwoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Reads exactly count decimal digits from pos; a sign, a space or a text that ends too early gives
// false. The range is checked before any character is read, and out is written only on success, so
// a failed read leaves the caller's field as it was. The callers here ask for at most four digits,
// which cannot overflow the int.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

// The time is written even at midnight, unlike in AsText, and milliseconds are dropped.
std::string DateTimeToSqlText(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

std::optional<TDateTime> SqlTextToDateTime(std::string_view text) {
  TDateParts p;
  // The length test must stay first, since it is what puts positions 4 and 7 inside the text.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!ReadDigits(text, 0, 4, p.year) || !ReadDigits(text, 5, 2, p.month) ||
      !ReadDigits(text, 8, 2, p.day))
    return std::nullopt;
  // Anything after the date must be a whole time down to the seconds: "2024-05-01 10:30" has 16
  // characters and is refused. The length test again comes before positions 13 and 16 are read. A
  // bare date skips this block and leaves the time fields as TDateParts starts them.
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 19 || text[13] != ':' ||
        text[16] != ':')
      return std::nullopt;
    if (!ReadDigits(text, 11, 2, p.hour) || !ReadDigits(text, 14, 2, p.minute) ||
        !ReadDigits(text, 17, 2, p.second))
      return std::nullopt;
    if (text.size() > 19) {
      // Only a fraction may follow the seconds, so a zone suffix such as "Z" gives nullopt.
      if (text[19] != '.') return std::nullopt;
      std::string fraction(text.substr(20));
      // Padding on the right before cutting makes the digits count as thousandths: "5" becomes
      // "5000" and then "500", which is 500 ms, while "123456" is cut to "123" without rounding. A
      // point with nothing after it reads as 0 ms.
      fraction = (fraction + "000").substr(0, 3);
      if (!ReadDigits(fraction, 0, 3, p.millisecond)) return std::nullopt;
    }
  }
  return EncodeDateTime(p);
}

std::string Value::AsText() const {
  switch (kind_) {
    case TValueKind::Null:
    case TValueKind::Empty:
      return "";
    case TValueKind::Integer:
      return std::to_string(std::get<int64_t>(data_));
    case TValueKind::Float:
      return FormatGeneral(std::get<double>(data_));
    case TValueKind::Currency:
      return std::get<TCurrency>(data_).ToText();
    // The flag lives in the int64_t alternative, so asking the variant for a bool here would not
    // compile.
    case TValueKind::Boolean:
      return std::get<int64_t>(data_) ? "True" : "False";
    case TValueKind::DateTime: {
      TDateTime d = std::get<double>(data_);
      TDateParts p = DecodeDateTime(d);
      std::string text = std::to_string(p.year);
      // Pads the year to four places, so 987 becomes "0987". The length is compared before
      // subtracting because the sizes are unsigned and 4 - 5 would wrap to a huge count.
      text.insert(0, text.size() < 4 ? 4 - text.size() : 0, '0');
      text += "-" + TwoDigits(p.month) + "-" + TwoDigits(p.day);
      // A date-time at exactly midnight comes out as a bare date, and milliseconds alone do not
      // bring the time into the text.
      if (p.hour || p.minute || p.second)
        text += " " + TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
      return text;
    }
    case TValueKind::Text:
    case TValueKind::Blob:
      return std::get<std::string>(data_);
  }
  // Every kind returns inside the switch; this only ends the function for a value outside the
  // enumeration.
  return "";
}

double Value::AsFloat() const {
  switch (kind_) {
    case TValueKind::Null:
    case TValueKind::Empty:
      return 0;
    // Booleans count as 0 or 1. A double holds whole numbers exactly only up to 2^53, so larger
    // integers may be rounded here, which is why AsInteger and AsCurrency take integers before
    // calling this method.
    case TValueKind::Integer:
    case TValueKind::Boolean:
      return static_cast<double>(std::get<int64_t>(data_));
    case TValueKind::Float:
    case TValueKind::DateTime:
      return std::get<double>(data_);
    case TValueKind::Currency:
      return std::get<TCurrency>(data_).ToDouble();
    case TValueKind::Text:
    case TValueKind::Blob: {
      const auto& text = std::get<std::string>(data_);
      if (auto number = ParseNumber(text)) return *number;
      throw std::invalid_argument("Could not convert '" + text + "' to a number");
    }
  }
  return 0;
}

int64_t Value::AsInteger() const {
  // Integers skip the trip through double, where 9007199254740993 would come back as
  // 9007199254740992. Other kinds are rounded from AsFloat, so 2.5 gives 2 and 3.5 gives 4, and a
  // text that is no number throws from there.
  if (kind_ == TValueKind::Integer) return std::get<int64_t>(data_);
  return BankersRound(AsFloat());
}

TCurrency Value::AsCurrency() const {
  if (kind_ == TValueKind::Currency) return std::get<TCurrency>(data_);
  if (kind_ == TValueKind::Integer) {
    int64_t raw = 0;
    // The raw amount counts ten-thousandths, so 12 becomes 120000. The checked multiplication
    // reports overflow instead of running into undefined behaviour; whole amounts beyond about
    // 922,337,203,685,477 in either direction throw EAmountOutOfRange with the number as text.
    if (__builtin_mul_overflow(std::get<int64_t>(data_), int64_t{10000}, &raw)) throw EAmountOutOfRange(AsText());
    return TCurrency::FromRaw(raw);
  }
  // A decimal column's text keeps all its digits.
  if (kind_ == TValueKind::Text)
    if (std::optional<TCurrency> exact = TCurrency::FromText(std::get<std::string>(data_))) return *exact;
  // Floats, booleans, date-times, blobs, Null and Empty arrive here, as does a text that FromText
  // did not accept. Such a text gets a second chance through ParseNumber inside AsFloat and throws
  // std::invalid_argument if that fails as well.
  return TCurrency::FromDouble(AsFloat());
}

bool Value::AsBoolean() const {
  // The two words must be tried before the numeric path, because AsFloat would try to read "True"
  // as a number. Other texts fall through to it, so "0" is false and "1" is true, and a text that
  // is neither word nor number throws.
  if (kind_ == TValueKind::Text || kind_ == TValueKind::Blob) {
    std::string text = LowerCase(std::get<std::string>(data_));
    if (text == "true") return true;
    if (text == "false") return false;
  }
  // Null and Empty read as 0 in AsFloat and so are false.
  return AsFloat() != 0;
}

TDateTime Value::AsDateTime() const {
  if (kind_ == TValueKind::Text || kind_ == TValueKind::Blob) {
    const auto& text = std::get<std::string>(data_);
    // A text must have the SQL form even when it holds a number: "45000" is shorter than ten
    // characters and throws rather than being taken as a serial.
    if (auto d = SqlTextToDateTime(text)) return *d;
    throw std::invalid_argument("Could not convert '" + text + "' to a date");
  }
  // The serial is the number itself, so Null and Empty give serial 0 rather than an error.
  return AsFloat();
}

// AsText already gives an empty text for Null, so this agrees with it for every kind.
std::string NoNullString(const Value& value) { return value.IsNull() ? "" : value.AsText(); }

// The literal 0 selects the int constructor as the exact match, ahead of the const char* one that
// a null pointer constant could also reach. The result is a new Value, so the caller's own stays
// unchanged.
Value NoNullNumber(const Value& value) { return value.IsNull() ? Value(0) : value; }

}  // namespace brulon
