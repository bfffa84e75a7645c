#include "base/ini_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/ini_values.h"
#include "base/strings.h"
#include "base/text_case.h"

namespace brulon {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

void AppendItemLine(std::string& out, const TMemIniFile::Item& item) {
  out.append(item.key);
  if (item.has_value) {
    out.push_back('=');
    out.append(item.value);
  }
  out.append("\r\n");
}

}  // namespace

void TMemIniFile::SetText(std::string_view text) {
  Clear();
  Section* current = nullptr;  // null before the first section and inside a repeated one
  for (std::string_view raw : SplitLines(text)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      if (!section_index_.emplace(LowerCase(name), sections_.size()).second) {
        current = nullptr;  // the first occurrence of a section wins
      } else {
        sections_.push_back(Section{std::string(name), {}});
        key_index_.emplace_back();
        current = &sections_.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    Item item;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      item.key = std::string(line);
    } else {
      item.key = std::string(TrimRight(line.substr(0, equals)));
      item.value = std::string(TrimLeft(line.substr(equals + 1)));
      item.has_value = true;
    }
    key_index_.back().emplace(LowerCase(item.key), current->items.size());  // keeps the first
    current->items.push_back(std::move(item));
  }
}

std::string TMemIniFile::GetText() const {
  std::string out;
  for (const Section& section : sections_) {
    out.append("[").append(section.name).append("]\r\n");
    for (const Item& item : section.items) AppendItemLine(out, item);
    out.append("\r\n");
  }
  return out;
}

void TMemIniFile::EraseSection(std::string_view section) {
  auto found = section_index_.find(LowerCase(section));
  if (found == section_index_.end()) return;
  const size_t position = found->second;
  section_index_.erase(found);
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(position));
  key_index_.erase(key_index_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [name, index] : section_index_)
    if (index > position) --index;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view section) const {
  auto found = section_index_.find(LowerCase(section));
  return found == section_index_.end() ? nullptr : &sections_[found->second];
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  auto found_section = section_index_.find(LowerCase(section));
  if (found_section == section_index_.end()) return std::string(default_value);
  const auto& keys = key_index_[found_section->second];
  auto found_key = keys.find(LowerCase(key));
  if (found_key == keys.end()) return std::string(default_value);
  // The first item of that name decides, even when it has no value.
  const Item& item = sections_[found_section->second].items[found_key->second];
  return item.has_value ? item.value : std::string(default_value);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A line break would write a line of its own, which reads back as another
  // key or section once the text is saved and loaded again.
  auto breaks = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  auto shown = [](std::string_view text) { return IniValueOneLine(LeftCharacters(text, 60)); };
  if (breaks(section) || breaks(key) || breaks(value))
    throw std::invalid_argument("INI key '" + shown(key) + "' of section '" + shown(section) +
                                "' not written: its section, key or value holds a line break");
  // Nor may a key read back as something else: "[x" with the value "y]"
  // would be the section line "[x=y]", ";k" a comment, "a=b" the key "a".
  std::string_view trimmed = Trim(key);
  if (key.find('=') != std::string_view::npos || trimmed.starts_with('[') || trimmed.starts_with(';'))
    throw std::invalid_argument("INI key '" + shown(key) + "' of section '" + shown(section) +
                                "' not written: a key may not hold \"=\" nor begin with \"[\" or \";\"");
  auto [found_section, added] = section_index_.emplace(LowerCase(section), sections_.size());
  if (added) {
    sections_.push_back(Section{std::string(section), {}});
    key_index_.emplace_back();
  }
  Section& target = sections_[found_section->second];
  auto [found_key, new_key] = key_index_[found_section->second].emplace(LowerCase(key), target.items.size());
  if (new_key) target.items.push_back(Item{std::string(key), {}, false});
  Item& item = target.items[found_key->second];
  item.value = std::string(value);
  item.has_value = true;
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

std::string TMemIniFile::ReadSectionValues(std::string_view section) const {
  std::string out;
  if (const Section* found = FindSection(section))
    for (const Item& item : found->items) AppendItemLine(out, item);
  return out;
}

std::vector<std::string> TMemIniFile::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::string LoadIniText(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return {};
  std::string bytes = ReadFileBytes(file);
  std::string_view text = bytes;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  if (!IsValidUtf8(text)) throw std::runtime_error("The INI file is not valid UTF-8: " + file.string());
  return JoinLinesCrLf(SplitLines(text));
}

std::string IniTextReadString(std::string_view ini_text, std::string_view section, std::string_view key,
                              std::string_view default_value) {
  if (ini_text.empty()) return {};
  TMemIniFile ini;
  ini.SetText(ini_text);
  return ini.ReadString(section, key, default_value);
}

namespace {

// What tells one version of a file from another: a write changes the size
// or the modification time, any change (a chmod, a copy keeping its times)
// the status change time, a replace by rename the inode and that time.
struct TFileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified, changed;
  bool operator==(const TFileStamp& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

TFileStamp StampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A file's times come from a clock that moves a tick at a time: an edit in
// the tick of the read before it could keep the stamp. A stamp this close
// to now is not trusted.
constexpr time_t kSettledSeconds = 2;

bool Settled(const TFileStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t newest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return now.tv_sec - newest >= kSettledSeconds;
}

struct TIniCache {
  // Settings files are few; a process that reads many files starts over.
  static constexpr size_t kMaxFiles = 64;
  std::mutex mutex;
  std::map<std::string, std::pair<TFileStamp, std::shared_ptr<const TMemIniFile>>> files;
};

TIniCache& IniCache() {
  static TIniCache cache;
  return cache;
}

std::shared_ptr<const TMemIniFile> ParseIniFile(const std::filesystem::path& file) {
  const std::string text = LoadIniText(file);
  if (text.empty()) return nullptr;
  auto ini = std::make_shared<TMemIniFile>();
  ini->SetText(text);
  return ini;
}

}  // namespace

std::shared_ptr<const TMemIniFile> LoadIniFileShared(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    return ParseIniFile(file);  // answers or raises as an uncached read does
  }
  const TFileStamp stamp = StampOf(info);
  TIniCache& cache = IniCache();
  const std::string key = file.string();
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.files.find(key);
    if (found != cache.files.end() && found->second.first == stamp) return found->second.second;
  }
  std::shared_ptr<const TMemIniFile> ini = ParseIniFile(file);
  // The stamp of what was read: a write between the stat and the read
  // leaves a stamp the next call does not match.
  struct stat after {};
  const bool unchanged = stat(file.c_str(), &after) == 0 && StampOf(after) == stamp;
  std::lock_guard lock(cache.mutex);
  if (unchanged && Settled(stamp)) {
    if (cache.files.size() >= TIniCache::kMaxFiles) cache.files.clear();
    cache.files[key] = {stamp, ini};
  } else {
    cache.files.erase(key);
  }
  return ini;
}

std::string IniFileReadString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view default_value) {
  const std::shared_ptr<const TMemIniFile> ini = LoadIniFileShared(file);
  return ini ? ini->ReadString(section, key, default_value) : std::string();
}

void MemIniSetText(TMemIniFile& ini, std::string_view text) { ini.SetText(text); }
std::string MemIniGetText(const TMemIniFile& ini) { return ini.GetText(); }
std::string MemIniReadSectionValues(const TMemIniFile& ini, std::string_view section) {
  return ini.ReadSectionValues(section);
}

}  // namespace brulon

namespace brulon {
namespace {

// The name of a section header line, when the trimmed line is one.
std::optional<std::string_view> HeaderName(std::string_view raw) {
  std::string_view line = Trim(raw);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return Trim(line.substr(1, line.size() - 2));
}

// The lower-cased name of a key line, nullopt for a blank or comment line;
// a line without "=" is all name.
std::optional<std::string> KeyName(std::string_view raw) {
  std::string_view line = Trim(raw);
  if (line.empty() || line.front() == ';') return std::nullopt;
  return LowerCase(TrimRight(line.substr(0, line.find('='))));
}

}  // namespace

TIniTextEditor::TIniTextEditor(std::string_view text) { Parse(text); }

void TIniTextEditor::Parse(std::string_view text) {
  blocks_.assign(1, Block{});
  sections_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      AddLine(Line{std::string(text.substr(start)), {}});
      break;
    }
    size_t next = stop + 1;
    if (text[stop] == '\r' && next < text.size() && text[next] == '\n') ++next;
    AddLine(Line{std::string(text.substr(start, stop - start)), std::string(text.substr(stop, next - stop))});
    start = next;
  }
  line_end_ = "\r\n";
  for (const Block& block : blocks_)
    for (const Line& line : block.lines)
      if (!line.end.empty()) {
        line_end_ = line.end;
        return;
      }
}

// Appends a line read or written at the document's end: a header starts a
// block; the first section of a name and the first line of a key count.
void TIniTextEditor::AddLine(Line line) {
  if (auto header = HeaderName(line.text)) {
    sections_.try_emplace(LowerCase(*header), blocks_.size());
    blocks_.emplace_back();
  } else if (blocks_.size() > 1) {
    if (auto name = KeyName(line.text)) blocks_.back().keys.try_emplace(std::move(*name), blocks_.back().lines.size());
  }
  blocks_.back().lines.push_back(std::move(line));
}

const TIniTextEditor::Block* TIniTextEditor::FindSection(std::string_view section) const {
  auto found = sections_.find(LowerCase(Trim(section)));
  return found == sections_.end() ? nullptr : &blocks_[found->second];
}

std::string TIniTextEditor::ReadString(std::string_view section, std::string_view key,
                                       std::string_view default_value) const {
  const Block* block = FindSection(section);
  if (!block) return std::string(default_value);
  auto found = block->keys.find(LowerCase(key));
  if (found == block->keys.end()) return std::string(default_value);
  std::string_view line = Trim(block->lines[found->second].text);
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::string(default_value);
  return std::string(TrimLeft(line.substr(equals + 1)));
}

bool TIniTextEditor::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

void TIniTextEditor::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string text = IniValueOneLine(key) + "=" + IniValueOneLine(value);
  if (HeaderName(text)) {
    // A line that reads as a header ("[a" = "b]") splits its section: the
    // rare write that only a new reading of the whole text indexes.
    WriteIndexed(section, key, std::move(text));
    Parse(Text());
    return;
  }
  WriteIndexed(section, key, std::move(text));
}

void TIniTextEditor::WriteIndexed(std::string_view section, std::string_view key, std::string text) {
  auto found = sections_.find(LowerCase(Trim(section)));
  if (found != sections_.end()) {
    Block& block = blocks_[found->second];
    if (auto line = block.keys.find(LowerCase(key)); line != block.keys.end()) {
      block.lines[line->second].text = std::move(text);
      return;
    }
    size_t after = block.lines.size();  // behind the section's last non-blank line
    while (after > 1 && Trim(block.lines[after - 1].text).empty()) --after;
    // Only blank lines follow: no indexed key moves.
    block.lines.insert(block.lines.begin() + static_cast<std::ptrdiff_t>(after), Line{std::move(text), line_end_});
    if (block.lines[after - 1].end.empty()) block.lines[after - 1].end = line_end_;
    // Indexed as a reading finds it: by the line's own name.
    if (auto name = KeyName(block.lines[after].text)) block.keys.try_emplace(std::move(*name), after);
    return;
  }
  std::vector<Line>& last = blocks_.back().lines;
  if (!last.empty() && last.back().end.empty()) last.back().end = line_end_;
  if (!last.empty() && !Trim(last.back().text).empty()) last.push_back(Line{{}, line_end_});
  AddLine(Line{"[" + std::string(section) + "]", line_end_});
  AddLine(Line{std::move(text), line_end_});
  AddLine(Line{{}, line_end_});
}

std::string TIniTextEditor::Text() const {
  std::string out;
  for (const Block& block : blocks_)
    for (const Line& line : block.lines) out.append(line.text).append(line.end);
  return out;
}

}  // namespace brulon
