#pragma once
// Journal scripts: the INI text kept in journals_config that tells the journal
// generator how to turn one source record into journals. Sections Poliza1,
// Poliza2, ... each describe one journal: section keys (Asiento.Query1, ...),
// the header (entry 1, ".Master." keys), detail entries from 2 (".Detail.")
// and summary entries from 1 (".Resumen."). Every value is read as text and
// then treated by its kind: raw, text, condition, amount, number, whole
// number or date.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/date_time.h"
#include "base/ini_files.h"

namespace brulon {

class TEditExp;
class TScriptRowSource;

// Source rows and lines per journal when "Asiento.LimitRecords" gives no
// whole number; the line limit is ten times the record limit.
inline constexpr int kDefaultJournalRecordLimit = 1000;

// The key and value list of one journal section. Keys compare without regard
// to case; the first line of a key is the one read; an absent key, or a key
// line without "=", reads as the empty text.
class TJournalSection {
 public:
  TJournalSection() = default;
  explicit TJournalSection(const TMemIniFile::Section* section);

  bool Empty() const { return values_.empty(); }
  std::string Raw(std::string_view key) const;

  // Keys of an entry: "Asiento." + entry number + suffix, for example
  // DetailKey(3, ".Detail.Account") is "Asiento.3.Detail.Account".
  static std::string EntryKey(int entry, std::string_view suffix);
  static std::string MasterKey(std::string_view suffix) { return EntryKey(1, suffix); }

  // Section keys, all raw.
  std::string Query1() const { return Raw("Asiento.Query1"); }
  std::string Query2() const { return Raw("Asiento.Query2"); }
  std::string SourceDataBase() const { return Raw("Asiento.SourceDataBase"); }
  std::string TargetDataBase() const { return Raw("Asiento.TargetDataBase"); }
  int LimitRecords() const;
  int64_t LineLimit() const { return int64_t{10} * LimitRecords(); }

  // Entries in reading order: detail entries 2, 3, ... and summary entries
  // 1, 2, ..., each list up to the first number whose Account is absent or
  // empty, so entries after a gap are never read.
  bool HasDetailEntry(int entry) const;
  bool HasResumenEntry(int entry) const;
  std::vector<int> DetailEntries() const;
  std::vector<int> ResumenEntries() const;

 private:
  // Looked up by a string_view, so that a key needs no copy of its own.
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  std::unordered_map<std::string, std::string, TKeyHash, std::equal_to<>> values_;  // lower-cased key -> value
};

// A whole script.
class TJournalScript {
 public:
  TJournalScript() = default;
  explicit TJournalScript(std::string_view config) { SetText(config); }
  void SetText(std::string_view config) { MemIniSetText(ini_, config); }

  static std::string SectionName(int ordinal) { return "Poliza" + std::to_string(ordinal); }
  // Section "Poliza" + ordinal; empty when absent.
  TJournalSection Section(int ordinal) const;
  // Whether that section makes a journal: its Asiento.Query1 is not empty.
  bool HasJournal(int ordinal) const { return !Section(ordinal).Query1().empty(); }
  // The journal sections in reading order, Poliza1 on, up to the first whose
  // Asiento.Query1 is absent or empty.
  std::vector<TJournalSection> JournalSections() const;

 private:
  TMemIniFile ini_;
};

// The values of one section read against the current row of its source
// query. Every kind but raw has its references replaced first.
class TJournalValueReader {
 public:
  TJournalValueReader(const TJournalSection& section, const TScriptRowSource& row)
      : section_(section), row_(row) {}

  std::string Raw(std::string_view key) const { return section_.Raw(key); }
  std::string Text(std::string_view key) const;
  // Trimmed, references replaced; an empty result holds.
  bool Condition(std::string_view key) const;
  // The replaced text becomes the evaluator's text; its value, rounded.
  double Amount(std::string_view key, int decimals, TEditExp& evaluator) const;
  double Number(std::string_view key) const;
  int WholeNumber(std::string_view key) const;
  std::optional<TDateTime> Date(std::string_view key) const;

 private:
  const TJournalSection& section_;
  const TScriptRowSource& row_;
};

// The conversions of the value kinds, on texts whose references are replaced.
// An amount: the evaluator's SValue read as a number (0 when it is not one),
// rounded to `decimals` with halves to the even neighbour.
double EvaluatorAmount(TEditExp& evaluator, int decimals);
double ScriptNumber(std::string_view text);               // 0 when not a number
int ScriptWholeNumber(std::string_view text);              // 0 when not a whole number
int ScriptWholeNumberOr(std::string_view text, int default_value);
std::optional<TDateTime> ScriptDate(std::string_view text);  // a date, or a date and time

// How the generator reads some raw and text values.
bool IsDebitType(std::string_view raw);                // ".Type": "DEBIT" in any case
bool KeepsZeroAmounts(std::string_view raw);           // ".Detail.DeleteIfAmountCero": "FALSE" in any case
bool IsReclassification(std::string_view text);        // trimmed, "TRUE" in any case or "1"
bool IsIepsTaxType(std::string_view text);             // trimmed, exactly "IEPS"

}  // namespace brulon
