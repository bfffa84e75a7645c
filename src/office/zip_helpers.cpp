/*
 * Packs and unpacks zip archives through libzip, both as files on disk and as bytes in memory.
 * Each public function opens an archive into an owning pointer, does its work by entry index, and
 * reports failures by throwing EZipError. Entry names pass through SafeEntryPath and EntryTarget
 * before they become paths on disk, while unpacked data is charged to a SizeBudget that stops a
 * call once it exceeds a process-wide limit. Added data is only referenced until the archive is
 * closed, so sources must outlive that step, and a pointer whose archive was closed successfully
 * must be released rather than destroyed.
 */
#include "office/zip_helpers.h"

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace brulon {
namespace fs = std::filesystem;

namespace {

// 512 MiB (536,870,912 bytes) at the start. Atomic because it is one value for all threads; a
// SizeBudget copies it when built, so a change affects later calls, not one already unpacking.
std::atomic<uint64_t> g_unzip_size_limit{512ull * 1024 * 1024};

constexpr size_t kCopyBlock = 1048576;

// Discarding drops pending changes, so an exception before zip_close leaves nothing half written
// by the archive handle.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// Gives back one reference; libzip frees the source itself when the last reference goes.
struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// The message belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ErrorText(zip_error_t* error) { return zip_error_strerror(error); }

ArchivePtr OpenArchiveFile(const fs::path& zip_name, int flags) {
  int code = 0;
  zip_t* archive = zip_open(zip_name.c_str(), flags, &code);
  if (!archive)
    throw EZipError("Cannot open archive '" + zip_name.string() + "': " + ErrorText(code));
  return ArchivePtr(archive);
}

// An archive over bytes in memory. The bytes must outlive the archive; the
// source is kept so that the written archive can be read back after close.
struct MemoryArchive {
  // Members are destroyed in reverse order, so the archive goes first and the source it reads from
  // is still alive. Keep this order.
  SourcePtr source;
  ArchivePtr archive;
};

MemoryArchive OpenArchiveMemory(std::string_view bytes, int flags, std::string_view what) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to take ownership of the buffer; it is used in place, without a copy.
  zip_source_t* source = zip_source_buffer_create(bytes.empty() ? nullptr : bytes.data(),
                                                  bytes.size(), 0, &error);
  if (!source) {
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipError("Cannot read archive " + std::string(what) + ": " + text);
  }
  zip_t* archive = zip_open_from_source(source, flags, &error);
  if (!archive) {
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    // A failed open does not take over the source, so it is still ours to free.
    zip_source_free(source);
    throw EZipError("Cannot open archive " + std::string(what) + ": " + text);
  }
  zip_error_fini(&error);
  // The opened archive now owns the first reference. This second one belongs to the SourcePtr and
  // keeps the source alive after zip_close has freed the archive.
  zip_source_keep(source);
  return {SourcePtr(source), ArchivePtr(archive)};
}

// Closes (writes) the archive and answers the bytes its source now holds.
std::string CloseMemoryArchive(MemoryArchive& memory, std::string_view what) {
  // Compression and writing happen here, so errors in the added sources surface only now. On
  // failure the archive stays owned by `memory` and is discarded with it.
  if (zip_close(memory.archive.get()) != 0)
    throw EZipError("Cannot write archive " + std::string(what) + ": " +
                    zip_strerror(memory.archive.get()));
  memory.archive.release();  // zip_close freed it
  zip_source_t* source = memory.source.get();
  if (zip_source_open(source) != 0)
    throw EZipError("Cannot read back archive " + std::string(what));
  std::string out;
  char block[65536];
  for (;;) {
    zip_int64_t n = zip_source_read(source, block, sizeof block);
    if (n < 0) {
      zip_source_close(source);
      throw EZipError("Cannot read back archive " + std::string(what));
    }
    if (n == 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  zip_source_close(source);
  return out;
}

zip_int64_t EntryCount(zip_t* archive) { return zip_get_num_entries(archive, 0); }

std::string EntryName(zip_t* archive, zip_uint64_t index, const std::string& what) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!name)
    throw EZipError("Entry " + std::to_string(index) + " of " + what + ": " + zip_strerror(archive));
  return name;
}

// Counts what one unpacking call has produced against the size limit.
class SizeBudget {
 public:
  // One budget covers everything a call unpacks, so many small entries add up just like one large
  // one.
  explicit SizeBudget(std::string what) : what_(std::move(what)), left_(UnzipSizeLimit()) {}
  void Spend(uint64_t bytes) {
    // Compared before subtracting, since the unsigned remainder would wrap around. With 100 bytes
    // left, a block of 60 and then one of 40 pass and leave 0; a further single byte throws.
    if (bytes > left_)
      throw EZipError("Unpacking " + what_ + " stopped: more than " +
                      std::to_string(UnzipSizeLimit()) + " bytes uncompressed");
    left_ -= bytes;
  }

 private:
  std::string what_;
  uint64_t left_;
};

// Streams the data of one entry to `sink` in blocks, within the budget.
template <typename Sink>
void ReadEntry(zip_t* archive, zip_uint64_t index, const std::string& what, SizeBudget& budget,
               Sink&& sink) {
  // Declared after the caller's archive pointer comes into being, the entry handle is closed on
  // every exit, including a throw from the budget or the sink.
  EntryPtr file(zip_fopen_index(archive, index, 0));
  if (!file)
    throw EZipError("Cannot read entry " + std::to_string(index) + " of " + what + ": " +
                    zip_strerror(archive));
  std::string block(kCopyBlock, '\0');
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), block.data(), block.size());
    if (n < 0)
      throw EZipError("Cannot read entry " + std::to_string(index) + " of " + what + ": " +
                      zip_file_strerror(file.get()));
    if (n == 0) break;
    // Charged before the sink sees the block, so data over the limit is never passed on; at most
    // one block of it is held in memory.
    budget.Spend(static_cast<uint64_t>(n));
    sink(std::string_view(block.data(), static_cast<size_t>(n)));
  }
}

// Unix packers keep the file mode in the high half of the external attributes.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
  // An entry whose attributes cannot be read, or that was not packed on Unix, counts as no link. A
  // mode of 0120777 masked with 0170000 gives 0120000, a symbolic link; a plain file's 0100644
  // gives 0100000.
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// Both separators count, matching SafeEntryPath, which treats a backslash as a slash.
bool IsFolderEntry(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The file an entry unpacks to inside `folder`. Besides the name rules, the
// resolved path must stay under the folder, so that a symbolic link already
// in the folder does not lead the entry out of it.
fs::path EntryTarget(const fs::path& folder, std::string_view entry_name) {
  fs::path target = folder / SafeEntryPath(entry_name);
  std::error_code ec;
  // An empty folder means the current directory, which needs a real path to compare against.
  fs::path base = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
  fs::path resolved = fs::weakly_canonical(target, ec);
  if (!ec) {
    // Compared by path components, not by characters, so "/out2" does not pass as lying under
    // "/out". If "/out/a" is a link to "/etc", entry "a/b.txt" resolves to "/etc/b.txt", whose
    // path relative to "/out" starts with ".." and is refused.
    auto rel = resolved.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
      throw EZipError("Entry '" + std::string(entry_name) + "' leads outside the folder");
  }
  return target;
}

// Writes entry `index` to `target`; a partial file is removed on failure.
void ExtractEntry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                  const std::string& what, SizeBudget& budget) {
  std::string name = EntryName(archive, index, what);
  if (IsFolderEntry(name)) {
    fs::create_directories(target);
    return;
  }
  // Archives need not list a folder before the files in it, so parents are created on demand.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw EZipError("Cannot create '" + target.string() + "': " + std::strerror(errno));
  try {
    ReadEntry(archive, index, what, budget, [&](std::string_view data) {
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      if (!out) throw EZipError("Cannot write '" + target.string() + "'");
    });
    // Closing flushes the last buffered bytes; a full disk may show up only here, so the state is
    // checked again while the cleanup below still applies.
    out.close();
    if (!out) throw EZipError("Cannot write '" + target.string() + "'");
  } catch (...) {
    out.close();
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
}

zip_int64_t AddDeflated(zip_t* archive, std::string_view name, zip_source_t* source,
                        const std::string& what, int level = 0) {
  // Without an overwrite flag libzip refuses a name the archive already holds. On success the
  // archive takes over the source; only on failure must it be freed here.
  zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    // The text is copied first, before freeing the source.
    std::string text = zip_strerror(archive);
    zip_source_free(source);
    throw EZipError("Cannot add '" + std::string(name) + "' to " + what + ": " + text);
  }
  // The source already belongs to the archive at this point, so this failure does not free it.
  // Level 0 selects libzip's default compression level.
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(level)) != 0)
    throw EZipError("Cannot compress '" + std::string(name) + "' in " + what + ": " +
                    zip_strerror(archive));
  return index;
}

}  // namespace

uint64_t UnzipSizeLimit() { return g_unzip_size_limit.load(); }
void SetUnzipSizeLimit(uint64_t bytes) { g_unzip_size_limit.store(bytes); }

// Turns a stored name into a relative path with no root, drive or "..". For example
// "C:\docs\.\a.txt" becomes "/docs/./a.txt" once slashes are unified and the drive is cut, and the
// parts "", "docs", ".", "a.txt" give "docs/a.txt".
fs::path SafeEntryPath(std::string_view entry_name) {
  std::string name(entry_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  // Cut before the name is split, so that "C:..\x" is seen as "../x" and refused.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.erase(0, 2);
  fs::path safe;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view part(name.data() + start, slash - start);
    if (part == "..")
      throw EZipError("Entry '" + std::string(entry_name) + "' refused: its name leads outside the folder");
    // Dropping empty parts removes leading, doubled and trailing slashes; a leading one would
    // otherwise make the path absolute.
    if (!part.empty() && part != ".") safe /= std::string(part);
    start = slash + 1;
  }
  // Names such as "/" or "." have no part left and would otherwise stand for the folder itself.
  if (safe.empty()) throw EZipError("Entry '" + std::string(entry_name) + "' refused: empty name");
  return safe;
}

bool ZipOneFile(const fs::path& zip_name, const fs::path& file_name, std::string_view archive_name) {
  std::error_code ec;
  // An existing archive is replaced, not extended.
  if (fs::exists(zip_name, ec)) fs::remove(zip_name);
  std::string what = "'" + zip_name.string() + "'";
  ArchivePtr archive = OpenArchiveFile(zip_name, ZIP_CREATE | ZIP_TRUNCATE);
  zip_error_t error;
  zip_error_init(&error);
  // Start 0 and length -1 take the whole file. Its contents are read at zip_close, so the file
  // must stay in place until then.
  zip_source_t* source = zip_source_file_create(file_name.c_str(), 0, -1, &error);
  if (!source) {
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipError("Cannot read '" + file_name.string() + "': " + text);
  }
  zip_error_fini(&error);
  std::string entry = archive_name.empty() ? file_name.filename().string() : std::string(archive_name);
  AddDeflated(archive.get(), entry, source, what);
  if (zip_close(archive.get()) != 0)
    throw EZipError("Cannot write archive " + what + ": " + zip_strerror(archive.get()));
  archive.release();
  return true;
}

bool UnzipOneFile(const fs::path& zip_name, int index, const fs::path& target_name) {
  std::string what = "'" + zip_name.string() + "'";
  ArchivePtr archive = OpenArchiveFile(zip_name, ZIP_RDONLY);
  // Checked while still signed: a negative index would turn into a huge one in the cast below.
  if (index < 0 || index >= EntryCount(archive.get()))
    throw EZipError("Entry index " + std::to_string(index) + " out of range in " + what);
  auto entry = static_cast<zip_uint64_t>(index);
  std::string name = EntryName(archive.get(), entry, what);
  fs::path folder = target_name.empty() ? zip_name.parent_path() : target_name.parent_path();
  // The entry is first unpacked under its own name and then moved. Entry "docs/a.txt" with target
  // "/out/b.txt" is written to "/out/docs/a.txt" and renamed to "/out/b.txt"; the folder "docs"
  // remains.
  fs::path extracted = EntryTarget(folder, name);
  fs::path final_file = target_name.empty() ? fs::path() : folder / target_name.filename();
  std::error_code ec;
  // Nothing is overwritten: if either the unpacked name or the final name exists, the answer is
  // false and no data is read. UnzipAll, by contrast, replaces files.
  if (fs::exists(extracted, ec) || (!final_file.empty() && fs::exists(final_file, ec))) return false;
  if (!folder.empty()) fs::create_directories(folder);
  SizeBudget budget(what);
  ExtractEntry(archive.get(), entry, extracted, what, budget);
  if (!final_file.empty() && !IsFolderEntry(name)) fs::rename(extracted, final_file, ec);
  return true;
}

bool UnzipAll(const fs::path& zip_name, const fs::path& dir) {
  fs::path folder = dir.empty() ? zip_name.parent_path() : dir;
  if (!folder.empty()) fs::create_directories(folder);
  std::string what = "'" + zip_name.string() + "'";
  ArchivePtr archive = OpenArchiveFile(zip_name, ZIP_RDONLY);
  // Shared by all entries, so the limit holds for the archive as a whole. If it is exceeded
  // midway, entries already unpacked stay on disk.
  SizeBudget budget(what);
  zip_int64_t count = EntryCount(archive.get());
  for (zip_int64_t i = 0; i < count; ++i) {
    auto entry = static_cast<zip_uint64_t>(i);
    std::string name = EntryName(archive.get(), entry, what);
    fs::path target = EntryTarget(folder, name);
    std::error_code ec;
    // Removing first gives the entry a new file: a link to a regular file is itself removed
    // instead of being written through. When two entries share a name, the later one wins.
    if (!IsFolderEntry(name) && fs::is_regular_file(target, ec)) fs::remove(target);
    ExtractEntry(archive.get(), entry, target, what, budget);
  }
  return true;
}

// Appends to `list` without clearing it. Names come in archive order, so in a list that began
// empty a position is the index UnzipOneFile takes.
void ZipListFiles(const fs::path& zip_name, std::vector<std::string>& list) {
  std::string what = "'" + zip_name.string() + "'";
  ArchivePtr archive = OpenArchiveFile(zip_name, ZIP_RDONLY);
  zip_int64_t count = EntryCount(archive.get());
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = EntryName(archive.get(), static_cast<zip_uint64_t>(i), what);
    for (char& c : name)
      if (c == '/') c = '\\';
    list.push_back(std::move(name));
  }
}

bool AddStreamToZipStream(TMemoryStream& stream, std::string_view entry_name,
                          TMemoryStream& zip_stream, int level) {
  // Both streams are used whole, wherever their positions stood, and are rewound again at the end.
  stream.SetPosition(0);
  zip_stream.SetPosition(0);
  const std::string what = "in memory";
  const std::string& old_archive = zip_stream.Bytes();
  // The archive reads directly from zip_stream's bytes, so these must not change until it is
  // closed. An empty stream counts as an archive without entries.
  MemoryArchive memory = OpenArchiveMemory(old_archive, ZIP_CREATE, what);
  // The entry's data is read when the archive is written, so it must live
  // until then.
  const std::string& data = stream.Bytes();
  zip_source_t* source = zip_source_buffer(memory.archive.get(), data.empty() ? nullptr : data.data(),
                                           data.size(), 0);
  if (!source) throw EZipError("Cannot add '" + std::string(entry_name) + "' " + what);
  if (zip_name_locate(memory.archive.get(), std::string(entry_name).c_str(), 0) >= 0) {
    // Not yet handed to the archive, so the source is freed here.
    zip_source_free(source);
    throw EZipError("Cannot add '" + std::string(entry_name) + "': the archive already has an entry of that name");
  }
  AddDeflated(memory.archive.get(), entry_name, source, what, level);
  std::string written = CloseMemoryArchive(memory, what);
  // Replaced only once the new archive is complete; if an earlier step throws, zip_stream keeps
  // its old bytes.
  zip_stream.Bytes() = std::move(written);
  zip_stream.SetPosition(0);
  stream.SetPosition(0);
  return true;
}

bool ZipStreamFirstEntryToStream(TMemoryStream& zip_stream, TMemoryStream& out_stream) {
  zip_stream.SetPosition(0);
  const std::string what = "in memory";
  if (zip_stream.Size() == 0) throw EZipError("Cannot open archive in memory: the stream is empty");
  MemoryArchive memory = OpenArchiveMemory(zip_stream.Bytes(), ZIP_RDONLY, what);
  if (EntryCount(memory.archive.get()) < 1) throw EZipError("Entry index 0 out of range in archive in memory");
  SizeBudget budget("archive in memory");
  std::string data;
  // Collected in full before anything is written, so a damaged or oversized entry leaves
  // out_stream untouched. An entry without data does too, and answers false.
  ReadEntry(memory.archive.get(), 0, what, budget, [&](std::string_view block) { data.append(block); });
  if (data.empty()) return false;
  // 2,500,000 bytes go out as two writes of 1,048,576 and one of 402,848, as substr cuts the last
  // block short. Writing starts at out_stream's current position.
  for (size_t at = 0; at < data.size(); at += kCopyBlock)
    out_stream.Write(std::string_view(data).substr(at, kCopyBlock));
  return true;
}

std::vector<TZipEntry> ReadZipEntries(std::string_view zip_bytes, std::string_view what,
                                      const TZipEntryFilter& wanted) {
  std::string label(what);
  if (zip_bytes.empty()) throw EZipError("Cannot open archive " + label + ": it is empty");
  MemoryArchive memory = OpenArchiveMemory(zip_bytes, ZIP_RDONLY, label);
  SizeBudget budget(label);
  std::vector<TZipEntry> entries;
  zip_int64_t count = EntryCount(memory.archive.get());
  // With a filter the number of results is unknown, so space is reserved only when every entry is
  // taken.
  if (!wanted) entries.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    TZipEntry entry;
    entry.name = EntryName(memory.archive.get(), index, label);
    // The filter decides on index and name before any data is read, so a skipped entry costs
    // nothing from the budget.
    if (wanted && !wanted(static_cast<size_t>(i), entry.name)) continue;
    entry.link = IsLinkEntry(memory.archive.get(), index);
    zip_stat_t stat;
    bool sized = zip_stat_index(memory.archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
    if (sized && !IsFolderEntry(entry.name)) {
      // Straight into place; the size the directory claims is checked
      // against the budget first and against the data read after.
      budget.Spend(stat.size);
      // Follows the budget check on purpose: a directory claiming an enormous size throws there
      // instead of causing the allocation here.
      entry.data.resize(static_cast<size_t>(stat.size));
      EntryPtr file(zip_fopen_index(memory.archive.get(), index, 0));
      if (!file)
        throw EZipError("Cannot read entry " + entry.name + " of " + label + ": " + zip_strerror(memory.archive.get()));
      zip_int64_t n = stat.size == 0 ? 0 : zip_fread(file.get(), entry.data.data(), stat.size);
      char extra;
      // Too little data gives a short count, such as 8 for a claimed 10. The extra read must
      // answer 0: a 1 means more data than claimed, a negative result an error met at the end.
      if (n != static_cast<zip_int64_t>(stat.size) || zip_fread(file.get(), &extra, 1) != 0)
        throw EZipError("Cannot read entry " + entry.name + " of " + label + ": its size differs from the directory's");
    } else {
      ReadEntry(memory.archive.get(), index, label, budget,
                [&](std::string_view block) { entry.data.append(block); });
    }
    // Names are handed over as EntryName gives them, without SafeEntryPath, and links are only
    // flagged; a caller that turns them into paths must apply those rules itself.
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> ZipEntryNames(std::string_view zip_bytes, std::string_view what) {
  std::string label(what);
  if (zip_bytes.empty()) throw EZipError("Cannot open archive " + label + ": it is empty");
  MemoryArchive memory = OpenArchiveMemory(zip_bytes, ZIP_RDONLY, label);
  std::vector<std::string> names;
  zip_int64_t count = EntryCount(memory.archive.get());
  // Only names are read, no entry data, so no budget is needed. Positions match the index that
  // ReadZipEntries passes to its filter.
  for (zip_int64_t i = 0; i < count; ++i)
    names.push_back(EntryName(memory.archive.get(), static_cast<zip_uint64_t>(i), label));
  return names;
}

std::string WriteZipEntries(const std::vector<TZipEntry>& entries) {
  const std::string what = "in memory";
  std::string empty;
  MemoryArchive memory = OpenArchiveMemory(empty, ZIP_CREATE | ZIP_TRUNCATE, what);
  for (const TZipEntry& entry : entries) {
    // Refers to the entry's data without copying it, so `entries` must stay unchanged until the
    // archive is closed below. Only name and data are written; the link flag is not carried over.
    zip_source_t* source = zip_source_buffer(
        memory.archive.get(), entry.data.empty() ? nullptr : entry.data.data(), entry.data.size(), 0);
    if (!source) throw EZipError("Cannot add '" + entry.name + "' " + what);
    AddDeflated(memory.archive.get(), entry.name, source, what);
  }
  return CloseMemoryArchive(memory, what);
}

}  // namespace brulon
