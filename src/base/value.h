#pragma once
// The nullable field value that datasets deliver, with the text forms the
// system uses, and the null-safe readers every process reads fields through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {

enum class TValueKind { Null, Empty, Integer, Float, Currency, Boolean, DateTime, Text, Blob };

class Value {
 public:
  Value() = default;  // Null
  Value(int v) : kind_(TValueKind::Integer), data_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : kind_(TValueKind::Integer), data_(v) {}
  Value(double v) : kind_(TValueKind::Float), data_(v) {}
  Value(TCurrency v) : kind_(TValueKind::Currency), data_(v) {}
  Value(std::string v) : kind_(TValueKind::Text), data_(std::move(v)) {}
  Value(std::string_view v) : Value(std::string(v)) {}
  Value(const char* v) : Value(std::string(v)) {}
  Value(bool) = delete;  // use Value::Boolean, so a pointer never becomes a flag

  static Value Null() { return Value(); }
  static Value Empty() { Value v; v.kind_ = TValueKind::Empty; return v; }
  static Value Boolean(bool b) { Value v; v.kind_ = TValueKind::Boolean; v.data_ = static_cast<int64_t>(b); return v; }
  static Value DateTime(TDateTime d) { Value v(d); v.kind_ = TValueKind::DateTime; return v; }
  static Value Blob(std::string bytes) { Value v(std::move(bytes)); v.kind_ = TValueKind::Blob; return v; }

  TValueKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == TValueKind::Null; }
  bool IsEmpty() const { return kind_ == TValueKind::Empty; }
  bool IsNumeric() const {
    return kind_ == TValueKind::Integer || kind_ == TValueKind::Float || kind_ == TValueKind::Currency;
  }

  // Text form: "" for Null and Empty; integers in decimal; floats in the
  // 15-digit general form; currency without trailing zeros; "True"/"False";
  // date-times as "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss" when there is a time;
  // texts and blobs as they are.
  std::string AsText() const;
  // The stored text of a Text or Blob value, without a copy; empty for
  // every other kind.
  std::string_view TextView() const {
    const std::string* text = std::get_if<std::string>(&data_);
    return text && (kind_ == TValueKind::Text || kind_ == TValueKind::Blob) ? std::string_view(*text)
                                                                          : std::string_view();
  }
  // Numbers of any kind; texts are read with ParseNumber; Null and Empty
  // give 0; a text that is not a number throws std::invalid_argument.
  double AsFloat() const;
  // As AsFloat, rounded ties to even.
  int64_t AsInteger() const;
  TCurrency AsCurrency() const;
  // Booleans; numbers are true when not 0; texts "true"/"false" in any case
  // and numbers written as text.
  bool AsBoolean() const;
  // Date-times and numbers as serials; texts in "yyyy-mm-dd[ hh:nn:ss]" form.
  TDateTime AsDateTime() const;

  // The same kind and the same payload.
  bool operator==(const Value& other) const = default;

 private:
  TValueKind kind_ = TValueKind::Null;
  std::variant<std::monostate, int64_t, double, TCurrency, std::string> data_;
};

// An empty text for Null, otherwise the value's text form.
std::string NoNullString(const Value& value);
// The integer 0 for Null, otherwise the value unchanged (Empty stays Empty,
// a text stays a text).
Value NoNullNumber(const Value& value);

// "yyyy-mm-dd hh:nn:ss", the form a MySQL DATETIME takes and gives.
std::string DateTimeToSqlText(TDateTime value);
// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" and "yyyy-mm-ddThh:nn:ss" (with
// optional fraction of a second); nullopt when it is not such a text.
std::optional<TDateTime> SqlTextToDateTime(std::string_view text);

}  // namespace brulon
