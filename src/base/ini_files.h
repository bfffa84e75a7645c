#pragma once
// INI texts and files, one set of rules for "server.ini", "db.ini",
// parameter texts and journal scripts: lines trimmed, ";" comments, section
// and key names compared without regard to case, the first occurrence of a
// section wins, a missing key gives the caller's default.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brulon {

// The in-memory INI: sections in order, each a list of items in order.
class TMemIniFile {
 public:
  struct Item {
    std::string key;
    std::string value;
    bool has_value = false;  // a line without "=" is a key without value
  };
  struct Section {
    std::string name;
    std::vector<Item> items;
  };

  // Clears and loads from text.
  void SetText(std::string_view text);
  // The whole INI as text: "[name]", its items as key=value, an empty line;
  // every line ended by CR LF.
  std::string GetText() const;
  void Clear() {
    sections_.clear();
    section_index_.clear();
    key_index_.clear();
  }

  // The value of Key in Section, or `default_value` when either is absent
  // or the key has no value.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // Sets Key in Section to `value`: the first item of that name is changed,
  // or a new item (and section) is added at the end. A section, key or
  // value holding CR or LF, and a key holding "=" or beginning with "[" or
  // ";", throw std::invalid_argument (the value unnamed): what is written
  // reads back as itself, never as another key or section.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool SectionExists(std::string_view section) const;
  // Removes the section with all its keys; nothing when it is absent.
  void EraseSection(std::string_view section);
  // The items of one section as key=value lines, each ended by CR LF.
  std::string ReadSectionValues(std::string_view section) const;
  // Section names in order; the items of one section in order (empty when absent).
  std::vector<std::string> SectionNames() const;
  const Section* FindSection(std::string_view section) const;
  const std::vector<Section>& Sections() const { return sections_; }

 private:
  std::vector<Section> sections_;
  // Lower-cased names to positions, so that a read does not scan: section
  // name -> section; per section, key -> its first item.
  std::unordered_map<std::string, size_t> section_index_;
  std::vector<std::unordered_map<std::string, size_t>> key_index_;
};

// The file's text read as UTF-8 (a BOM skipped), each line ended by CR LF;
// empty when the file does not exist.
std::string LoadIniText(const std::filesystem::path& file);
// The file's INI as LoadIniText reads it, parsed; null when the file does not
// exist or its text is empty. The parse is shared and kept by the file's
// identity and change stamps (device, inode, size, modification and status
// change times), so an edit, a replace or a delete counts at the next call.
// A file changed within the last seconds is read again on every call: its
// next edit could fall within the same timestamp tick.
std::shared_ptr<const TMemIniFile> LoadIniFileShared(const std::filesystem::path& file);
// Empty when `ini_text` is empty; otherwise the value or `default_value`.
std::string IniTextReadString(std::string_view ini_text, std::string_view section,
                              std::string_view key, std::string_view default_value);
// Empty when the file does not exist (not the default).
std::string IniFileReadString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view default_value);

void MemIniSetText(TMemIniFile& ini, std::string_view text);
std::string MemIniGetText(const TMemIniFile& ini);
std::string MemIniReadSectionValues(const TMemIniFile& ini, std::string_view section);

}  // namespace brulon

namespace brulon {

// An INI text edited in place. Reads follow TMemIniFile's rules (trimmed
// lines, ";" comments, names without regard to case, the first occurrence of
// a section and of a key wins); a write changes only the line of the key it
// sets, adds a new key after the last line of its section and a new section
// at the end. Every other line, repeated sections and comments included,
// stays byte for byte, so a rewrite loses nothing of a document.
class TIniTextEditor {
 public:
  explicit TIniTextEditor(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
  // The key is written as given here; the section header keeps its own form.
  // A line break in the key or the value becomes a blank (the one-line rule
  // of base/ini_values.h), so that a write never adds a line of its own.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool SectionExists(std::string_view section) const;
  std::string Text() const;

 private:
  struct Line {
    std::string text;  // without its line break
    std::string end;   // "\r\n", "\n", "\r" or empty for a last line without one
  };
  // The lines before the first header, or one section: its header line and
  // the lines up to the next header. Each key's first line is indexed by
  // its lower-cased name, so that reads and writes do not scan the text.
  struct Block {
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> keys;
  };
  // Splits `text` into blocks and indexes them.
  void Parse(std::string_view text);
  void AddLine(Line line);
  // WriteString's line `text` put in place, the indexes kept.
  void WriteIndexed(std::string_view section, std::string_view key, std::string text);
  const Block* FindSection(std::string_view section) const;

  std::vector<Block> blocks_;  // the first holds the lines before any header
  std::unordered_map<std::string, size_t> sections_;  // lower-cased name -> its first block
  std::string line_end_;  // the document's own line break, for new lines
};

}  // namespace brulon
