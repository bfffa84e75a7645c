// Opening a workbook: its format told by the content, each format handed to
// its reader. The readers build a TXlsWorkbook, so the opening stands above
// both and the workbook itself knows none of them.
#include "office/spreadsheet_readers.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/strings.h"

namespace brulon {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// A private temporary file, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes) {
    std::string pattern = (fs::temp_directory_path() / "brulon-xls-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw EWorkbookError("Cannot create a temporary file for the workbook");
    path_ = pattern;
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) {
        ::close(fd);
        throw EWorkbookError("Cannot write a temporary file for the workbook");
      }
      written += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~TempFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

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
    case TWorkbookFormat::Xls: {
      TempFile file(bytes);
      return ReadXlsWorkbook(file.Path());
    }
    case TWorkbookFormat::Csv:
      break;
  }
  if (bytes.find('\0') != std::string_view::npos)
    throw EWorkbookError("'" + std::string(name) + "' is not a workbook (XLSX, XLS or CSV)");
  return ReadCsvWorkbook(bytes, name);
}

TXlsWorkbook TXlsWorkbook::Open(const fs::path& file) {
  std::string head;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw EWorkbookError("Cannot open the workbook '" + file.string() + "'");
    head.resize(8);
    in.read(head.data(), 8);
    head.resize(static_cast<size_t>(in.gcount()));
  }
  if (DetectFormat(head) == TWorkbookFormat::Xls) return ReadXlsWorkbook(file);
  return OpenBytes(ReadFileBytes(file), file.stem().string());
}

TXlsWorkbook TXlsWorkbook::OpenStream(TMemoryStream& stream) {
  stream.SetPosition(0);
  return OpenBytes(stream.Bytes(), "Sheet1");
}

}  // namespace brulon
