#include "office/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon {
namespace {

using Token = TNumberFormat::Token;
using Section = TNumberFormat::Section;

const char* const kMonthsEs[] = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
                                 "agosto", "septiembre", "octubre", "noviembre", "diciembre"};
const char* const kMonthsEsShort[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                      "jul", "ago", "sep", "oct", "nov", "dic"};
const char* const kMonthsEn[] = {"January", "February", "March", "April", "May", "June", "July",
                                 "August", "September", "October", "November", "December"};
const char* const kDaysEs[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
const char* const kDaysEsShort[] = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};
const char* const kDaysEn[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != Lower(word[i])) return false;
  return true;
}

void AddLiteral(Section& section, std::string_view text) {
  if (!section.tokens.empty() && section.tokens.back().kind == Token::Literal) {
    section.tokens.back().text.append(text);
    return;
  }
  Token token;
  token.kind = Token::Literal;
  token.text = std::string(text);
  section.tokens.push_back(std::move(token));
}

void AddToken(Section& section, Token::Kind kind, int count = 0, char symbol = 0) {
  Token token;
  token.kind = kind;
  token.count = count;
  token.symbol = symbol;
  section.tokens.push_back(std::move(token));
}

// The content of "[...]": colours are dropped, "$" tags give their
// currency text and locale, conditions and elapsed times become tokens.
void ParseBracket(Section& section, std::string_view inside) {
  if (inside.empty()) return;
  if (inside[0] == '$') {
    std::string_view tag = inside.substr(1);
    size_t dash = tag.find('-');
    AddLiteral(section, tag.substr(0, dash));
    if (dash != std::string_view::npos) {
      unsigned long lcid = std::strtoul(std::string(tag.substr(dash + 1)).c_str(), nullptr, 16);
      if ((lcid & 0xFFFF) != 0 && (lcid & 0xFF00) != 0xF800 && (lcid & 0xFF00) != 0xF400)
        section.english = (lcid & 0x3FF) == 0x09;
    }
    return;
  }
  char first = inside[0];
  if (first == '<' || first == '>' || first == '=') {
    size_t op_end = 1;
    if (inside.size() > 1 && (inside[1] == '=' || inside[1] == '>')) op_end = 2;
    section.has_condition = true;
    section.condition_op = std::string(inside.substr(0, op_end));
    section.condition_value = ParseNumber(inside.substr(op_end)).value_or(0);
    return;
  }
  char lower = Lower(first);
  if ((lower == 'h' || lower == 'm' || lower == 's') &&
      inside.find_first_not_of(std::string(1, first) + static_cast<char>(first ^ 0x20)) ==
          std::string_view::npos) {
    Token::Kind kind = lower == 'h' ? Token::ElapsedHour : lower == 'm' ? Token::ElapsedMinute
                                                                        : Token::ElapsedSecond;
    AddToken(section, kind, static_cast<int>(inside.size()));
    section.date = true;
  }
  // Anything else ([Red], [Color10], [DBNum1]) does not change the text.
}

Section ParseSection(std::string_view code) {
  Section section;
  bool seen_point = false;
  size_t i = 0;
  while (i < code.size()) {
    char c = code[i];
    char lower = Lower(c);
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) end = code.size();
      AddLiteral(section, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 < code.size()) {
        size_t len = 1;
        while (i + 1 + len < code.size() && (static_cast<unsigned char>(code[i + 1 + len]) & 0xC0) == 0x80) ++len;
        AddLiteral(section, code.substr(i + 1, len));
        i += 1 + len;
      } else {
        ++i;
      }
    } else if (c == '_') {
      AddLiteral(section, " ");  // room for the next character: a blank in text
      i += 2;
    } else if (c == '*') {
      i += 2;  // fill character: no width to fill in text
    } else if (c == '[') {
      size_t end = code.find(']', i);
      if (end == std::string_view::npos) end = code.size();
      ParseBracket(section, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (StartsWithNoCase(code, i, "general")) {
      AddToken(section, Token::General);
      i += 7;
    } else if (c == '0' || c == '#' || c == '?') {
      AddToken(section, Token::Digit, 0, c);
      ++i;
    } else if (c == '.') {
      if (section.date && !section.tokens.empty() && i + 1 < code.size() && code[i + 1] == '0') {
        size_t n = 0;
        while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
        AddToken(section, Token::SubSecond, static_cast<int>(n));
        i += 1 + n;
      } else if (!seen_point && !section.date) {
        AddToken(section, Token::Point);
        seen_point = true;
        ++i;
      } else {
        AddLiteral(section, ".");
        ++i;
      }
    } else if (c == ',') {
      AddToken(section, Token::Comma);
      ++i;
    } else if (c == '%') {
      AddToken(section, Token::Percent);
      ++section.percent;
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      AddToken(section, Token::Exponent, 0, code[i + 1]);
      i += 2;
    } else if (c == '/' && !section.tokens.empty() && section.tokens.back().kind == Token::Digit) {
      AddToken(section, Token::Slash);
      ++i;
    } else if (c == '@') {
      AddToken(section, Token::TextAt);
      section.text = true;
      ++i;
    } else if (StartsWithNoCase(code, i, "am/pm")) {
      AddToken(section, Token::AmPm, 2, c == 'A' ? 'A' : 'a');
      section.twelve_hour = true;
      i += 5;
    } else if (StartsWithNoCase(code, i, "a/p")) {
      AddToken(section, Token::AmPm, 1, c == 'A' ? 'A' : 'a');
      section.twelve_hour = true;
      i += 3;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      size_t n = 1;
      while (i + n < code.size() && Lower(code[i + n]) == lower) ++n;
      Token::Kind kind = lower == 'y' ? Token::Year : lower == 'm' ? Token::Month
                       : lower == 'd' ? Token::Day : lower == 'h' ? Token::Hour : Token::Second;
      AddToken(section, kind, static_cast<int>(n));
      section.date = true;
      i += n;
    } else {
      size_t len = 1;
      while (i + len < code.size() && (static_cast<unsigned char>(code[i + len]) & 0xC0) == 0x80) ++len;
      AddLiteral(section, code.substr(i, len));
      i += len;
    }
  }

  // "m" is the minute right after an hour or right before a second.
  auto& tokens = section.tokens;
  auto is_time_part = [](Token::Kind k) {
    return k == Token::Year || k == Token::Month || k == Token::Day || k == Token::Hour ||
           k == Token::Second || k == Token::ElapsedHour || k == Token::ElapsedSecond ||
           k == Token::Minute || k == Token::ElapsedMinute;
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind != Token::Month || tokens[k].count > 2) continue;
    Token::Kind before = Token::Literal, after = Token::Literal;
    for (size_t b = k; b-- > 0;)
      if (is_time_part(tokens[b].kind)) { before = tokens[b].kind; break; }
    for (size_t a = k + 1; a < tokens.size(); ++a)
      if (is_time_part(tokens[a].kind)) { after = tokens[a].kind; break; }
    if (before == Token::Hour || before == Token::ElapsedHour || after == Token::Second ||
        after == Token::ElapsedSecond)
      tokens[k].kind = Token::Minute;
  }

  // Commas: between digit placeholders they group thousands; right after
  // the last one they divide by 1000 each; elsewhere they are text.
  std::vector<Token> kept;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind != Token::Comma) {
      kept.push_back(std::move(tokens[k]));
      continue;
    }
    size_t run_end = k;
    while (run_end < tokens.size() && tokens[run_end].kind == Token::Comma) ++run_end;
    bool digit_before = !kept.empty() && kept.back().kind == Token::Digit;
    bool digit_after = run_end < tokens.size() && tokens[run_end].kind == Token::Digit;
    if (digit_before && digit_after && !section.date) {
      section.grouping = true;
    } else if (digit_before && !section.date) {
      section.scale_thousands += static_cast<int>(run_end - k);
    } else {
      Token literal;
      literal.kind = Token::Literal;
      literal.text = std::string(run_end - k, ',');
      if (!kept.empty() && kept.back().kind == Token::Literal) kept.back().text += literal.text;
      else kept.push_back(std::move(literal));
    }
    k = run_end - 1;
  }
  section.tokens = std::move(kept);
  for (const Token& token : section.tokens) {
    if (token.kind == Token::Literal) section.literal_bytes += token.text.size();
    else if (token.kind == Token::TextAt) ++section.text_places;
    else ++section.pieces;
  }
  return section;
}

std::vector<std::string> SplitSections(std::string_view code) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) end = code.size() - 1;
      parts.back().append(code.substr(i, end - i + 1));
      i = end;
    } else if (c == '\\' && i + 1 < code.size()) {
      parts.back().append(code.substr(i, 2));
      ++i;
    } else if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

bool ConditionHolds(const Section& s, double v) {
  const std::string& op = s.condition_op;
  double x = s.condition_value;
  if (op == "<") return v < x;
  if (op == "<=") return v <= x;
  if (op == ">") return v > x;
  if (op == ">=") return v >= x;
  if (op == "<>") return v != x;
  return v == x;
}

// Spreadsheet programs show at most 30 decimals; placeholders past them
// show zeros, and a code's decimals cannot outgrow the buffer below.
constexpr int kMaxDecimals = 30;

// Fixed text of a finite non-negative value with `decimals` decimals,
// rounded half away from zero on its decimal form.
void FixedDigits(double v, int decimals, std::string& integer, std::string& fraction) {
  const int shown = std::min(decimals, kMaxDecimals);
  double rounded = RoundHalfAway(v, shown);
  char buf[309 + 1 + kMaxDecimals + 8];  // the largest double has 309 integer digits
  auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, shown);
  if (res.ec != std::errc()) throw std::logic_error("a number does not fit its fixed text");
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t point = text.find('.');
  integer = std::string(text.substr(0, point));
  fraction = point == std::string_view::npos ? std::string() : std::string(text.substr(point + 1));
  fraction.resize(static_cast<size_t>(std::max(decimals, 0)), '0');
}

std::string Group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(digits[static_cast<size_t>(i)]);
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

// Renders the integer and decimal placeholders of tokens[begin, end) with
// `v`; literals among them keep their places.
std::string RenderPlain(const Section& s, size_t begin, size_t end, double v) {
  const auto& tokens = s.tokens;
  size_t point = end;
  int int_places = 0, dec_places = 0;
  for (size_t k = begin; k < end; ++k) {
    if (tokens[k].kind == Token::Point && point == end) point = k;
    else if (tokens[k].kind == Token::Digit) (point == end ? int_places : dec_places)++;
  }
  std::string integer, fraction;
  FixedDigits(v, dec_places, integer, fraction);
  if (integer == "0") integer.clear();

  // Integer part: digits go right to left into the placeholders; the
  // leftmost placeholder takes any digits left over.
  std::vector<std::string> int_out(static_cast<size_t>(int_places));
  if (s.grouping) {
    std::string digits = integer;
    size_t zeros_from = static_cast<size_t>(int_places);
    int place = 0;
    for (size_t k = begin; k < point; ++k)
      if (tokens[k].kind == Token::Digit) {
        if (tokens[k].symbol == '0' && zeros_from == static_cast<size_t>(int_places)) zeros_from = static_cast<size_t>(place);
        ++place;
      }
    size_t min_digits = static_cast<size_t>(int_places) - zeros_from;
    if (digits.size() < min_digits) digits.insert(0, min_digits - digits.size(), '0');
    if (int_places > 0) int_out[0] = Group(digits);
  } else {
    int n = static_cast<int>(integer.size());
    int place = 0;
    for (size_t k = begin; k < point; ++k) {
      if (tokens[k].kind != Token::Digit) continue;
      int from_right = int_places - 1 - place;
      std::string piece;
      if (place == 0 && n > int_places) piece = integer.substr(0, static_cast<size_t>(n - int_places));
      if (from_right < n) piece.push_back(integer[static_cast<size_t>(n - 1 - from_right)]);
      else if (tokens[k].symbol == '0') piece = "0";
      else if (tokens[k].symbol == '?') piece = " ";
      int_out[static_cast<size_t>(place)] = std::move(piece);
      ++place;
    }
  }
  size_t last_digit = fraction.find_last_not_of('0');
  std::string out;
  int int_place = 0, dec_place = 0;
  for (size_t k = begin; k < end; ++k) {
    const Token& t = tokens[k];
    switch (t.kind) {
      case Token::Digit:
        if (k < point) {
          out += int_out[static_cast<size_t>(int_place++)];
        } else {
          size_t at = static_cast<size_t>(dec_place++);
          bool trailing = last_digit == std::string::npos || at > last_digit;
          if (!trailing || t.symbol == '0') out.push_back(fraction[at]);
          else if (t.symbol == '?') out.push_back(' ');
        }
        break;
      case Token::Point:
        // Without integer placeholders the integer digits still show (".00"
        // of 12.5 is "12.50"), right before the point.
        if (int_places == 0) out += integer;
        out.push_back('.');
        break;
      case Token::Literal: out += t.text; break;
      case Token::Percent: out.push_back('%'); break;
      case Token::General: out += FormatGeneral(v); break;
      default: break;
    }
  }
  return out;
}

std::string RenderScientific(const Section& s, size_t exponent_at, double v) {
  const auto& tokens = s.tokens;
  int int_places = 0;
  bool int_hash = false;
  for (size_t k = 0; k < exponent_at; ++k) {
    if (tokens[k].kind == Token::Point) break;
    if (tokens[k].kind == Token::Digit) {
      ++int_places;
      int_hash |= tokens[k].symbol == '#';
    }
  }
  int dec_places = 0;
  bool after_point = false;
  for (size_t k = 0; k < exponent_at; ++k) {
    if (tokens[k].kind == Token::Point) after_point = true;
    else if (after_point && tokens[k].kind == Token::Digit) ++dec_places;
  }
  int step = (int_hash && int_places > 1) ? int_places : 1;
  int exponent = 0;
  double mantissa = 0;
  if (v != 0) {
    exponent = static_cast<int>(std::floor(std::log10(v)));
    if (step > 1) exponent = static_cast<int>(std::floor(static_cast<double>(exponent) / step)) * step;
    else exponent -= std::max(int_places, 1) - 1;
    mantissa = RoundHalfAway(v / std::pow(10.0, exponent), dec_places);
    double limit = std::pow(10.0, step > 1 ? step : std::max(int_places, 1));
    if (mantissa >= limit) {
      exponent += step;
      mantissa = RoundHalfAway(v / std::pow(10.0, exponent), dec_places);
    }
  }
  std::string out = RenderPlain(s, 0, exponent_at, mantissa);
  int exp_digits = 0;
  size_t k = exponent_at + 1;
  std::string tail;
  for (; k < tokens.size(); ++k) {
    if (tokens[k].kind == Token::Digit) ++exp_digits;
    else if (tokens[k].kind == Token::Literal) tail += tokens[k].text;
  }
  out.push_back('E');
  if (exponent < 0) out.push_back('-');
  else if (tokens[exponent_at].symbol == '+') out.push_back('+');
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < exp_digits)
    digits.insert(0, static_cast<size_t>(exp_digits) - digits.size(), '0');
  return out + digits + tail;
}

// Denominators of "?" placeholders have at most this many digits, as in
// spreadsheet programs: a double's part below one holds no finer fraction.
constexpr int kMaxDenominatorDigits = 7;
constexpr long kMaxFixedDenominator = 9999999;

struct TFraction {
  long long numerator = 0, denominator = 1;
};

// The fraction closest to `x` (0 <= x < 1) with a denominator up to
// `max_den`, the smaller denominator where two are as close: the last
// continued-fraction convergent within the bound or the best semiconvergent
// after it, which are the only candidates. Steps grow with the digits of
// `max_den`, not with its size.
TFraction ClosestFraction(double x, long long max_den) {
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the convergents before and at the current step
  double rest = x;
  while (true) {
    const double a_whole = std::floor(rest);
    if (a_whole > static_cast<double>(max_den)) break;
    const long long a = static_cast<long long>(a_whole);
    const long long q2 = a * q1 + q0;
    if (q2 > max_den) break;
    const long long p2 = a * p1 + p0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double fraction = rest - a_whole;
    if (fraction < 1e-15) break;  // exact to the double's precision
    rest = 1 / fraction;
  }
  // The convergent p1/q1, and the largest semiconvergent still within the bound.
  const long long k = (max_den - q0) / q1;
  const TFraction convergent{p1, q1};
  const TFraction semi{p0 + k * p1, q0 + k * q1};
  auto error = [x](const TFraction& f) {
    return std::fabs(x - static_cast<double>(f.numerator) / static_cast<double>(f.denominator));
  };
  if (k > 0 && error(semi) < error(convergent) - 1e-12) return semi;
  return convergent;
}

std::string RenderFraction(const Section& s, size_t slash, double v) {
  const auto& tokens = s.tokens;
  size_t num_begin = slash;
  while (num_begin > 0 && tokens[num_begin - 1].kind == Token::Digit) --num_begin;
  bool has_integer = false;
  for (size_t k = 0; k < num_begin; ++k) has_integer |= tokens[k].kind == Token::Digit;
  int den_places = 0;
  long fixed_den = 0;
  size_t k = slash + 1;
  std::string after_den;  // what follows a fixed denominator within its literal
  if (k < tokens.size() && tokens[k].kind == Token::Literal) {
    char* end = nullptr;
    fixed_den = std::strtol(tokens[k].text.c_str(), &end, 10);
    after_den = end;
    ++k;
  } else {
    while (k < tokens.size() && tokens[k].kind == Token::Digit) {
      ++den_places;
      ++k;
    }
  }
  // Without integer placeholders the numerator holds the whole part too;
  // the fraction is found for the part below one either way.
  double whole = std::floor(v);
  const double part = v - whole;
  TFraction best;
  if (fixed_den > 0) {
    best.denominator = std::min(fixed_den, kMaxFixedDenominator);
    best.numerator = std::llround(part * static_cast<double>(best.denominator));
  } else {
    long long max_den = 1;
    for (int i = 0; i < std::clamp(den_places, 1, kMaxDenominatorDigits); ++i) max_den *= 10;
    best = ClosestFraction(part, max_den - 1);
  }
  if (best.numerator == best.denominator) {
    whole += 1;
    best.numerator = 0;
  }
  std::string out;
  if (has_integer) {
    std::string integer = whole > 0 ? FormatGeneral(whole) : std::string();
    bool placed = false;
    for (size_t t = 0; t < num_begin; ++t) {
      if (tokens[t].kind == Token::Digit) {
        if (!placed) {
          out += integer.empty() && tokens[t].symbol == '0' ? "0" : integer;
          placed = true;
        }
      } else if (tokens[t].kind == Token::Literal) {
        if (best.numerator != 0 || t + 1 < num_begin) out += tokens[t].text;
      }
    }
    if (best.numerator == 0) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      return out.empty() ? "0" : out;
    }
  }
  if (!has_integer) {
    // whole * denominator + numerator, exact as far as the double holds it.
    std::string digits, unused;
    FixedDigits(whole * static_cast<double>(best.denominator) + static_cast<double>(best.numerator), 0, digits,
                unused);
    out += digits;
  } else {
    out += std::to_string(best.numerator);
  }
  out += "/" + std::to_string(best.denominator) + after_den;
  for (; k < tokens.size(); ++k)
    if (tokens[k].kind == Token::Literal) out += tokens[k].text;
  return out;
}

std::string TwoDigits(long long n) {
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

constexpr double kPastLastDate = 2958466;  // the serial of 10000-01-01

std::string RenderDate(const Section& s, double serial) {
  int sub_digits = 0;
  for (const Token& t : s.tokens)
    if (t.kind == Token::SubSecond) sub_digits = std::max(sub_digits, std::min(t.count, 3));
  long long unit = sub_digits == 0 ? 1000 : sub_digits == 1 ? 100 : sub_digits == 2 ? 10 : 1;
  long long total_ms = std::llround(serial * 86400000.0 / static_cast<double>(unit)) * unit;
  long long days = total_ms / 86400000;
  long long day_ms = total_ms % 86400000;
  // The 1900 system counts a 29 February 1900 that never was.
  long long calendar_days = days;
  if (days >= 1 && days < 61) calendar_days = days + 1;
  TDateParts date = DecodeDateTime(static_cast<double>(calendar_days));
  bool fictitious = days == 60;
  if (fictitious) date = {1900, 2, 29};
  long long hour = day_ms / 3600000, minute = day_ms / 60000 % 60, second = day_ms / 1000 % 60;
  long long millis = day_ms % 1000;
  // Serial 0 was a Saturday; below 61 the 1900 count keeps its own weekdays.
  int weekday = static_cast<int>((days + 6) % 7);

  std::string out;
  for (const Token& t : s.tokens) {
    switch (t.kind) {
      case Token::Literal: out += t.text; break;
      case Token::Year:
        out += t.count <= 2 ? TwoDigits(date.year % 100) : std::to_string(date.year);
        break;
      case Token::Month: {
        int m = date.month - 1;
        if (t.count == 1) out += std::to_string(date.month);
        else if (t.count == 2) out += TwoDigits(date.month);
        else if (t.count == 3) out += s.english ? std::string(kMonthsEn[m], 3) : kMonthsEsShort[m];
        else if (t.count == 4) out += s.english ? kMonthsEn[m] : kMonthsEs[m];
        else out += (s.english ? kMonthsEn[m] : kMonthsEs[m])[0];
        break;
      }
      case Token::Day:
        if (t.count == 1) out += std::to_string(date.day);
        else if (t.count == 2) out += TwoDigits(date.day);
        else if (t.count == 3) out += s.english ? std::string(kDaysEn[weekday], 3) : kDaysEsShort[weekday];
        else out += s.english ? kDaysEn[weekday] : kDaysEs[weekday];
        break;
      case Token::Hour: {
        long long h = hour;
        if (s.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
        out += t.count >= 2 ? TwoDigits(h) : std::to_string(h);
        break;
      }
      case Token::Minute: out += t.count >= 2 ? TwoDigits(minute) : std::to_string(minute); break;
      case Token::Second: out += t.count >= 2 ? TwoDigits(second) : std::to_string(second); break;
      case Token::SubSecond: {
        std::string ms = std::to_string(1000 + millis).substr(1);
        out += "." + ms.substr(0, static_cast<size_t>(std::min(t.count, 3)));
        break;
      }
      case Token::AmPm: {
        bool pm = hour >= 12;
        std::string mark = t.count == 2 ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
        if (t.symbol == 'a') for (char& c : mark) c = Lower(c);
        out += mark;
        break;
      }
      case Token::ElapsedHour: {
        std::string h = std::to_string(total_ms / 3600000);
        if (static_cast<int>(h.size()) < t.count) h.insert(0, static_cast<size_t>(t.count) - h.size(), '0');
        out += h;
        break;
      }
      case Token::ElapsedMinute: {
        std::string m = std::to_string(total_ms / 60000);
        if (static_cast<int>(m.size()) < t.count) m.insert(0, static_cast<size_t>(t.count) - m.size(), '0');
        out += m;
        break;
      }
      case Token::ElapsedSecond: {
        std::string sec = std::to_string(total_ms / 1000);
        if (static_cast<int>(sec.size()) < t.count) sec.insert(0, static_cast<size_t>(t.count) - sec.size(), '0');
        out += sec;
        break;
      }
      default: break;
    }
  }
  return out;
}

std::string RenderNumber(const Section& s, double v) {
  const auto& tokens = s.tokens;
  v *= std::pow(100.0, s.percent);
  v /= std::pow(1000.0, s.scale_thousands);
  if (!std::isfinite(v)) return FormatGeneral(v);  // scaled past a double by many "%"
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind == Token::Exponent) return RenderScientific(s, k, v);
    if (tokens[k].kind == Token::Slash) return RenderFraction(s, k, v);
  }
  return RenderPlain(s, 0, tokens.size(), v);
}

}  // namespace

TNumberFormat::TNumberFormat(std::string_view code) {
  std::vector<std::string> parts = SplitSections(code);
  for (const std::string& part : parts) sections_.push_back(ParseSection(part));
  is_date_time_ = !sections_.empty() && sections_[0].date;
}

const TNumberFormat::Section* TNumberFormat::Choose(double value, bool& drop_sign) const {
  drop_sign = false;
  std::vector<const Section*> numeric;
  for (const Section& s : sections_)
    if (!s.text) numeric.push_back(&s);
  if (numeric.empty()) return nullptr;
  bool conditional = false;
  for (const Section* s : numeric) conditional |= s->has_condition;
  if (conditional) {
    for (const Section* s : numeric) {
      if (!s->has_condition) return s;
      if (ConditionHolds(*s, value)) return s;
    }
    return numeric.back();
  }
  if (numeric.size() == 1 || value > 0 || (value == 0 && numeric.size() == 2)) return numeric[0];
  if (value < 0) {
    drop_sign = true;
    return numeric[1];
  }
  return numeric.size() >= 3 ? numeric[2] : numeric[0];
}

std::string TNumberFormat::Format(double value) const {
  if (!std::isfinite(value)) return FormatGeneral(value);
  bool drop_sign = false;
  const Section* s = Choose(value, drop_sign);
  if (!s) return FormatGeneral(value);
  bool has_placeholder = false;
  for (const Token& t : s->tokens)
    has_placeholder |= t.kind == Token::Digit || t.kind == Token::General;
  if (s->date) {
    // Past 9999-12-31 no sheet shows a date (and the milliseconds would overflow).
    if (value < 0 || value >= kPastLastDate) return FormatGeneral(value);
    return RenderDate(*s, value);
  }
  if (s->tokens.empty()) return {};
  double magnitude = std::fabs(value);
  std::string text = RenderNumber(*s, magnitude);
  if (value < 0 && !drop_sign && has_placeholder) {
    // No minus sign for a value that shows as zero.
    bool shows_digit = text.find_first_of("123456789") != std::string::npos;
    if (shows_digit) text.insert(0, "-");
  }
  return text;
}

const TNumberFormat::Section* TNumberFormat::TextSection() const {
  const Section* text_section = nullptr;
  for (const Section& s : sections_)
    if (s.text) text_section = &s;
  if (!text_section && sections_.size() >= 4) text_section = &sections_[3];
  return text_section;
}

size_t TNumberFormat::ShownNumberSize() const {
  size_t longest = 0;
  for (const Section& s : sections_)
    if (!s.text) longest = std::max(longest, s.literal_bytes + s.pieces);
  return longest;
}

size_t TNumberFormat::ShownTextSize(size_t text_size) const {
  const Section* text_section = TextSection();
  if (!text_section) return text_size;
  return text_section->literal_bytes + text_section->text_places * text_size;
}

std::string TNumberFormat::FormatText(std::string_view text) const {
  const Section* text_section = TextSection();
  if (!text_section) return std::string(text);
  std::string out;
  for (const Token& t : text_section->tokens) {
    if (t.kind == Token::Literal) out += t.text;
    else if (t.kind == Token::TextAt) out += text;
  }
  return out;
}

std::string BuiltinNumberFormat(int id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "$#,##0_);($#,##0)";
    case 6: return "$#,##0_);[Red]($#,##0)";
    case 7: return "$#,##0.00_);($#,##0.00)";
    case 8: return "$#,##0.00_);[Red]($#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";  // "# ??/??", written so as not to read as a trigraph
    case 14: return "dd/mm/yyyy";  // the locale's short date
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "dd/mm/yyyy h:mm";  // short date and time of the locale
    case 37: return "#,##0_);(#,##0)";
    case 38: return "#,##0_);[Red](#,##0)";
    case 39: return "#,##0.00_);(#,##0.00)";
    case 40: return "#,##0.00_);[Red](#,##0.00)";
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default:
      // The East Asian date ids show as the short date.
      if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return "dd/mm/yyyy";
      return "General";
  }
}

}  // namespace brulon
