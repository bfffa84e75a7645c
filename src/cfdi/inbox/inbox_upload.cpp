// The in-box upload: company in-box folders into files_inbox rows.
#include "cfdi/inbox/inbox_upload.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/outside_files.h"
#include "base/date_time.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/sql_dialect.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "TprocessInBox_UploadFiles";
constexpr std::string_view kTagSateConta = "TprocessInBox_UploadFiles Upload SateConta";
constexpr std::string_view kParameters = "processInBox_UploadFiles";
constexpr std::string_view kDefaultMaxFileSizeKB = "10240";

constexpr std::string_view kSelectCompanies = "SELECT [Id] FROM *database*.[legal_entities] ORDER BY [Id]";
constexpr std::string_view kSelectSameName =
    "SELECT [Id] FROM *database*.[files_inbox] WHERE [Company] = '*filecompany*' AND [File_Name] = '*filename*'";
constexpr std::string_view kSelectOversizeRow =
    "SELECT [Id] FROM *database*.[files_inbox] WHERE [Company] = '*filecompany*' AND [File_Name] = '*filename*' "
    "AND [Status] = 9 AND [Last_Status] = '*laststatus*'";

constexpr std::string_view kDeleteRow = "DELETE FROM *database*.[files_inbox] WHERE [Id] = '*rowid*'";

// Files stored together: few round trips to the server for many small files,
// while a batch's bytes stay bounded in memory.
constexpr size_t kBatchFiles = 100;
constexpr size_t kBatchBytes = 16 * 1024 * 1024;

constexpr size_t kFileNameCharacters = 160;
constexpr size_t kFileExtensionCharacters = 15;

// Steps 1 to 14 of the folder table; an empty folder is the company folder
// itself. Step 5 (routed by parameters) comes between 4 and 6.
struct TFolderStep {
  std::string_view folder, mask, layout, action;
  bool with_subfolders;
};
constexpr std::array<TFolderStep, 4> kCompanyFolderSteps = {{
    {"", "*.in1", "Ini1", "CFDCreate", false},
    {"", "*.ex1", "Ext1", "CFDCreate", false},
    {"", "*.ex2", "Ext2", "CFDCreate", false},
    {"", "*.xml", "SatXML", "CFDValidate", false},
}};
constexpr std::string_view kCreateCfdi = "CreateCFDI";
constexpr std::array<TFolderStep, 9> kInBoxFolderSteps = {{
    {kCreateCfdi, "*.in1", "Ini1", "CFDCreate", true},
    {kCreateCfdi, "*.ex1", "Ext1", "CFDCreate", true},
    {kCreateCfdi, "*.ex2", "Ext2", "CFDCreate", true},
    {kCreateCfdi, "*.dat", "Dat", "CFDCreate", true},
    {kCreateCfdi, "*.txt", "Ext1", "CFDCreate", true},
    {kCreateCfdi, "*.can", "Ext1", "CFDCancel", true},
    {"VerifyCFDI", "*.xml", "SatXML", "CFDValidate", true},
    {"VerifyCFDI", "*.pdf", "SatPDF", "PDFValidate", true},
    {"CreatePurchasesSales", "*.in1", "Ini1", "PSCreate", true},
}};
constexpr std::string_view kSateConta = "SateConta";

// Linux names are bytes; the row takes them as UTF-8, reading other bytes
// as Windows-1252 (names that came from Windows archives).
std::string NameAsText(const fs::path& name) {
  std::string bytes = name.string();
  return IsValidUtf8(bytes) ? bytes : AnsiToUtf8(bytes);
}

// The subfolder `name` of `parent`, or none when it is gone, a link or no
// folder now: each level is opened from the one above it, never by path.
std::unique_ptr<TRealFolder> OpenFolder(const TRealFolder& parent, const std::string& name) {
  try {
    return std::make_unique<TRealFolder>(parent, name);
  } catch (const EOutsideFile&) {
    return nullptr;
  }
}

// The subfolders of `parent` named `name` without regard to letter case.
std::vector<std::unique_ptr<TRealFolder>> FoldersNamed(const TRealFolder& parent, std::string_view name) {
  std::vector<std::unique_ptr<TRealFolder>> found;
  const std::string wanted = LowerCase(name);
  for (const std::string& folder : parent.Names(TRealFolder::TEntry::TKind::kFolder))
    if (LowerCase(NameAsText(folder)) == wanted)
      if (auto opened = OpenFolder(parent, folder)) found.push_back(std::move(opened));
  return found;
}

// Puts back a file whose rows were undone. Whatever took its name meanwhile
// (a link among them) is left as it is and never written through.
void WriteWholeFile(const TRealFolder& folder, const std::string& name, std::string_view bytes) {
  folder.WriteFile(name, bytes, false);
}

// Stores the rows of one file and deletes it as one unit: the file goes
// only with its rows, and rows whose file cannot be deleted (or whose name
// holds another file now) are undone, so a file is never both kept (to be
// offered again) and recorded.
template <typename StoreRows>
void StoreAndDelete(TZRKUserSession& session, const TRealFolder& folder, const std::string& name,
                    const TOutsideFile& file, const std::string& bytes, StoreRows store) {
  TTransactionGuard unit(session);
  store();
  if (!folder.RemoveIfStill(name, file))  // throws too: the rows are rolled back
    throw EOutsideFile(name + " is no longer the file read");
  try {
    unit.Commit();
  } catch (...) {
    WriteWholeFile(folder, name, bytes);  // the rows are gone, so the file comes back
    throw;
  }
}

bool HasRow(TZRKUserSession& session, std::string_view sql, std::string_view reference, const TSqlParams& params) {
  TQuery found("files_inbox");
  statements::Open(session, found, sql, reference, {}, params);
  return !found.IsEmpty();
}

}  // namespace

std::string MimeBase64(std::string_view bytes) {
  constexpr size_t kLine = 76;
  const std::string plain = BytesToBase64(bytes);
  std::string out;
  out.reserve(plain.size() + plain.size() / kLine * 2);
  for (size_t at = 0; at < plain.size(); at += kLine) {
    if (at > 0) out += "\r\n";
    out.append(plain, at, kLine);
  }
  return out;
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
  const std::string text = LowerCase(name), pattern = LowerCase(mask);
  // Greedy matching with one backtrack point: the last "*" seen.
  size_t t = 0, p = 0, star = std::string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string TprocessInBox_UploadFiles::Execute_Bulk() {
  TZRKUserSession& db = session();
  TZRKServerController* controller = db.ZRKServerController();
  if (!controller || controller->InBoxDirectory().empty() || !IsPlainIdentifier(db.EntityId())) return {};
  // The entity's folder is the configured base; every level below it comes
  // from outside and is opened from the one above, never through a link.
  const fs::path entity_folder = controller->InBoxDirectory() + db.EntityId();
  std::error_code ec;
  if (!fs::is_directory(entity_folder, ec)) return {};
  std::unique_ptr<TRealFolder> entity;
  try {
    entity = std::make_unique<TRealFolder>(entity_folder, std::vector<std::string>{}, TRealFolder::TMissing::kRefuse);
  } catch (const EOutsideFile&) {
    return {};
  }

  max_file_kb_ = statements::WholeNumberOrZero(
      db.ParametersDatabaseRead(kParameters, "MaxFileSizeKB", kDefaultMaxFileSizeKB));
  if (max_file_kb_ <= 0) max_file_kb_ = statements::WholeNumberOrZero(kDefaultMaxFileSizeKB);
  const std::string routed_mask = db.ParametersDatabaseRead(kParameters, "CFDCreateSourceFileExt", "");
  const std::string routed_layout = db.ParametersDatabaseRead(kParameters, "CFDCreateSourceLayout", "");
  const std::string routed_action = db.ParametersDatabaseRead(kParameters, "CFDCreateSourceAction", "");

  TQuery companies("legal_entities");
  statements::Open(db, companies, kSelectCompanies, kTag);
  for (companies.First(); !companies.Eof(); companies.Next()) {
    const std::string company = companies.AsString("Id");
    // The id becomes a folder name: only a plain one can name a folder.
    if (!IsPlainIdentifier(company)) continue;
    const std::unique_ptr<TRealFolder> company_folder = OpenFolder(*entity, company);
    if (!company_folder) continue;

    auto run = [&](const TFolderStep& step) {
      try {
        if (step.folder.empty()) {
          UploadFolderFiles(*company_folder, step.mask, step.layout, step.action, company, step.with_subfolders, 0);
          return;
        }
        for (const auto& folder : FoldersNamed(*company_folder, step.folder))
          UploadFolderFiles(*folder, step.mask, step.layout, step.action, company, step.with_subfolders, 0);
      } catch (const EOutsideFile&) {
        // A folder that cannot be listed now is taken up again in the next cycle.
      }
    };
    for (const TFolderStep& step : kCompanyFolderSteps) run(step);
    if (!routed_mask.empty() && !routed_layout.empty())
      run({kCreateCfdi, routed_mask, routed_layout, routed_action, true});
    for (const TFolderStep& step : kInBoxFolderSteps) run(step);
    try {
      for (const auto& folder : FoldersNamed(*company_folder, kSateConta)) UploadSateConta(*folder, company);
    } catch (const EOutsideFile&) {
    }
  }
  return {};
}

void TprocessInBox_UploadFiles::UploadFolderFiles(const TRealFolder& folder, std::string_view mask,
                                                  std::string_view layout, std::string_view action,
                                                  const std::string& company, bool with_subfolders, int depth) {
  const std::vector<TRealFolder::TEntry> entries = folder.List();
  // Deeper folders first: their files are stored before those of this one.
  // Each level holds a handle while those below it are read: their depth is
  // bounded, so that no nest of folders runs the process out of handles.
  if (with_subfolders && depth < kMostSubfolderLevels)
    for (const TRealFolder::TEntry& entry : entries)
      if (entry.kind == TRealFolder::TEntry::TKind::kFolder)
        if (const auto subfolder = OpenFolder(folder, entry.name))
          UploadFolderFiles(*subfolder, mask, layout, action, company, true, depth + 1);

  const bool as_base64 = action == "CFDValidate" || action == "PDFValidate";
  TUploadBatch batch;
  for (const TRealFolder::TEntry& entry : entries) {
    if (entry.kind != TRealFolder::TEntry::TKind::kFile) continue;
    const std::string name = NameAsText(entry.name);
    if (!MatchesFileMask(name, mask)) continue;
    TFileRow row{company, std::string(action), std::string(layout),
                 std::string(LeftCharacters(name, kFileNameCharacters)),
                 std::string(LeftCharacters(NameAsText(fs::path(entry.name).extension()), kFileExtensionCharacters))};
    try {
      std::unique_ptr<TOutsideFile> opened;
      std::optional<std::string> bytes = ReadSettledFile(folder, entry.name, row, opened);
      if (!bytes) continue;
      std::string text = as_base64 ? MimeBase64(*bytes) : TextAnyEncoding(*bytes);
      batch.bytes += bytes->size() + text.size();
      batch.files.push_back({&folder, entry.name, std::move(opened), std::move(*bytes), std::move(row), std::move(text),
                             as_base64});
      if (batch.files.size() >= kBatchFiles || batch.bytes >= kBatchBytes) StoreBatch(batch);
    } catch (const std::exception&) {
      // The file stays and is offered again in the next cycle.
    }
  }
  StoreBatch(batch);
}

TFieldValues TprocessInBox_UploadFiles::RowValues(const TPendingFile& file, const std::string& id) const {
  return {{"Id", Value(id)},
          {"Company", Value(file.row.company)},
          {"Source", Value(kSource)},
          {"Action", Value(file.row.action)},
          {"File_Name", Value(file.row.file_name)},
          {"File_Extension", Value(file.row.file_extension)},
          {"File_Layout", Value(file.row.layout)},
          {"File_Compression", Value(file.base64 ? "b64" : "")},
          {"File_Text", Value(file.text)},
          {"Upload_DateTime", Value::DateTime(Now())},
          {"Status", Value(kStatusNew)}};
}

// The files of a batch are stored in one multi-row INSERT and deleted in
// the same transaction: a file that cannot be deleted has its row taken
// out again, and a failed commit brings the deleted files back. When the
// batch cannot be stored at once each file is tried on its own, so one bad
// file does not hold the others back.
void TprocessInBox_UploadFiles::StoreBatch(TUploadBatch& batch) {
  if (batch.files.empty()) return;
  TZRKUserSession& db = session();
  std::vector<std::string> ids;
  TTableRows rows("files_inbox", {"Id", "Company", "Source", "Action", "File_Name", "File_Extension", "File_Layout",
                                  "File_Compression", "File_Text", "Upload_DateTime", "Status"});
  for (const TPendingFile& file : batch.files) {
    ids.push_back(db.NewId10());
    std::vector<Value>& values = rows.Append();
    const TFieldValues fields = RowValues(file, ids.back());
    for (size_t i = 0; i < fields.size(); ++i) values[i] = fields[i].second;
  }
  std::vector<size_t> deleted;
  try {
    TTransactionGuard unit(db);
    const std::string inserted = rows.Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    for (size_t i = 0; i < batch.files.size(); ++i) {
      const TPendingFile& file = batch.files[i];
      bool removed = false;
      try {
        removed = file.folder->RemoveIfStill(file.name, *file.opened);
      } catch (const EOutsideFile&) {
      }
      if (removed)
        deleted.push_back(i);
      else
        statements::Exec(db, kDeleteRow, {statements::Param("rowid", ids[i])});
    }
    unit.Commit();
  } catch (const std::exception&) {
    for (size_t i : deleted) {
      try {
        WriteWholeFile(*batch.files[i].folder, batch.files[i].name, batch.files[i].bytes);
      } catch (const EOutsideFile&) {
      }
    }
    if (batch.files.size() > 1) {
      for (TPendingFile& file : batch.files) {
        try {
          StoreAndDelete(db, *file.folder, file.name, *file.opened, file.bytes,
                         [&] { statements::Insert(db, "files_inbox", RowValues(file, db.NewId10())); });
        } catch (const std::exception&) {
          // The file stays and is offered again in the next cycle.
        }
      }
    }
  }
  batch.files.clear();
  batch.bytes = 0;
}

void TprocessInBox_UploadFiles::UploadSateConta(const TRealFolder& folder, const std::string& company) {
  for (const std::string& file : folder.Names(TRealFolder::TEntry::TKind::kFile)) {
    const std::string lower_name = LowerCase(NameAsText(file));
    const std::string extension = LowerCase(NameAsText(fs::path(file).extension()));
    if (extension != ".xls" && extension != ".xlsx" && extension != ".csv") continue;
    // A name holding both marks is one spreadsheet: uploaded once, as a chart of accounts.
    if (lower_name.find("glcc") != std::string::npos)
      UploadSateContaFiles(folder, file, lower_name, "SatUpdCC", company);
    else if (lower_name.find("glbc") != std::string::npos)
      UploadSateContaFiles(folder, file, lower_name, "SatUpdBC", company);
  }
}

void TprocessInBox_UploadFiles::UploadSateContaFiles(const TRealFolder& folder, const std::string& file,
                                                     const std::string& lower_name, std::string_view action,
                                                     const std::string& company) {
  TZRKUserSession& db = session();
  try {
    TFileRow row{company, std::string(action), "Excel", std::string(LeftCharacters(lower_name, kFileNameCharacters)),
                 {}};
    std::unique_ptr<TOutsideFile> opened;
    std::optional<std::string> bytes = ReadSettledFile(folder, file, row, opened);
    if (!bytes) return;

    // A name this company already uploaded gets the next free suffix and 9.
    std::string stored_name = row.file_name;
    int status = kStatusNew;
    for (int suffix = 1; HasRow(db, kSelectSameName, kTagSateConta,
                                {statements::Param("filecompany", company), statements::Param("filename", stored_name)});
         ++suffix) {
      const std::string tail = "_" + std::to_string(suffix);
      stored_name = std::string(LeftCharacters(lower_name, kFileNameCharacters - tail.size())) + tail;
      status = kStatusError;
    }

    TMemoryStream sheet(*bytes), archive;
    if (!AddStreamToZipStream(sheet, row.file_name, archive)) throw EZipError("Cannot zip " + row.file_name);
    const std::string id = db.NewId10();
    TFieldValues inbox_row = {{"Id", Value(id)},
                              {"Company", Value(company)},
                              {"Source", Value(kSource)},
                              {"Action", Value(action)},
                              {"File_Name", Value(stored_name)},
                              {"File_Layout", Value(row.layout)},
                              {"Upload_DateTime", Value::DateTime(Now())},
                              {"Status", Value(status)}};
    TFieldValues attachment = {{"Id", Value(db.NewId10())},
                               {"Company", Value(company)},
                               {"File", Value::Blob(archive.Bytes())},
                               {"File_Name", Value(LeftCharacters(lower_name, 120))},
                               {"File_Size", Value(static_cast<int64_t>(archive.Size()))},
                               {"File_DateTime", Value::DateTime(Now())},
                               {"File_Type", Value("excel")},
                               {"Description", Value("")},
                               {"Link_Source", Value("file_inbox")},
                               {"Link_Id", Value(id)}};
    StoreAndDelete(db, folder, file, *opened, *bytes, [&] {
      statements::Insert(db, "files_inbox", inbox_row);
      statements::Insert(db, "attachments", attachment);
    });
    if (status == kStatusError)
      LogQueueRowEndedAtError(db, kTagSateConta, id,
                              "the company uploaded a file named " + row.file_name + " before; stored as " +
                                  stored_name);
  } catch (const std::exception&) {
    // The file stays and is offered again in the next cycle.
  }
}

std::optional<std::string> TprocessInBox_UploadFiles::ReadSettledFile(const TRealFolder& folder,
                                                                      const std::string& file, const TFileRow& row,
                                                                      std::unique_ptr<TOutsideFile>& opened) {
  // Opened first, from the folder's handle, and checked on the file's: a
  // link or a FIFO renamed over the listed file is refused, not followed or
  // waited on, and so is a folder swapped for a link since it was listed.
  try {
    opened = std::make_unique<TOutsideFile>(folder, file);
  } catch (const EOutsideFile&) {
    return std::nullopt;  // gone, replaced or unreadable now: no row, the entry stays
  }
  if (std::chrono::system_clock::now() - opened->LastWrite() < std::chrono::seconds(kSettleSeconds))
    return std::nullopt;
  const uint64_t limit = static_cast<uint64_t>(max_file_kb_) * 1024;
  const uint64_t size = opened->Size();
  if (size > limit) {
    const std::string message = "Error: Archivo de " + std::to_string((size + 1023) / 1024) +
                                " KB excede el límite de " + std::to_string(max_file_kb_) + " KB";
    TZRKUserSession& db = session();
    const TSqlParams key = {statements::Param("filecompany", row.company), statements::Param("filename", row.file_name),
                            statements::Param("laststatus", message)};
    if (!HasRow(db, kSelectOversizeRow, kTag, key)) {
      const std::string id = db.NewId10();
      statements::Insert(db, "files_inbox",
                         {{"Id", Value(id)},
                          {"Company", Value(row.company)},
                          {"Source", Value(kSource)},
                          {"Action", Value(row.action)},
                          {"File_Name", Value(row.file_name)},
                          {"File_Extension", Value(row.file_extension)},
                          {"File_Layout", Value(row.layout)},
                          {"Upload_DateTime", Value::DateTime(Now())},
                          {"Status", Value(kStatusError)},
                          {"Last_Status", Value(message)}});
      LogQueueRowEndedAtError(db, kTag, id, message + ": " + row.file_name);
    }
    return std::nullopt;
  }
  try {
    return opened->ReadAll(limit);
  } catch (const EOutsideFile&) {
    return std::nullopt;  // grew past the limit while read: taken up again once settled
  }
}

}  // namespace brulon
