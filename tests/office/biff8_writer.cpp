/*
 * Builds a sheet's cell list from nested vectors, whose indexes become zero-based rows and
 * columns, so a skipped empty text shifts nothing after it.
 */
#include "biff8_writer.h"

namespace brulon::test {

TBiffSheet TextSheet(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
  TBiffSheet sheet{name, {}};
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        sheet.cells.push_back({static_cast<int>(r), static_cast<int>(c), TBiffCell::Text, rows[r][c], 0, {}});
  return sheet;
}

}  // namespace brulon::test
