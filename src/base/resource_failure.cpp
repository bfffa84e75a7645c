#include "base/resource_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brulon {

bool ResourceRanOut(std::string_view error) {
  static const std::string kSystem[] = {
      std::generic_category().message(ENOSPC), std::generic_category().message(EDQUOT),
      std::generic_category().message(EMFILE), std::generic_category().message(ENFILE),
      std::generic_category().message(EIO),    std::generic_category().message(ENOMEM),
  };
  for (const std::string& text : kSystem)
    if (error.find(text) != std::string_view::npos) return true;
  // The database server's: a full disk (1021) and the errno it reports of a
  // file it cannot write ("Error writing file ... (Errcode: 28 ...)").
  static constexpr std::string_view kServer[] = {"Disk full", "Errcode: 28", "errno: 28", "Out of memory"};
  for (std::string_view text : kServer)
    if (error.find(text) != std::string_view::npos) return true;
  return false;
}

void WriteFileBytes(const std::filesystem::path& file, std::string_view first, std::string_view rest) {
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) throw std::runtime_error("Cannot write the file " + file.string() + ": " + std::generic_category().message(errno));
  int failure = 0;
  for (std::string_view part : {first, rest}) {
    while (failure == 0 && !part.empty()) {
      const ssize_t written = ::write(out, part.data(), part.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) failure = written < 0 ? errno : EIO;
      else part.remove_prefix(static_cast<size_t>(written));
    }
  }
  // A full disk can show only at close, on file systems that write late.
  if (::close(out) != 0 && failure == 0) failure = errno;
  if (failure == 0) return;
  ::unlink(file.c_str());
  throw std::runtime_error("Cannot write the file " + file.string() + ": " + std::generic_category().message(failure));
}

}  // namespace brulon
