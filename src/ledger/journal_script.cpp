/*
 * Turns the text of a journal script into typed values in three steps. A section is copied out of
 * the INI text into a map under lower-cased keys, a reader replaces the references in a value with
 * fields of the current source row, and the free functions at the end convert the resulting text.
 * Bad or absent text falls back to a default instead of raising an error here. The reader holds
 * its section and row by reference, so both must outlive it.
 */
#include "ledger/journal_script.h"

#include <limits>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "ledger/expression_evaluator.h"
#include "ledger/script_references.h"

namespace brulon {

TJournalSection::TJournalSection(const TMemIniFile::Section* section) {
  // A null section leaves the map empty, so its keys read as absent ones do.
  if (section == nullptr) return;
  values_.reserve(section->items.size());
  for (const TMemIniFile::Item& item : section->items)
    values_.emplace(LowerCase(item.key), item.has_value ? item.value : std::string());  // first wins
}

std::string TJournalSection::Raw(std::string_view key) const {
  // Generators read hundreds of keys a journal, all of them ASCII: those are
  // folded on the stack, as LowerCase folds them.
  char folded[128];
  // Longer keys, and those with a byte of 0x80 or above, take the LowerCase path below; both paths
  // must fold ASCII alike or stored keys would be missed.
  if (key.size() <= sizeof folded) {
    bool ascii = true;
    for (size_t i = 0; i < key.size() && ascii; ++i) {
      const unsigned char c = static_cast<unsigned char>(key[i]);
      ascii = c < 0x80;
      folded[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (ascii) {
      auto found = values_.find(std::string_view(folded, key.size()));
      return found == values_.end() ? std::string() : found->second;
    }
  }
  auto found = values_.find(LowerCase(key));
  return found == values_.end() ? std::string() : found->second;
}

std::string TJournalSection::EntryKey(int entry, std::string_view suffix) {
  std::string key = "Asiento." + std::to_string(entry);
  key.append(suffix);
  return key;
}

int TJournalSection::LimitRecords() const {
  // The default replaces only text that is no 32-bit whole number: "0" stays 0, and "250" gives
  // 250 and a line limit of 2500.
  return ScriptWholeNumberOr(Raw("Asiento.LimitRecords"), kDefaultJournalRecordLimit);
}

bool TJournalSection::HasDetailEntry(int entry) const {
  return entry >= 2 && !Raw(EntryKey(entry, ".Detail.Account")).empty();
}

bool TJournalSection::HasResumenEntry(int entry) const {
  return entry >= 1 && !Raw(EntryKey(entry, ".Resumen.Account")).empty();
}

std::vector<int> TJournalSection::DetailEntries() const {
  std::vector<int> entries;
  // With accounts at 2, 3 and 5 this yields 2 and 3.
  for (int entry = 2; HasDetailEntry(entry); ++entry) entries.push_back(entry);
  return entries;
}

std::vector<int> TJournalSection::ResumenEntries() const {
  std::vector<int> entries;
  for (int entry = 1; HasResumenEntry(entry); ++entry) entries.push_back(entry);
  return entries;
}

TJournalSection TJournalScript::Section(int ordinal) const {
  return TJournalSection(ini_.FindSection(SectionName(ordinal)));
}

std::vector<TJournalSection> TJournalScript::JournalSections() const {
  std::vector<TJournalSection> sections;
  for (int ordinal = 1;; ++ordinal) {
    TJournalSection section = Section(ordinal);
    // This is the loop's only exit: a missing section comes back empty, so its Query1 is empty
    // too.
    if (section.Query1().empty()) break;
    sections.push_back(std::move(section));
  }
  return sections;
}

std::string TJournalValueReader::Text(std::string_view key) const {
  return ReplaceDatasetFields(row_, section_.Raw(key));
}

bool TJournalValueReader::Condition(std::string_view key) const {
  // Trimming applies to the script's own text, before the row's fields are put in.
  std::string condition = ReplaceDatasetFields(row_, Trim(section_.Raw(key)));
  return condition.empty() || EvaluateJournalCondition(condition);
}

double TJournalValueReader::Amount(std::string_view key, int decimals, TEditExp& evaluator) const {
  // The evaluator keeps this text after the call, replacing whatever it held.
  evaluator.SetText(Text(key));
  return EvaluatorAmount(evaluator, decimals);
}

double TJournalValueReader::Number(std::string_view key) const { return ScriptNumber(Text(key)); }

int TJournalValueReader::WholeNumber(std::string_view key) const { return ScriptWholeNumber(Text(key)); }

std::optional<TDateTime> TJournalValueReader::Date(std::string_view key) const {
  return ScriptDate(Text(key));
}

double EvaluatorAmount(TEditExp& evaluator, int decimals) {
  // With 0 decimals, 2.5 becomes 2 and 3.5 becomes 4.
  return RoundHalfEven(ScriptNumber(evaluator.SValue()), decimals);
}

double ScriptNumber(std::string_view text) { return ParseNumber(text).value_or(0); }

int ScriptWholeNumberOr(std::string_view text, int default_value) {
  // Parsed as 64 bits so the range can be tested before narrowing: "3000000000" gives the default,
  // not a wrapped number.
  std::optional<int64_t> number = ParseInteger(text);
  // A whole number is the platform's 32-bit integer.
  if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
    return default_value;
  return static_cast<int>(*number);
}

int ScriptWholeNumber(std::string_view text) { return ScriptWholeNumberOr(text, 0); }

std::optional<TDateTime> ScriptDate(std::string_view text) {
  // Dates are written as the database layer writes them into references.
  return SqlTextToDateTime(Trim(text));
}

bool IsDebitType(std::string_view raw) { return UpperCase(raw) == "DEBIT"; }

// The key asks whether to delete, so the sense is inverted: an absent key answers false here. The
// text is not trimmed, so " FALSE" does not match.
bool KeepsZeroAmounts(std::string_view raw) { return UpperCase(raw) == "FALSE"; }

bool IsReclassification(std::string_view text) {
  std::string_view value = Trim(text);
  return value == "1" || UpperCase(value) == "TRUE";
}

bool IsIepsTaxType(std::string_view text) { return Trim(text) == "IEPS"; }

}  // namespace brulon
