// Fuzz target: arbitrary bytes as an INI text (the rules of "server.ini",
// "db.ini", parameter texts and journal scripts). What the reader writes
// reads back as itself, and a write never adds more than the one section
// and the one key it was given, whatever their bytes; the line-keeping
// editor's reads after writes are those of its text read afresh.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/ini_files.h"

using namespace brulon;

namespace {

size_t ItemCount(const TMemIniFile& ini) {
  size_t items = 0;
  for (const auto& section : ini.Sections()) items += section.items.size();
  return items;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The line-keeping editor: a text without writes is itself; after a write
// (twice, the second changing the line the first put), its indexes read
// what a fresh reading of its text reads.
void CheckEditor(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  // A section name is written as given: one with a line break makes lines
  // of its own, which only a fresh reading tells apart.
  if (section.find_first_of("\r\n") != std::string_view::npos) return;
  TIniTextEditor editor(text);
  Check(editor.Text() == text);
  editor.WriteString(section, key, value);
  editor.WriteString(section, key, "2");
  editor.WriteString("Otra", key, value);
  const TIniTextEditor fresh(editor.Text());
  for (std::string_view name : {section, std::string_view("Otra")}) {
    Check(editor.SectionExists(name) == fresh.SectionExists(name));
    Check(editor.ReadString(name, key, "\x01") == fresh.ReadString(name, key, "\x01"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The text, then after the first two NULs a section, a key and a value to write.
  size_t first = input.find('\0');
  size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  size_t third = second == std::string_view::npos ? second : input.find('\0', second + 1);
  std::string_view text = input.substr(0, first);

  TMemIniFile ini;
  MemIniSetText(ini, text);
  std::string saved = MemIniGetText(ini);
  TMemIniFile again;
  MemIniSetText(again, saved);
  Check(MemIniGetText(again) == saved);
  for (const std::string& name : ini.SectionNames()) {
    MemIniReadSectionValues(ini, name);
    if (const auto* section = ini.FindSection(name))
      for (const auto& item : section->items) ini.ReadString(name, item.key, "default");
  }
  IniTextReadString(text, "BrulonBackEnd", "APIRestServer_uriFull", "x");

  if (third == std::string_view::npos) return 0;
  std::string_view section = input.substr(first + 1, second - first - 1);
  std::string_view key = input.substr(second + 1, third - second - 1);
  std::string_view value = input.substr(third + 1);
  CheckEditor(text, section, key, value);
  size_t sections = ini.Sections().size(), items = ItemCount(ini);
  try {
    ini.WriteString(section, key, value);
  } catch (const std::invalid_argument&) {
    Check(MemIniGetText(ini) == saved);  // a refused write changes nothing
    return 0;
  }
  TMemIniFile reread;
  MemIniSetText(reread, MemIniGetText(ini));
  Check(reread.Sections().size() <= sections + 1);
  Check(ItemCount(reread) <= items + 1);
  return 0;
}
