#pragma once
// Files of the imports' work folder (the temporary directory followed by the
// entity id): written under a new record id, gone when the scope ends, so
// nothing an import unpacks stays behind. Names never come from outside: an
// extension taken from a file name keeps only its letters and digits.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

class TWorkFile {
 public:
  // Writes `bytes`; throws std::runtime_error naming the file when it cannot.
  TWorkFile(std::filesystem::path path, std::string_view bytes);
  ~TWorkFile();
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The session's work folder, created when missing; throws std::logic_error
// when the session has no server controller.
std::filesystem::path ImportWorkFolder(TZRKUserSession& session);

// The first entry of the ZIP archive held in `zip_bytes`, written to the work
// folder as `stem` + the safe extension of `file_name`; nullptr when the
// bytes are no archive or that entry is empty.
std::unique_ptr<TWorkFile> FirstEntryToWorkFile(TZRKUserSession& session, std::string_view zip_bytes,
                                                std::string_view file_name, const std::string& stem);

// ".xlsx" for "../../Libro.xlsx": the text after the last "." of the name's
// last part, letters and digits only; empty when nothing is left.
std::string SafeExtension(std::string_view file_name);

}  // namespace brulon
