// Shared pieces of the bank statement members.
#include "treasury/bank_statement_common.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <stdexcept>

#include "base/date_utils.h"
#include "base/regional_format.h"
#include "base/resource_failure.h"
#include "base/strings.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon::bank_statements {

namespace {

constexpr std::string_view kSelectAccount =
    "SELECT * FROM *database*.[treasury_our_account] WHERE [Account_Number] = '*number*' AND "
    "[Company] = '*accountcompany*'";
// The key list is filled per batch by LoadedUniqueIds; company and account narrow the search, so
// the same key under another account does not count as loaded.
constexpr std::string_view kSelectLoadedKeys =
    "SELECT [Unique_Id] FROM *database*.[treasury_bank_statement] WHERE [Company] = '*keycompany*' AND "
    "[Bank_Account_Id] = '*currentid*' AND [Unique_Id] IN (*keys*)";
// Bounds the length of one IN list: 1200 distinct keys take three reads, of 500, 500 and 200.
constexpr size_t kKeysPerRead = 500;
constexpr std::string_view kSelectBank = "SELECT * FROM *database*.[banks] WHERE [Id] = '*currentid*'";

constexpr size_t kUniqueIdChars = 60;
// 43 kept characters, one "#" and 16 hex digits make exactly the 60 of kUniqueIdChars; change
// these numbers only together.
constexpr size_t kUniqueIdKeptChars = 43;

// Keeps the first 8 bytes of the digest, two hex digits each with the high half first: byte 0xAF
// becomes "af". Throws when the digest cannot be computed.
std::string Sha256Hex16(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 8)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// No matching row gives nullopt; otherwise the fields come from the row the query stands on after
// opening.
std::optional<TOurAccount> FindOurAccount(TZRKUserSession& session, std::string_view number,
                                          std::string_view company, std::string_view reference) {
  TQuery account;
  statements::Open(session, account, kSelectAccount, reference, {},
                   {statements::Param("number", number), statements::Param("accountcompany", company)});
  if (account.IsEmpty()) return std::nullopt;
  return TOurAccount{account.AsString("Id"), account.AsString("Account_Number"), account.AsString("Currency_Id"),
                     account.AsString("Bank_Id")};
}

// Works on a sorted copy without duplicates, so the caller's vector keeps its order and no key is
// asked for twice. With no keys the loop does not run, which also avoids an empty IN list.
std::unordered_set<std::string> LoadedUniqueIds(TZRKUserSession& session, std::string_view account_id,
                                                std::string_view company, const std::vector<std::string>& keys,
                                                std::string_view reference) {
  std::vector<std::string> wanted(keys);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // The server compares without regard to case or trailing blanks: the keys
  // it answers are compared again exactly by the caller's set.
  std::unordered_set<std::string> loaded;
  for (size_t first = 0; first < wanted.size(); first += kKeysPerRead) {
    // The last batch may be short, so its end is capped at the number of keys.
    const size_t last = std::min(first + kKeysPerRead, wanted.size());
    TQuery rows;
    statements::Open(session, rows, kSelectLoadedKeys, reference, account_id,
                     {statements::Param("keycompany", company),
                      statements::Param("keys", statements::QuotedList(wanted.begin() + static_cast<std::ptrdiff_t>(first),
                                                                       wanted.begin() + static_cast<std::ptrdiff_t>(last)))});
    for (rows.First(); !rows.Eof(); rows.Next()) loaded.insert(rows.AsString("Unique_Id"));
  }
  return loaded;
}

// An empty answer means either that no bank has this id or that its Company is empty; callers
// cannot tell the two apart.
std::string BankCompany(TZRKUserSession& session, std::string_view bank_id, std::string_view reference) {
  TQuery bank;
  statements::Open(session, bank, kSelectBank, reference, bank_id);
  return bank.IsEmpty() ? std::string() : bank.AsString("Company");
}

// Text that does not read as a date gives nullopt. A time of day is dropped, so results compare as
// whole days.
std::optional<TDateTime> QueueDay(std::string_view text) {
  std::optional<TDateTime> day = ReadRegionalDate(Trim(text));
  if (!day) return std::nullopt;
  return DateOf(*day);
}

// Cuts the eight digits into year, month and day: "20240305" becomes "2024-03-05".
std::string SqlDay(TDateTime day) {
  const std::string digits = DateToYYYYMMDD(day);
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

// Starts with AND, so it must follow an existing condition. The prefix is joined directly to the
// column name and must bring its own dot, as in "s.". Both days count in full: the lower bound is
// midnight of the first day, and DATE() strips the time so that 23:59 on the last day still
// matches.
std::string DayRangeCondition(std::string_view column_prefix, TDateTime first, TDateTime last) {
  const std::string column = std::string(column_prefix) + "DateTime";
  return "AND " + column + " >= '" + SqlDay(first) + "' AND DATE(" + column + ") <= '" + SqlDay(last) + "'";
}

// Length is counted in characters, not bytes. A key of 60 passes unchanged, while one of 61 is cut
// to 43 plus "#" and the hash. The hash covers the whole key, so long keys that share their first
// 43 characters still get different ids. Comparisons with stored ids need this same form.
std::string StoredUniqueId(std::string_view key) {
  if (CharacterCount(key) <= kUniqueIdChars) return std::string(key);
  return std::string(LeftCharacters(key, kUniqueIdKeptChars)) + "#" + Sha256Hex16(key);
}

// An empty part would be found at position 0 of every text, so it is ruled out first.
bool Contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

TRequestFolder::TRequestFolder(std::filesystem::path path) : path_(std::move(path)) {
  // A folder that already exists is accepted; a failure to create it throws.
  std::filesystem::create_directories(path_);
}

TRequestFolder::~TRequestFolder() {
  std::error_code ignored;
  // Removes the folder with everything in it, so files from Write must be used while this object
  // lives. The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TRequestFolder::Write(const std::string& name, std::string_view bytes) const {
  std::filesystem::path file = path_ / name;
  WriteFileBytes(file, bytes);
  return file;
}

std::string BadDateText(std::string_view text) { return "Error: Fecha inválida: " + std::string(text); }

}  // namespace brulon::bank_statements
