#include "addons/frame/attachment_intake.h"

#include <fstream>
#include <stdexcept>

#include "base/dataset.h"
#include "base/text_case.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "office/zip_helpers.h"

namespace brulon::addons {

namespace fs = std::filesystem;

namespace {

// The input archive, never a log a former run of the row attached.
constexpr std::string_view kSelectInput =
    "SELECT [Id], [File], [File_Name] FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' "
    "AND ([File_Name] IS NULL OR [File_Name]<>'ProcessLog.txt') ORDER BY [File_DateTime], [Id] LIMIT 1";

// The extension of an entry's own name (after its last folder separator),
// upper-cased with its dot; empty for a folder or a name without one.
std::string EntryExtension(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  std::string_view own = cut == std::string_view::npos ? name : name.substr(cut + 1);
  const size_t dot = own.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return UpperCase(own.substr(dot));
}

bool Wanted(const std::vector<std::string>& extensions, std::string_view name) {
  const std::string extension = EntryExtension(name);
  if (extension.empty()) return false;
  for (const std::string& wanted : extensions)
    if (wanted == extension) return true;
  return false;
}

}  // namespace

TAttachmentIntake::TAttachmentIntake(TZRKUserSession& session) : session_(session) {}

TAttachmentIntake::~TAttachmentIntake() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool TAttachmentIntake::Take(std::string_view process_id, const std::vector<std::string>& extensions,
                             std::string_view reference) {
  workbooks_.clear();
  TQuery input{"attachments"};
  std::string opened = session_.OpenDataset(input, kSelectInput, "", process_id, reference);
  if (!opened.starts_with("OK")) throw std::runtime_error(opened);
  if (input.IsEmpty()) return false;
  const std::string bytes = input.AsString("File");

  std::vector<TZipEntry> entries;
  try {
    // A name that leaves the folder makes the whole archive suspect.
    for (const std::string& name : ZipEntryNames(bytes, "of the request")) SafeEntryPath(name);
    entries = ReadZipEntries(bytes, "of the request",
                             [&](size_t, std::string_view name) { return Wanted(extensions, name); });
  } catch (const EZipError&) {
    return false;
  }
  for (const TZipEntry& entry : entries)
    if (entry.link) return false;

  TZRKServerController* controller = session_.ZRKServerController();
  if (controller == nullptr) throw std::logic_error("The add-on's session has no server controller");
  folder_ = fs::path(controller->TempDirectory() + session_.EntityId()) / session_.NewId10();
  fs::create_directories(folder_);
  for (TZipEntry& entry : entries) {
    const std::string extension = LowerCase(EntryExtension(entry.name));
    fs::path path = folder_ / (session_.NewId10() + extension);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
    out.close();
    if (!out) throw std::runtime_error("Error: No se pudo escribir el archivo " + entry.name);
    workbooks_.push_back({std::move(entry.name), std::move(path)});
    entry.data.clear();
  }
  return true;
}

}  // namespace brulon::addons
