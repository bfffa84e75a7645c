#pragma once
// What the bank statement members share: the account of a request, the
// dates of a queue row, and the stored form of a movement's key.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/date_time.h"

namespace brulon {

class TZRKUserSession;

namespace bank_statements {

// The treasury_our_account row of an account number in a company.
struct TOurAccount {
  std::string id;
  std::string number;
  std::string currency_id;
  std::string bank_id;
};
std::optional<TOurAccount> FindOurAccount(TZRKUserSession& session, std::string_view number,
                                          std::string_view company, std::string_view reference);
// The Unique_Id keys among `keys` (a load's movements) that statement lines
// of an account of the company hold: a movement whose key is among them was
// loaded before. Read by the index of company, account and key a few hundred
// keys at a time, so that a load reads what its file holds, not the
// account's whole history.
std::unordered_set<std::string> LoadedUniqueIds(TZRKUserSession& session, std::string_view account_id,
                                                std::string_view company, const std::vector<std::string>& keys,
                                                std::string_view reference);
// The Company of the account's bank row; empty when it has none.
std::string BankCompany(TZRKUserSession& session, std::string_view bank_id, std::string_view reference);

// A day of a queue row (DD/MM/YYYY[ hh:mm[:ss]] or YYYY-MM-DD), checked to
// be a date before it enters a filter; the time part is dropped.
std::optional<TDateTime> QueueDay(std::string_view text);
// "2024-01-31", for the date conditions.
std::string SqlDay(TDateTime day);
// The condition on [DateTime] of `column_prefix` ("tbs." or empty) for the
// days from `first` to `last`, both included; it holds only the two
// formatted dates.
std::string DayRangeCondition(std::string_view column_prefix, TDateTime first, TDateTime last);

// Unique_Id holds 60 characters: a longer key is stored as its first 43
// characters, "#" and 16 hex digits of its SHA-256, so the same movement
// always keeps its key and two long keys never merge.
std::string StoredUniqueId(std::string_view key);

// Whether `text` contains `part`; an empty part never matches.
bool Contains(std::string_view text, std::string_view part);

// The working folder of one request, removed with what it holds.
class TRequestFolder {
 public:
  explicit TRequestFolder(std::filesystem::path path);
  ~TRequestFolder();
  TRequestFolder(const TRequestFolder&) = delete;
  TRequestFolder& operator=(const TRequestFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes `bytes` as file `name` of the folder; throws std::runtime_error.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// "Error: Fecha inválida: <text>".
std::string BadDateText(std::string_view text);

}  // namespace bank_statements
}  // namespace brulon
