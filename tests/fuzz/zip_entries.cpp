// Fuzz target: arbitrary bytes as a ZIP archive in memory (every entry and
// its names, and the first entry alone) and as an entry name to unpack:
// a name that is accepted stays inside the folder. Only the ZIP helpers'
// own error may escape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "office/memory_stream.h"
#include "office/zip_helpers.h"

using namespace brulon;

namespace {

// An accepted entry path: relative, and no part of it climbs out.
void CheckInside(std::string_view name) {
  std::filesystem::path path;
  try {
    path = SafeEntryPath(name);
  } catch (const EZipError&) {
    return;
  }
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) std::abort();
  for (const auto& part : path)
    if (part == "..") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckInside(bytes.substr(0, 512));
  try {
    for (const TZipEntry& entry : ReadZipEntries(bytes, "fuzz")) CheckInside(entry.name);
  } catch (const EZipError&) {
  }
  try {
    for (const std::string& name : ZipEntryNames(bytes, "fuzz")) CheckInside(name);
  } catch (const EZipError&) {
  }
  try {
    TMemoryStream zip(std::string{bytes}), out;
    ZipStreamFirstEntryToStream(zip, out);
  } catch (const EZipError&) {
  }
  return 0;
}
