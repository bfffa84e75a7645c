#pragma once
// Spreadsheet number format codes ("#,##0.00", "dd/mm/yyyy", "0%",
// "[Red]-0.0;0.0") applied to a cell's value, giving the text the sheet
// shows. Serials count days from 1899-12-30 as in the 1900 date system
// (Excel's fictitious 1900-02-29 is accounted for below serial 61).
//
// The display locale is Spanish (Mexico): "." decimal separator, ","
// thousands, the locale-dependent short date as dd/mm/yyyy and Spanish
// month and day names, unless a [$-409]-style tag asks for English.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TNumberFormat {
 public:
  // Never fails: pieces it does not know are shown as literal text.
  explicit TNumberFormat(std::string_view code);

  // The value as the cell shows it.
  std::string Format(double value) const;
  // A text cell through the format's text section; the text itself when
  // the format has none.
  std::string FormatText(std::string_view text) const;
  // The format shows a date or a time (so its value is a serial).
  bool IsDateTime() const { return is_date_time_; }
  // Bytes the format puts in a number's text whatever the value: the
  // literals of its longest numeric section and one for each other piece
  // (a digit, a date part). A code of a megabyte shows a megabyte in every
  // cell, so the readers count this against the text a workbook may hold.
  size_t ShownNumberSize() const;
  // Bytes FormatText gives for a text of `text_size` bytes.
  size_t ShownTextSize(size_t text_size) const;

  // One piece of a format section: a literal, a digit placeholder ("0",
  // "#", "?"), a date or time part, and so on.
  struct Token {
    enum Kind : uint8_t {
      Literal, Digit, Point, Comma, Percent, Exponent, Slash, General, TextAt,
      Year, Month, Day, Hour, Minute, Second, SubSecond, AmPm,
      ElapsedHour, ElapsedMinute, ElapsedSecond
    };
    Kind kind = Literal;
    int count = 0;      // letters of a date part, digits of a sub-second
    char symbol = 0;    // placeholder kind; exponent sign; AM/PM letter case
    std::string text;   // literal text
  };
  // One of the ";"-separated sections, with what its tokens imply.
  struct Section {
    std::vector<Token> tokens;
    bool has_condition = false;
    std::string condition_op;
    double condition_value = 0;
    bool date = false;
    bool english = false;
    bool twelve_hour = false;
    bool grouping = false;
    bool text = false;      // holds "@": the section for texts
    int scale_thousands = 0;
    int percent = 0;
    size_t literal_bytes = 0;  // of its literals
    size_t pieces = 0;         // of its other tokens
    size_t text_places = 0;    // its "@"
  };

 private:
  const Section* Choose(double value, bool& drop_sign) const;
  const Section* TextSection() const;
  std::vector<Section> sections_;
  bool is_date_time_ = false;
};

// The code of a built-in format id of the file formats (0 "General",
// 14 the short date, ...); "General" for ids without one.
std::string BuiltinNumberFormat(int id);

}  // namespace brulon
