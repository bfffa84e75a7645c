#pragma once
// ZIP archives on disk and in memory: one file packed, one entry or all
// entries unpacked, entry names listed, and in-memory archives built one
// entry at a time. Entries are written with Deflate.
//
// Entry names come from outside, so unpacking never writes outside its
// folder: "\" counts as a folder separator, a drive letter, leading "/"
// and "." parts are dropped, and a name with a ".." part (or nothing left)
// is refused with EZipError. Unpacking also stops with EZipError once one
// call has written more than UnzipSizeLimit() bytes, so a ZIP bomb cannot
// fill the disk or the memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "office/memory_stream.h"

namespace brulon {

// A missing, damaged or hostile archive, an entry out of range, or a
// failure while writing; the message names the archive or the entry.
class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest number of uncompressed bytes one unpacking call may produce; a
// setting of the server, 512 MiB unless changed. Affects every thread.
uint64_t UnzipSizeLimit();
void SetUnzipSizeLimit(uint64_t bytes);

// Replaces `zip_name` with a new archive holding `file_name` under
// `archive_name` (the file's own name without folder when empty).
bool ZipOneFile(const std::filesystem::path& zip_name, const std::filesystem::path& file_name,
                std::string_view archive_name);

// Extracts entry `index` (from 0). With `target_name` the entry goes to the
// target's folder under its stored name and is then renamed to the target's
// file name; without it, next to the archive. False, and nothing written,
// when the extracted or the target file already exists.
bool UnzipOneFile(const std::filesystem::path& zip_name, int index,
                  const std::filesystem::path& target_name);

// Extracts every entry into `dir` (the archive's folder when empty),
// creating it and replacing files of the same names.
bool UnzipAll(const std::filesystem::path& zip_name, const std::filesystem::path& dir);

// Appends each entry's stored name, in directory order, with "/" shown as "\".
void ZipListFiles(const std::filesystem::path& zip_name, std::vector<std::string>& list);

// Adds the whole of `stream` as entry `entry_name` after the entries of the
// archive held in `zip_stream` (an empty stream starts a new archive). A
// name already in the archive is refused. Both streams end at position 0.
// `level` is the deflate level (1 fastest to 9 smallest; 0 the library's default).
bool AddStreamToZipStream(TMemoryStream& stream, std::string_view entry_name,
                          TMemoryStream& zip_stream, int level = 0);

// Writes the data of the archive's first entry at `out_stream`'s position;
// false, and nothing written, when that entry is empty.
bool ZipStreamFirstEntryToStream(TMemoryStream& zip_stream, TMemoryStream& out_stream);

// The relative path an entry name unpacks to (rules above); throws EZipError
// for a name that would leave the folder.
std::filesystem::path SafeEntryPath(std::string_view entry_name);

// Whole archives in memory, for packages made of many small parts (OOXML):
// every entry read at once, within UnzipSizeLimit(), and a new archive
// written from entries in the given order.
struct TZipEntry {
  std::string name;
  std::string data;
  // A symbolic link stored by a Unix packer (its data is the link target):
  // readers that take entries as files refuse it.
  bool link = false;
};
// With `wanted`, only the entries it accepts (by index from 0 and stored
// name) are read and answered, and only they count against the limit.
using TZipEntryFilter = std::function<bool(size_t index, std::string_view name)>;
std::vector<TZipEntry> ReadZipEntries(std::string_view zip_bytes, std::string_view what,
                                      const TZipEntryFilter& wanted = {});
// The stored names of an archive in memory, in directory order; throws
// EZipError when the bytes are no ZIP archive (empty bytes included).
std::vector<std::string> ZipEntryNames(std::string_view zip_bytes, std::string_view what);
std::string WriteZipEntries(const std::vector<TZipEntry>& entries);

// A new archive written as a stream: each entry is deflated and written to
// the file as it is added, so memory holds one entry's buffer whatever the
// number of entries, and the added file may be deleted at once. Entry names
// are stored as given (UTF-8, flagged so); Zip64 records are written where
// the sizes or the number of entries need them. Close writes the central
// directory; an archive destroyed unclosed is left incomplete. Failures
// throw EZipError naming the archive or the entry.
class TZipStreamWriter {
 public:
  explicit TZipStreamWriter(const std::filesystem::path& zip_name);  // replaces the file
  ~TZipStreamWriter();
  TZipStreamWriter(const TZipStreamWriter&) = delete;
  TZipStreamWriter& operator=(const TZipStreamWriter&) = delete;

  void AddFile(std::string_view entry_name, const std::filesystem::path& file);
  void AddBytes(std::string_view entry_name, std::string_view bytes);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brulon
