// Fuzz target: arbitrary bytes opened as a workbook, whatever its format
// says it is (XLSX and its OOXML package, XLS, CSV), then every cell's
// shown text and value and the column widths, as the loaders read them;
// and the bytes as an OOXML package of its own. Only the readers' own
// errors may escape.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "office/ooxml_package.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"
#include "workbook_walk.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    TXlsWorkbook book = TXlsWorkbook::OpenBytes(bytes, "fuzz");
    fuzz::WalkWorkbook(book);
  } catch (const EWorkbookError&) {
  } catch (const EZipError&) {
  } catch (const EOoxmlError&) {
  }
  try {
    TOoxmlPackage package = TOoxmlPackage::FromBytes(bytes, "fuzz");
    for (const std::string& part : package.PartNames()) {
      package.Part(part);
      package.Relationships(part);
    }
    package.RelatedPart("", "officeDocument");
  } catch (const EZipError&) {
  } catch (const EOoxmlError&) {
  }
  return 0;
}
