#pragma once
// Cell references inside formula texts ("A1", "$B$7", "Sheet1!C3:D9",
// "'My sheet'!$A$1"): found by a small scanner that skips string literals and
// function names, and rewritten through a callback. The template engine uses
// it to move references when band rows are repeated, and to turn the shared
// formulas of a sheet into ordinary ones.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brulon {

struct TCellRef {
  int col = 0;  // from 1
  int row = 0;  // from 1
  bool col_absolute = false;
  bool row_absolute = false;
};

// "B" for 2, "XFD" for 16384.
std::string ColumnLetters(int col);
// "$B$7" and the like.
std::string CellRefText(const TCellRef& ref);
// Reads "B7", "$B$7"; nullopt for anything else.
std::optional<TCellRef> ParseCellRef(std::string_view text);

// One reference found in a formula: the sheet it names ("" for the
// formula's own sheet, unquoted) and one cell or a range of two.
struct TFormulaRef {
  std::string sheet;
  TCellRef first;
  std::optional<TCellRef> last;
};

// The replacement text of a reference (without the sheet prefix, which is
// kept), or nullopt to drop the prefix too and write "#REF!".
using TRefRewriter = std::function<std::optional<std::string>(const TFormulaRef&)>;

// The formula with every cell or range reference passed through `rewrite`.
std::string RewriteFormulaRefs(std::string_view formula, const TRefRewriter& rewrite);

// The formula as it reads when moved by `rows` and `cols`: relative parts
// of its references shift, absolute parts stay (a shared formula's cells).
std::string ShiftFormulaRefs(std::string_view formula, int rows, int cols);

}  // namespace brulon
