// The ZIP intake of CFDI files: archives attached to "CFDI_Ins" queue rows
// unpacked into the company's VerifyCFDI folder of the in-box, where the
// in-box upload registers them for validation.
#include "cfdi/extract/process_cfdis.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "TProcessCFDIs";
constexpr std::string_view kTagBulk = "TProcessCFDIs CFDI_Ins";
constexpr std::string_view kSelectCompany = "SELECT * FROM *database*.[legal_entities] WHERE [Id]='*currentid*'";

constexpr std::string_view kNoRecs = "Error: No recs";
constexpr std::string_view kNotMoved = "Archivos no entregados en VerifyCFDI:";
constexpr std::string_view kNoCompany = "Error: la empresa del registro no es válida:";
// The noted name of an entry in a folder keeps at most this many characters.
constexpr size_t kNotedNameCharacters = 100;

// An entry name from outside: refused when it is absolute or climbs out
// with "..", so that nothing lands outside the work folder.
bool IsHostileEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() > 1 && name[1] == ':') return true;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string_view FileNameOf(std::string_view entry_name) {
  const size_t cut = entry_name.find_last_of("/\\");
  return cut == std::string_view::npos ? entry_name : entry_name.substr(cut + 1);
}

// A company id goes into a path: one plain folder name only.
bool IsSafeFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool IsCfdiFile(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = UpperCase(file_name.substr(dot));
  return extension == ".XML" || extension == ".PDF";
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Moves `from` into `to` unless `to` exists; a move between volumes copies
// (never over an existing file) and removes the source.
bool MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::is_regular_file(from, error) || fs::exists(to, error)) return false;
  fs::rename(from, to, error);
  if (!error) return true;
  if (!fs::copy_file(from, to, fs::copy_options::none, error) || error) return false;
  fs::remove(from, error);
  return true;
}

void SetRow(TZRKUserSession& session, const std::string& id, int status, std::string_view message,
            bool clear_long_parameter) {
  TFieldValues values = {{"Status", Value(status)}, {"Last_Status_Info", Value(message)}};
  if (clear_long_parameter) values.emplace_back("Long_Parameters_0", Value(""));
  statements::Update(session, "process", id, values);
}

// The entries of the uploaded archive wrapped in the stored one; throws
// EZipError when either is no ZIP archive.
std::vector<TZipEntry> UploadedEntries(const std::string& stored) {
  std::vector<TZipEntry> outer = ReadZipEntries(stored, "of the queue row");
  if (outer.empty()) throw EZipError("the archive of the queue row is empty");
  return ReadZipEntries(outer.front().data, outer.front().name);
}

}  // namespace

std::string TProcessCFDIs::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery rows{std::string(kTagBulk)};
  TQueueSelection selection;
  selection.process_type = std::string(kProcessType);
  const std::string opened = OpenQueueRows(db, rows, selection, kTagBulk);
  if (!IsOkResult(opened)) {
    WriteLog("TProcessCFDIs (entity " + db.EntityId() + "): " + opened, "Err");
    return "";
  }
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    try {
      CFDI_Insert(id);
    } catch (const std::exception& error) {
      // A row that cannot be worked ends with its reason instead of being
      // tried again every cycle.
      try {
        SetRow(db, id, QueueStatus::Error, "Error: " + std::string(error.what()) + " ", false);
      } catch (const std::exception& second) {
        WriteLog("TProcessCFDIs (entity " + db.EntityId() + "): row " + id + ": " + second.what(), "Err");
      }
    }
  }
  return "";
}

std::string TProcessCFDIs::CFDI_Insert(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  if (!statements::ReadProcessRow(db, row, vid, kTag)) return std::string(kNoRecs);
  const std::string id = row.AsString("Id");
  const std::string company = row.AsString("Company");

  TQuery legal_entity{"legal_entities"};
  const std::string company_query = db.OpenDataset(legal_entity, kSelectCompany, "", company, "");
  if (!IsOkResult(company_query)) {
    SetRow(db, id, QueueStatus::Error, company_query + " ", true);
    return "";
  }
  if (!IsSafeFolderName(company)) {
    SetRow(db, id, QueueStatus::Error, std::string(kNoCompany) + " " + company + " ", true);
    return "";
  }

  TQuery files{std::string(kTag)};
  statements::Open(db, files, "SELECT * FROM *database*.[attachments] WHERE [Link_Id]='*currentid*'", kTag, id);
  const std::string stored = files.IsEmpty() ? std::string() : files.AsString("File");
  std::vector<TZipEntry> entries;
  try {
    entries = UploadedEntries(stored);
  } catch (const EZipError&) {
    SetRow(db, id, QueueStatus::Error, std::string(kInvalidZip) + " ", true);
    return std::string(kInvalidZip);
  }
  std::string refused;
  for (const TZipEntry& entry : entries)
    if (IsHostileEntryName(entry.name)) refused += " " + entry.name;
  if (!refused.empty()) {
    SetRow(db, id, QueueStatus::Error, std::string(kInvalidZip) + refused + " ", true);
    return std::string(kInvalidZip);
  }

  TZRKServerController* controller = db.ZRKServerController();
  if (!controller) throw std::logic_error("TProcessCFDIs needs the server controller's folders");
  const fs::path work = controller->TempDirectory() + db.EntityId();
  fs::create_directory(work);

  // Each XML and PDF entry into the work folder under its own name; the
  // first of two entries of one name is the one delivered.
  std::vector<fs::path> written, noted;
  std::string not_delivered;
  for (const TZipEntry& entry : entries) {
    const std::string_view file_name = FileNameOf(entry.name);
    if (entry.link || file_name.empty() || !IsCfdiFile(file_name)) continue;
    const fs::path target = work / std::string(file_name);
    if (std::find(written.begin(), written.end(), target) != written.end()) {
      not_delivered += " " + std::string(file_name);
      continue;
    }
    WriteBytes(target, entry.data);
    written.push_back(target);
    const bool in_folder = file_name.size() != entry.name.size();
    noted.push_back(work / std::string(in_folder ? LeftCharacters(file_name, kNotedNameCharacters) : file_name));
  }

  const fs::path destination =
      fs::path(controller->InBoxDirectory() + db.EntityId()) / company / "VerifyCFDI";
  fs::create_directories(destination);
  for (size_t i = 0; i < noted.size(); ++i)
    if (!MoveFile(noted[i], destination / noted[i].filename())) not_delivered += " " + written[i].filename().string();
  // What was not delivered stays in the row's attachment, not in the work folder.
  std::error_code ignored;
  for (const fs::path& file : written) fs::remove(file, ignored);

  if (not_delivered.empty())
    SetRow(db, id, QueueStatus::Done, "OK ", false);
  else
    SetRow(db, id, QueueStatus::Error, std::string(kNotMoved) + not_delivered + " ", true);
  return "";
}

}  // namespace brulon
