// The layout file intake: the process row, the work folder, the attached
// archive and, one by one, the spreadsheets it holds, each loaded as text
// into an in-memory table.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/user_session.h"
#include "import/layout_values.h"
#include "import/process_import_layout.h"
#include "import/work_file.h"
#include "office/spreadsheet_loader.h"
#include "office/spreadsheet_workbook.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSelectProcess = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectAttachments =
    "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*'";
constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kUnreadable = "Error al leer la información del archivo. Renglón: 0";

struct TSpreadsheet {
  std::string extension;  // ".xls" or ".xlsx", as the entry has it
  std::string data;
};

// The spreadsheets of the archive in archive order. Only the entry's name
// counts (the text after its last "/" or "\", cut to 100 characters); "."
// and ".." and links are no spreadsheets.
std::vector<TSpreadsheet> Spreadsheets(std::vector<TZipEntry>& entries) {
  std::vector<TSpreadsheet> sheets;
  for (TZipEntry& entry : entries) {
    if (entry.link) continue;
    const size_t cut = entry.name.find_last_of("/\\");
    std::string name(cut == std::string::npos ? entry.name : entry.name.substr(cut + 1));
    name = std::string(LeftCharacters(name, 100));
    if (name.empty() || name == "." || name == "..") continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string extension = UpperCase(name.substr(dot));
    if (extension != ".XLS" && extension != ".XLSX") continue;
    sheets.push_back({LowerCase(extension), std::move(entry.data)});
  }
  return sheets;
}

}  // namespace

std::string TprocessImportLayout::RunIntake(const std::string& vid, const TIntake& intake) {
  TZRKUserSession& db = session();
  TQuery row{"process"};
  std::string opened = db.OpenDataset(row, kSelectProcess, "", vid, intake.process_tag);
  if (opened.substr(0, 2) != "OK") return opened;
  if (row.IsEmpty()) return "Error: No recs";
  const std::string company = row.AsString("Company");

  if (intake.prepare) {
    std::string prepared = intake.prepare(company);
    if (prepared.substr(0, 2) != "OK") return prepared;
  }

  const fs::path folder = ImportWorkFolder(db);

  TQuery attachments{"attachments"};
  opened = db.OpenDataset(attachments, kSelectAttachments, "", vid, intake.attachments_tag);
  if (opened.substr(0, 2) != "OK") return opened;
  std::vector<TSpreadsheet> spreadsheets;
  {
    // The archive lives in the work folder only while its entries are read.
    TWorkFile archive(folder / (db.NewId10() + ".zip"),
                      attachments.IsEmpty() ? std::string() : attachments.AsString("File"));
    try {
      std::vector<TZipEntry> entries = ReadZipEntries(ReadFileBytes(archive.Path()), "of the layout");
      spreadsheets = Spreadsheets(entries);
    } catch (const EZipError&) {
      return std::string(kInvalidZip);
    }
  }

  // "OK" only when every spreadsheet was imported: the first failure is the
  // answer. A sheet that cannot be read lets the next one run; an import
  // failure stops the call.
  std::string answer = "OK";
  for (const TSpreadsheet& spreadsheet : spreadsheets) {
    TWorkFile file(folder / (db.NewId10() + spreadsheet.extension), spreadsheet.data);
    TVirtualTable table;
    std::string loaded;
    try {
      TXlsWorkbook workbook = TXlsWorkbook::Open(file.Path());
      workbook.SetActiveSheet(1);
      loaded = XlsSheetToVirtualTable(true, table, &workbook, "");
    } catch (const std::exception&) {
      loaded = std::string(kUnreadable);
    }
    if (loaded != "OK") {
      if (IsOkResult(answer)) answer = loaded;
      continue;
    }
    std::string imported = intake.import_sheet(table);
    if (!IsOkResult(imported)) return imported;
  }
  return answer;
}

}  // namespace brulon
