#pragma once
// A minimal BIFF8 (XLS) workbook writer for test fixtures: sheets of
// texts, numbers and dates in a compound file, enough for FreeXL and other
// readers. It exists so that the XLS fixture is made by our own code.

#include <cstdint>
#include <string>
#include <vector>

namespace brulon::test {

struct TBiffCell {
  enum Kind { Text, Number, Date };
  int row = 0;  // from 0
  int col = 0;  // from 0
  Kind kind = Text;
  std::string text;  // UTF-8
  double number = 0;  // numbers, and date serials shown with the short date
  // The number format the cell shows (FORMAT and XF records of its own);
  // empty: General for numbers, the built-in short date for dates.
  std::string format;
};

struct TBiffSheet {
  std::string name;
  std::vector<TBiffCell> cells;
};

// A sheet of text cells, row by row from the first; empty texts leave their cell out.
TBiffSheet TextSheet(const std::vector<std::vector<std::string>>& rows, const std::string& name = "Hoja1");

// The bytes of an .xls file holding the sheets.
std::string WriteBiff8Workbook(const std::vector<TBiffSheet>& sheets);

// For workbooks crafted record by record: a compound file holding one
// stream (padded to 4096 bytes, past the mini stream's cutoff), one BIFF
// record, and little-endian values.
std::string CompoundFile(std::string stream, const std::string& stream_name = "Workbook");
std::string BiffRecord(uint16_t type, const std::string& body);
void Put16(std::string& out, uint32_t v);
void Put32(std::string& out, uint32_t v);
void PutDouble(std::string& out, double v);

}  // namespace brulon::test
