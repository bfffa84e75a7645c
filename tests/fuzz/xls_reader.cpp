// Fuzz target: arbitrary bytes through the XLS reader, then every cell's
// shown text and value, as the loaders read them. The first byte chooses
// the form: even, the rest is the whole file; odd, the rest is a workbook
// stream that the target puts in a sound compound file ("Book" for BIFF5
// when bit 1 is set too), so that the records are reached without the
// fuzzer having to build the container's tables. Only the reader's own
// error may escape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "office/spreadsheet_readers.h"
#include "office/spreadsheet_workbook.h"
#include "workbook_walk.h"
#include "biff8_writer.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file =
      (data[0] & 1) ? test::CompoundFile(std::string(rest), (data[0] & 2) ? "Book" : "Workbook") : std::string(rest);
  try {
    TXlsWorkbook book = ReadXlsWorkbook(file, "fuzz");
    fuzz::WalkWorkbook(book);
  } catch (const EWorkbookError&) {
  }
  return 0;
}
