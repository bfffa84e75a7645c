// Opening a workbook: its format told by the content, each format handed to
// its reader. The readers build a TXlsWorkbook, so the opening stands above
// both and the workbook itself knows none of them.
#include "office/spreadsheet_readers.h"

#include "base/strings.h"

namespace brulon {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

}  // namespace

TWorkbookFormat TXlsWorkbook::DetectFormat(std::string_view bytes) {
  if (bytes.substr(0, kZipMagic.size()) == kZipMagic) return TWorkbookFormat::Xlsx;
  if (bytes.substr(0, kCompoundFileMagic.size()) == kCompoundFileMagic) return TWorkbookFormat::Xls;
  return TWorkbookFormat::Csv;
}

TXlsWorkbook TXlsWorkbook::OpenBytes(std::string_view bytes, std::string_view name) {
  switch (DetectFormat(bytes)) {
    case TWorkbookFormat::Xlsx:
      return ReadXlsxWorkbook(bytes, name);
    case TWorkbookFormat::Xls:
      return ReadXlsWorkbook(bytes, name);
    case TWorkbookFormat::Csv:
      break;
  }
  if (bytes.find('\0') != std::string_view::npos)
    throw EWorkbookError("'" + std::string(name) + "' is not a workbook (XLSX, XLS or CSV)");
  return ReadCsvWorkbook(bytes, name);
}

TXlsWorkbook TXlsWorkbook::Open(const fs::path& file) {
  std::string bytes;
  try {
    bytes = ReadFileBytes(file);
  } catch (const std::runtime_error&) {
    throw EWorkbookError("Cannot open the workbook '" + file.string() + "'");
  }
  return OpenBytes(bytes, file.stem().string());
}

TXlsWorkbook TXlsWorkbook::OpenStream(TMemoryStream& stream) {
  stream.SetPosition(0);
  return OpenBytes(stream.Bytes(), "Sheet1");
}

}  // namespace brulon
