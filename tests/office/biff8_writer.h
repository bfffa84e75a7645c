#pragma once
// The BIFF8 (XLS) writer of the office library under the names the test
// fixtures use: sheets of texts, numbers and dates in a compound file.

#include <cstdint>
#include <string>
#include <vector>

#include "office/xls_writer.h"

namespace brulon::test {

using TBiffCell = TXlsWriterCell;
using TBiffSheet = TXlsWriterSheet;

// A sheet of text cells, row by row from the first; empty texts leave their cell out.
TBiffSheet TextSheet(const std::vector<std::vector<std::string>>& rows, const std::string& name = "Hoja1");

// The bytes of an .xls file holding the sheets.
inline std::string WriteBiff8Workbook(const std::vector<TBiffSheet>& sheets) { return WriteXlsWorkbook(sheets); }

using biff::BiffRecord;
using biff::CompoundFile;
using biff::Put16;
using biff::Put32;
using biff::PutDouble;

}  // namespace brulon::test
