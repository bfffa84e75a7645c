// ZIP archives written entry by entry: libarchive compresses and writes each
// entry when it is added, where libzip reads every source only when the
// archive closes (so a month of files would have to wait on disk or in
// memory until then).
#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <system_error>
#include <fstream>
#include <vector>

#include "office/zip_helpers.h"

namespace brulon {
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

}  // namespace

struct TZipStreamWriter::Impl {
  archive* writer = nullptr;
  std::string zip_name;
  bool open = false;

  // The library's text of a failed write is "Write error" alone: the
  // system's reason (a full disk, say) is added, so that the caller can
  // tell a resource that ran out from a fault of the archive.
  [[noreturn]] void Fail(std::string_view what) const {
    const char* reason = writer ? archive_error_string(writer) : nullptr;
    std::string text = std::string(what) + " '" + zip_name + "': " + (reason ? reason : "unknown error");
    const int code = writer ? archive_errno(writer) : 0;
    if (code > 0) {
      const std::string system = std::generic_category().message(code);
      if (text.find(system) == std::string::npos) text += ": " + system;
    }
    throw EZipError(text);
  }
  // A failed archive is not left behind half written.
  void RemoveFile() const {
    std::error_code ignored;
    fs::remove(zip_name, ignored);
  }

  // Starts an entry of `size` bytes; its data follows with WriteData.
  void BeginEntry(std::string_view entry_name, int64_t size) {
    if (!open) throw EZipError("Archive '" + zip_name + "' is closed");
    EntryPtr entry(archive_entry_new());
    const std::string name(entry_name);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_write_header(writer, entry.get()) < ARCHIVE_WARN) Fail("Cannot add entry " + name + " to");
  }

  void WriteData(const char* data, size_t size, std::string_view entry_name) {
    while (size > 0) {
      la_ssize_t written = archive_write_data(writer, data, size);
      if (written <= 0) Fail("Cannot write entry " + std::string(entry_name) + " to");
      data += written;
      size -= static_cast<size_t>(written);
    }
  }

  void EndEntry(std::string_view entry_name) {
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
      Fail("Cannot finish entry " + std::string(entry_name) + " of");
  }
};

TZipStreamWriter::TZipStreamWriter(const fs::path& zip_name) : impl_(std::make_unique<Impl>()) {
  impl_->zip_name = zip_name.string();
  impl_->writer = archive_write_new();
  if (!impl_->writer) throw EZipError("Cannot create archive '" + impl_->zip_name + "'");
  // Names are written as the UTF-8 they are, with the language-encoding
  // flag, whatever the process locale.
  if (archive_write_set_format_zip(impl_->writer) != ARCHIVE_OK ||
      archive_write_set_options(impl_->writer, "zip:compression=deflate,zip:hdrcharset=UTF-8") < ARCHIVE_WARN)
    impl_->Fail("Cannot set up archive");
  if (archive_write_open_filename(impl_->writer, impl_->zip_name.c_str()) != ARCHIVE_OK)
    impl_->Fail("Cannot create archive");
  impl_->open = true;
}

TZipStreamWriter::~TZipStreamWriter() {
  if (!impl_->writer) return;
  if (impl_->open) archive_write_fail(impl_->writer);  // no central directory for a failed archive
  archive_write_free(impl_->writer);
  if (impl_->open) impl_->RemoveFile();
}

void TZipStreamWriter::AddFile(std::string_view entry_name, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!in || ec) throw EZipError("Cannot read '" + file.string() + "' for archive '" + impl_->zip_name + "'");
  impl_->BeginEntry(entry_name, static_cast<int64_t>(size));
  std::vector<char> chunk(kChunkBytes);
  uintmax_t total = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    impl_->WriteData(chunk.data(), got, entry_name);
    total += got;
  }
  if (in.bad() || total != size)
    throw EZipError("Cannot read '" + file.string() + "' for archive '" + impl_->zip_name + "'");
  impl_->EndEntry(entry_name);
}

void TZipStreamWriter::AddBytes(std::string_view entry_name, std::string_view bytes) {
  impl_->BeginEntry(entry_name, static_cast<int64_t>(bytes.size()));
  impl_->WriteData(bytes.data(), bytes.size(), entry_name);
  impl_->EndEntry(entry_name);
}

void TZipStreamWriter::Close() {
  if (!impl_->open) return;
  impl_->open = false;
  if (archive_write_close(impl_->writer) != ARCHIVE_OK) {
    impl_->RemoveFile();
    impl_->Fail("Cannot close archive");
  }
}

}  // namespace brulon
