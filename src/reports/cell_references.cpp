/*
 * Moves cell references inside formula text, in one left-to-right pass that copies everything else
 * through unchanged. RewriteFormulaRefs drives the pass: at each position where a name could begin
 * it tries a sheet prefix, then a cell, then a second cell after a colon, and hands the result to
 * a callback. The scanners return the end position or npos, and the cursor moves on only from what
 * they accepted. ShiftFormulaRefs is the callback user here, adding offsets to the relative parts.
 */
#include "reports/cell_references.h"

#include <cctype>

namespace brulon {
namespace {

constexpr int kMaxColumns = 16384;
constexpr int kMaxRows = 1048576;

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}

// A cell reference at `pos`: its end, or npos.
size_t ScanCellRef(std::string_view text, size_t pos, TCellRef& ref) {
  // A fourth letter is read on purpose, so that "ABCD1" is rejected by the count instead of
  // stopping after "ABC".
  size_t i = pos;
  ref = {};
  if (i < text.size() && text[i] == '$') { ref.col_absolute = true; ++i; }
  size_t letters = 0;
  int col = 0;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) && letters < 4) {
    // Letters are base-26 digits running from 1 to 26 without a zero: "AB" gives 1 * 26 + 2 = 28.
    col = col * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
    ++i;
    ++letters;
  }
  if (letters == 0 || letters > 3 || col > kMaxColumns) return std::string_view::npos;
  if (i < text.size() && text[i] == '$') { ref.row_absolute = true; ++i; }
  size_t digits = 0;
  long row = 0;
  // Eight digits at most keep the row far from overflow; a ninth digit is a name character and
  // fails the check below.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 8) {
    row = row * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || row < 1 || row > kMaxRows) return std::string_view::npos;
  // "LOG10(" is a function and "A1B" a name, not references.
  if (i < text.size() && (IsNameChar(text[i]) || text[i] == '(' || text[i] == '!')) return std::string_view::npos;
  ref.col = col;
  ref.row = static_cast<int>(row);
  return i;
}

// A sheet prefix ("Name!" or "'Quoted name'!") at `pos`: its end, or npos.
size_t ScanSheetPrefix(std::string_view text, size_t pos, std::string& sheet) {
  sheet.clear();
  size_t i = pos;
  if (i < text.size() && text[i] == '\'') {
    ++i;
    while (i < text.size()) {
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') { sheet += '\''; i += 2; continue; }
        break;
      }
      sheet += text[i++];
    }
    if (i + 1 < text.size() && text[i] == '\'' && text[i + 1] == '!') return i + 2;
    return std::string_view::npos;
  }
  // Bytes from 0x80 up are accepted so that unquoted UTF-8 sheet names stay whole.
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.' ||
                             static_cast<unsigned char>(text[i]) >= 0x80))
    sheet += text[i++];
  if (!sheet.empty() && i < text.size() && text[i] == '!') return i + 1;
  return std::string_view::npos;
}

}  // namespace

std::string ColumnLetters(int col) {
  std::string letters;
  while (col > 0) {
    // Subtracting 1 first makes up for the missing zero digit: 28 gives 'B' and leaves 1, which
    // gives 'A', so "AB". A column of 0 or less gives "".
    int rem = (col - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return letters;
}

std::string CellRefText(const TCellRef& ref) {
  std::string text;
  if (ref.col_absolute) text += '$';
  text += ColumnLetters(ref.col);
  if (ref.row_absolute) text += '$';
  text += std::to_string(ref.row);
  return text;
}

std::optional<TCellRef> ParseCellRef(std::string_view text) {
  TCellRef ref;
  // A failed scan returns npos, which cannot equal the size, so one comparison covers both failure
  // and trailing text.
  if (ScanCellRef(text, 0, ref) != text.size()) return std::nullopt;
  return ref;
}

std::string RewriteFormulaRefs(std::string_view formula, const TRefRewriter& rewrite) {
  std::string out;
  out.reserve(formula.size() + 8);
  size_t i = 0;
  while (i < formula.size()) {
    char c = formula[i];
    if (c == '"') {  // a string literal, "" inside it
      size_t j = i + 1;
      while (j < formula.size()) {
        if (formula[j] == '"') {
          if (j + 1 < formula.size() && formula[j + 1] == '"') { j += 2; continue; }
          break;
        }
        ++j;
      }
      // An unclosed literal runs to the end of the formula and is copied as it stands.
      j = j < formula.size() ? j + 1 : j;
      out.append(formula.substr(i, j - i));
      i = j;
      continue;
    }
    // A reference may start only where no name, quoted sheet or bracket is still running;
    // otherwise the "B2" in "xB2" would be rewritten.
    bool boundary = i == 0 || !(IsNameChar(formula[i - 1]) || formula[i - 1] == '\'' || formula[i - 1] == ']');
    if (!boundary) {
      out += c;
      ++i;
      continue;
    }
    TFormulaRef ref;
    size_t start = i;
    size_t body = ScanSheetPrefix(formula, i, ref.sheet);
    if (body == std::string_view::npos) {
      body = i;
      ref.sheet.clear();
    }
    size_t end = ScanCellRef(formula, body, ref.first);
    if (end == std::string_view::npos) {
      // Not a reference: copy the whole name so that its tail is not taken for one.
      size_t j = i + 1;
      if (IsNameChar(c)) while (j < formula.size() && IsNameChar(formula[j])) ++j;
      out.append(formula.substr(i, j - i));
      i = j;
      continue;
    }
    if (end < formula.size() && formula[end] == ':') {
      TCellRef last;
      size_t range_end = ScanCellRef(formula, end + 1, last);
      if (range_end != std::string_view::npos) {
        // Without a valid second cell, `end` stays before the colon, and the first cell is passed
        // on alone.
        ref.last = last;
        end = range_end;
      }
    }
    std::optional<std::string> replaced = rewrite(ref);
    if (!replaced) {
      out += "#REF!";
    } else {
      // The prefix is copied from the formula, not from ref.sheet, which has lost its quotes.
      out.append(formula.substr(start, body - start));
      out += *replaced;
    }
    // Scanning resumes after the old reference, so replacement text is never scanned again.
    i = end;
  }
  return out;
}

std::string ShiftFormulaRefs(std::string_view formula, int rows, int cols) {
  // Moving A1 up one row gives row 0 and so nullopt; one end outside the sheet turns the whole
  // range into "#REF!".
  auto shift = [&](TCellRef ref) -> std::optional<TCellRef> {
    if (!ref.row_absolute) ref.row += rows;
    if (!ref.col_absolute) ref.col += cols;
    if (ref.row < 1 || ref.row > kMaxRows || ref.col < 1 || ref.col > kMaxColumns) return std::nullopt;
    return ref;
  };
  return RewriteFormulaRefs(formula, [&](const TFormulaRef& ref) -> std::optional<std::string> {
    auto first = shift(ref.first);
    if (!first) return std::nullopt;
    if (!ref.last) return CellRefText(*first);
    auto last = shift(*ref.last);
    if (!last) return std::nullopt;
    return CellRefText(*first) + ":" + CellRefText(*last);
  });
}

}  // namespace brulon
