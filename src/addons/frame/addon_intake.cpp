/*
 * Carries the archive attached to a queue row from the database to files on disk.
 * ReadFirstAttachment has to come before Unpack, which works on the name and bytes it stored.
 * Unpack checks the names of all entries, then reads the chosen ones into memory, and writes files
 * only when nothing was refused. The destructor removes the folder, so the paths in Entries() are
 * good only while the intake lives.
 */
#include "addons/frame/addon_intake.h"

#include <fstream>
#include <stdexcept>

#include "base/resource_failure.h"
#include "base/text_case.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace fs = std::filesystem;

namespace {

// An empty skipped name switches the filter off. The IS NULL test keeps attachments without a
// name, which the <> comparison alone would drop, since comparing with NULL is never true. Id
// settles equal times, so repeated runs pick the same row.
constexpr std::string_view kSelectFirstAttachment =
    "SELECT [File_Name], [File] FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' "
    "AND ('*skippedname*'='' OR [File_Name] IS NULL OR [File_Name]<>'*skippedname*') "
    "ORDER BY [File_DateTime], [Id] LIMIT 1";

std::string ExtensionOf(std::string_view name) {
  // The last dot counts: "plan.v2.xlsx" gives ".XLSX". Pass a file name, not a path, or
  // "v1.0/readme" would give ".0/README".
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : UpperCase(name.substr(dot));
}

bool Wanted(std::string_view extension, const std::vector<std::string>& extensions) {
  for (const std::string& wanted : extensions)
    if (UpperCase(wanted) == extension) return true;
  return false;
}

// Messages name the entry, never the server's path.
void WriteFile(const fs::path& file, std::string_view bytes, std::string_view entry_name) {
  try {
    WriteFileBytes(file, bytes);
  } catch (const std::exception& error) {
    // The system's reason is kept (a full disk makes the row wait), the path is not.
    const std::string text = error.what();
    // Keeps the text from the last ": " on: "write /tmp/a.xls: No space left" leaves ": No space
    // left". Without that mark, none of the system's text is passed on.
    const size_t reason = text.rfind(": ");
    throw std::runtime_error("Error: No se pudo escribir el archivo " + std::string(entry_name) +
                             (reason == std::string::npos ? std::string() : text.substr(reason)));
  }
}

}  // namespace

std::string FileNameOfPath(std::string_view path) {
  // Both kinds of slash count as separators. A text that ends in one, such as "docs/", gives an
  // empty name and so no extension.
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

TAddonIntake::TAddonIntake(TZRKUserSession& session, std::string_view reference)
    : session_(session), reference_(reference) {}

TAddonIntake::~TAddonIntake() {
  if (folder_.empty()) return;
  std::error_code ignored;
  // The error_code form reports a failed removal instead of throwing, as an exception leaving a
  // destructor would end the program.
  fs::remove_all(folder_, ignored);
}

bool TAddonIntake::ReadRow(std::string_view id) {
  return statements::ReadProcessRow(session_, row_, id, reference_);
}

bool TAddonIntake::ReadFirstAttachment(std::string_view link_id, std::string_view skipped_name) {
  TQuery attachment{"attachments"};
  statements::Open(session_, attachment, kSelectFirstAttachment, reference_, link_id,
                   {statements::Param("skippedname", skipped_name)});
  if (attachment.IsEmpty()) return false;
  attachment_name_ = attachment.AsString("File_Name");
  attachment_bytes_ = attachment.AsString("File");
  return true;
}

const fs::path& TAddonIntake::Folder() {
  if (folder_.empty()) {
    TZRKServerController* controller = session_.ZRKServerController();
    if (!controller) throw std::logic_error("TAddonIntake: the session has no server controller");
    // The add-on's working folder is the temporary directory followed
    // directly by the entity id; each intake works in a folder of its own.
    fs::path folder = fs::path(controller->RequireTempDirectory() + session_.EntityId()) / session_.NewId10();
    fs::create_directories(folder);
    // Stored only once the directory exists, so after a failed creation folder_ stays empty and
    // the next call tries again with a new id.
    folder_ = std::move(folder);
  }
  return folder_;
}

TIntakeOutcome TAddonIntake::Unpack(const std::vector<std::string>& extensions, bool first_only) {
  entries_.clear();
  problem_.clear();
  // A name that leaves the folder makes the whole archive suspect, taken
  // entry or not.
  std::vector<std::string> names;
  try {
    names = ZipEntryNames(attachment_bytes_, "of the attachment " + attachment_name_);
  } catch (const EZipError& error) {
    problem_ = error.what();
    return TIntakeOutcome::NotZip;
  }
  for (const std::string& name : names) {
    try {
      // Called only for the exception it throws on a name that leaves the folder.
      SafeEntryPath(name);
    } catch (const EZipError& error) {
      problem_ = error.what();
      return TIntakeOutcome::UnsafeEntry;
    }
  }
  std::vector<TZipEntry> taken;
  try {
    taken = ReadZipEntries(attachment_bytes_, "of the attachment " + attachment_name_,
                           [&](size_t index, std::string_view name) {
                             return first_only ? index == 0 : Wanted(ExtensionOf(FileNameOfPath(name)), extensions);
                           });
  } catch (const EZipError& error) {
    // The names may be readable while the data is damaged or too large, so reading the data needs
    // a refusal of its own.
    problem_ = error.what();
    return TIntakeOutcome::NotZip;
  }
  // Runs over all taken entries before the first write, so one link among them means that no file
  // is written.
  for (const TZipEntry& entry : taken) {
    if (!entry.link) continue;
    problem_ = "the entry " + entry.name + " is a link";
    return TIntakeOutcome::UnsafeEntry;
  }
  // When no entry matches, this loop does not run: the outcome is still Ok, with Entries() empty
  // and no folder made here.
  for (const TZipEntry& entry : taken) {
    TIntakeEntry unpacked;
    unpacked.entry_name = entry.name;
    unpacked.name = FileNameOfPath(entry.name);
    unpacked.extension = ExtensionOf(unpacked.name);
    unpacked.file = Folder() / (session_.NewId10() + LowerCase(unpacked.extension));
    WriteFile(unpacked.file, entry.data, entry.name);
    entries_.push_back(std::move(unpacked));
  }
  return TIntakeOutcome::Ok;
}

}  // namespace brulon
