/*
 * Reads, lists, delivers and removes files in folders that other programs also write to.
 * TRealFolder walks from a configured base down to one folder and keeps it open; its later
 * operations name entries relative to that handle, so a path changed meanwhile does not lead them
 * elsewhere. TOutsideFile holds one opened regular file with its identity, which RemoveIfStill
 * compares before it removes a name. Files appear under their final name only by a rename or a
 * hard link, after their content is complete when written here. A name already taken is reported
 * as false, other failures mostly as EOutsideFile.
 */
#include "base/outside_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "base/strings.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// The cast fits the nanoseconds to the tick of the system clock, which may be coarser.
std::chrono::system_clock::time_point TimeOf(const struct timespec& moment) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(moment.tv_sec) + std::chrono::nanoseconds(moment.tv_nsec)));
}

// write may take only a part of the bytes, so the loop goes on with the rest; an interrupted call
// is repeated.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EOutsideFile("cannot write: " + ErrnoText(errno));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// A name unique to this process and call, hidden (a leading dot) and ending
// in ".part", so that no in-box mask takes it for a delivered file. Servers
// on other hosts write into the same shared folders, where a process id and
// a counter repeat: a random part drawn once per process tells them apart
// (the process id still tells a forked child from its parent).
std::string TemporaryName() {
  static const std::string process = [] {
    std::random_device device;
    // Two 32-bit values in 8 hex digits each, plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return std::string(text);
  }();
  // Atomic, so that threads writing at the same time get different names.
  static std::atomic<uint64_t> counter{0};
  return ".brulon-" + process + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         ".part";
}

// One name inside the folder: no separator, no "." or "..".
void CheckName(const std::string& name) {
  // A NUL is refused because the system calls take c_str() and would end the name there, reaching
  // another entry than the one checked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw EOutsideFile("the name '" + name + "' cannot name a file in the folder");
}

}  // namespace

// O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a
// link in the file's place is refused by the open itself.
constexpr int kOpenOutside = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// O_NOFOLLOW concerns the last component only; folders earlier in the path may still be links.
TOutsideFile::TOutsideFile(const fs::path& file) {
  fd_ = ::open(file.c_str(), kOpenOutside);
  Check();
}

TOutsideFile::TOutsideFile(const TRealFolder& folder, const std::string& name) {
  CheckName(name);
  fd_ = ::openat(folder.fd_, name.c_str(), kOpenOutside);
  Check();
}

// Has to follow the open directly, because it reads the errno that the open left.
void TOutsideFile::Check() {
  if (fd_ < 0) {
    // Saved before any string is built, since that may change errno. ELOOP is what O_NOFOLLOW
    // yields for a link.
    const int error = errno;
    throw EOutsideFile(error == ELOOP ? std::string("the entry is a link") : "cannot open: " + ErrnoText(error));
  }
  struct stat status {};
  // The type is asked of the opened handle, not of the name, so the entry cannot be exchanged
  // between test and use. The handle is closed by hand because a constructor that throws gets no
  // destructor call.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EOutsideFile("the entry is no regular file");
  }
  size_ = static_cast<uint64_t>(status.st_size);
  // Device and inode together identify the file whatever name it has later; RemoveIfStill depends
  // on them.
  device_ = static_cast<uint64_t>(status.st_dev);
  inode_ = static_cast<uint64_t>(status.st_ino);
  last_write_ = TimeOf(status.st_mtim);
}

TOutsideFile::~TOutsideFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads on to the real end instead of relying on size_, because the file may have grown since it
// was opened. pread leaves the file position alone, so a second call starts at the beginning
// again.
std::string TOutsideFile::ReadAll(uint64_t max_bytes) const {
  std::string bytes;
  // The smaller of the two keeps a huge file from reserving memory beyond the limit.
  bytes.reserve(static_cast<size_t>(std::min(size_, max_bytes)));
  char buffer[64 * 1024];
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EOutsideFile("cannot read: " + ErrnoText(errno));
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
    // Tested before the append; a file of exactly max_bytes still passes.
    if (offset > max_bytes) throw EOutsideFile("the file holds more than " + std::to_string(max_bytes) + " bytes");
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string ReadOutsideFile(const fs::path& file, uint64_t max_bytes) { return TOutsideFile(file).ReadAll(max_bytes); }

// The base itself may be a link, as it comes from the configuration; each part below it must be a
// real folder. One handle is held at a time, and each step opens the next folder relative to the
// one before.
TRealFolder::TRealFolder(const fs::path& base, const std::vector<std::string>& parts, TMissing missing)
    : path_(base) {
  // An unset folder would put the files relative to the working directory.
  if (base.empty()) throw EOutsideFile("the folder is not set in server.ini");
  const bool create = missing == TMissing::kCreate;
  std::error_code ec;
  // An error here is not looked at, because the open that follows fails and reports it.
  if (create && !fs::is_directory(base, ec)) fs::create_directories(base, ec);
  fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw EOutsideFile("the configured folder cannot be opened: " + ErrnoText(errno));
  for (const std::string& part : parts) {
    // Holds the path below the base, for messages.
    shown_ += (shown_.empty() ? "" : "/") + part;
    CheckName(part);
    path_ /= part;
    // EEXIST is no failure: the folder was there or another process has just made it, and the open
    // below tells whether it is a real folder.
    if (create && ::mkdirat(fd_, part.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(fd_);
      throw EOutsideFile("the folder " + shown_ + " cannot be created: " + ErrnoText(error));
    }
    const int next = ::openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept before the close of the parent, which could overwrite it.
    const int error = errno;
    ::close(fd_);
    fd_ = next;
    if (fd_ < 0)
      throw EOutsideFile("the folder " + shown_ +
                         (error == ELOOP || error == ENOTDIR ? std::string(" is a link or no folder")
                                                             : " cannot be opened: " + ErrnoText(error)));
  }
}

// Goes one level down from the parent's open handle; path_ is only recorded and not used for the
// opening.
TRealFolder::TRealFolder(const TRealFolder& parent, const std::string& name)
    : path_(parent.path_ / name), shown_(parent.shown_.empty() ? name : parent.shown_ + "/" + name) {
  CheckName(name);
  fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    throw EOutsideFile("the folder " + shown_ +
                       (error == ELOOP || error == ENOTDIR ? std::string(" is a link or no folder")
                                                           : " cannot be opened: " + ErrnoText(error)));
  }
}

TRealFolder::~TRealFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<TRealFolder::TEntry> TRealFolder::List() const {
  // A handle of its own for the listing, read from the folder's start.
  const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!folder) {
    // fdopendir takes over the handle only on success, so after a failure it is closed here.
    const int error = errno;
    if (listed >= 0) ::close(listed);
    throw EOutsideFile("the folder " + shown_ + " cannot be listed: " + ErrnoText(error));
  }
  std::vector<TEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because fstatat may have set it.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // Stays kOther when the entry vanished before it could be examined; links are not followed and
    // count as kOther too.
    TEntry::TKind kind = TEntry::TKind::kOther;
    if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      kind = S_ISREG(status.st_mode) ? TEntry::TKind::kFile
             : S_ISDIR(status.st_mode) ? TEntry::TKind::kFolder
                                        : TEntry::TKind::kOther;
    entries.push_back({name, kind});
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) throw EOutsideFile("the folder " + shown_ + " cannot be listed: " + ErrnoText(error));
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.name < b.name; });
  return entries;
}

// Keeps the name order of List.
std::vector<std::string> TRealFolder::Names(TEntry::TKind kind) const {
  std::vector<std::string> names;
  for (TEntry& entry : List())
    if (entry.kind == kind) names.push_back(std::move(entry.name));
  return names;
}

// Removes the name only while it still stands for the opened file; false means it is gone or now
// names another one. While `file` is open its inode cannot be given to a new file, so equal
// numbers mean the same file.
bool TRealFolder::RemoveIfStill(const std::string& name, const TOutsideFile& file) const {
  CheckName(name);
  struct stat status {};
  if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      static_cast<uint64_t>(status.st_dev) != file.device_ || static_cast<uint64_t>(status.st_ino) != file.inode_)
    return false;
  return Remove(name);
}

// A link counts as present even when its target does not exist.
bool TRealFolder::Has(const std::string& name) const {
  CheckName(name);
  struct stat status {};
  return ::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// False tells that the name was already gone, for example taken by another process. With flag 0
// unlinkat does not remove folders.
bool TRealFolder::Remove(const std::string& name) const {
  CheckName(name);
  if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw EOutsideFile("cannot remove " + name + " from " + shown_ + ": " + ErrnoText(errno));
}

// Writes under a temporary name in the same folder and then gives the file its final name in one
// step, so a reader of that name does not meet half a file. False means the name was taken and
// `replace` is off.
bool TRealFolder::WriteFile(const std::string& name, std::string_view bytes, bool replace) const {
  CheckName(name);
  // Only saves the work of writing; a name that appears after this test is caught by linkat with
  // EEXIST.
  if (!replace && Has(name)) return false;
  const std::string temporary = TemporaryName();
  const int out = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) throw EOutsideFile("cannot write " + name + " into " + shown_ + ": " + ErrnoText(errno));
  try {
    WriteAll(out, bytes);
    // close can report a write error held back until then, as on network file systems, so its
    // result counts before the delivery.
    if (::close(out) != 0) throw EOutsideFile("cannot write: " + ErrnoText(errno));
  } catch (const EOutsideFile& error) {
    ::unlinkat(fd_, temporary.c_str(), 0);
    throw EOutsideFile(name + " into " + shown_ + ": " + error.what());
  }
  // A rename replaces a link of that name itself, never what it points at; a
  // hard link never replaces anything.
  const int moved = replace ? ::renameat(fd_, temporary.c_str(), fd_, name.c_str())
                            : ::linkat(fd_, temporary.c_str(), fd_, name.c_str(), 0);
  // Saved because the cleanup below may change errno.
  const int error = errno;
  // A hard link leaves the temporary name as a second one, which goes in either case; after a
  // successful rename it no longer exists.
  if (!replace || moved != 0) ::unlinkat(fd_, temporary.c_str(), 0);
  if (moved == 0) return true;
  if (error == EEXIST) return false;
  throw EOutsideFile("cannot deliver " + name + " into " + shown_ + ": " + ErrnoText(error));
}

// Tries to move the file without copying and falls back to WriteFile. When it returns false, the
// source is still in its place.
bool TRealFolder::MoveIn(const fs::path& from, const std::string& name, bool replace) const {
  CheckName(name);
  const int moved = replace ? ::renameat(AT_FDCWD, from.c_str(), fd_, name.c_str())
                            : ::linkat(AT_FDCWD, from.c_str(), fd_, name.c_str(), 0);
  const int error = errno;
  if (moved == 0) {
    // The link gave the file a second name; dropping the old one completes the move.
    if (!replace) ::unlink(from.c_str());
    return true;
  }
  if (error == EEXIST) return false;
  // Across file systems (or where hard links are not allowed) a copy.
  if (error != EXDEV && error != EPERM && error != EMLINK)
    throw EOutsideFile("cannot deliver " + name + " into " + shown_ + ": " + ErrnoText(error));
  // The source is removed only after the copy has been delivered.
  if (!WriteFile(name, ReadFileBytes(from), replace)) return false;
  ::unlink(from.c_str());
  return true;
}

// Moves an entry between two open folders under the same name. False leaves it in the source
// because the name is taken here. Unlike MoveIn it makes no copy, so folders on different file
// systems end in the exception.
bool TRealFolder::TakeFrom(const TRealFolder& source, const std::string& name) const {
  CheckName(name);
  // Test and move are one step in the kernel, so no other process can take the name in between.
  int moved = ::renameat2(source.fd_, name.c_str(), fd_, name.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: a hard link of the entry
    // itself never replaces anything; then the old name goes.
    moved = ::linkat(source.fd_, name.c_str(), fd_, name.c_str(), 0);
    if (moved == 0) ::unlinkat(source.fd_, name.c_str(), 0);
  }
  if (moved == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  throw EOutsideFile("cannot move " + name + " from " + source.shown_ + " into " + shown_ + ": " + ErrnoText(error));
}

}  // namespace brulon
