#pragma once
// A fresh folder under the system temporary folder, removed with its content
// when the object goes.
#include <filesystem>
#include <string>

namespace brulon::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes `content` to a file of the folder and answers its full path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;
  // The same as an editor saves a file that a running program reads: the
  // text goes to a file beside it, renamed over it, so that a reader finds
  // the old text or the new one whole, never a part of it.
  std::filesystem::path Replace(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it is missing.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace brulon::test
