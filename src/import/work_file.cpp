/*
 * Unpacks the first entry of a ZIP archive held in memory into a file that lasts as long as its
 * TWorkFile object. FirstEntryToWorkFile unzips before it asks for the folder, so bytes that yield
 * nothing create neither folder nor file.
 */
#include "import/work_file.h"

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/resource_failure.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace fs = std::filesystem;

TWorkFile::TWorkFile(fs::path path, std::string_view bytes) : path_(std::move(path)) {
  WriteFileBytes(path_, bytes);
}

TWorkFile::~TWorkFile() {
  // Passing the error code keeps a failed removal from throwing, which would end the program
  // inside a destructor.
  std::error_code ec;
  fs::remove(path_, ec);
}

fs::path ImportWorkFolder(TZRKUserSession& session) {
  TZRKServerController* controller = session.ZRKServerController();
  if (!controller) throw std::logic_error("the session has no server controller");
  const fs::path folder = fs::path(controller->RequireTempDirectory() + session.EntityId()) / "";
  fs::create_directories(folder);
  return folder;
}

std::unique_ptr<TWorkFile> FirstEntryToWorkFile(TZRKUserSession& session, std::string_view zip_bytes,
                                                std::string_view file_name, const std::string& stem) {
  TMemoryStream archive{std::string(zip_bytes)}, entry;
  try {
    if (!ZipStreamFirstEntryToStream(archive, entry)) return nullptr;
  } catch (const EZipError&) {
    return nullptr;
  }
  return std::make_unique<TWorkFile>(ImportWorkFolder(session) / (stem + SafeExtension(file_name)), entry.Bytes());
}

std::string SafeExtension(std::string_view file_name) {
  // Both separators count, and the folders go first, so a dot in a folder name is not taken for
  // the extension: "v1.2/Libro" gives an empty text.
  const size_t cut = file_name.find_last_of("/\\");
  if (cut != std::string_view::npos) file_name.remove_prefix(cut + 1);
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension;
  for (char c : file_name.substr(dot + 1))
    if (std::isalnum(static_cast<unsigned char>(c))) extension += c;
  return extension.empty() ? extension : "." + extension;
}

}  // namespace brulon
