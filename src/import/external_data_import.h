#pragma once
// Rows of an outside system staged in import_data_external, batch by batch,
// turned into GL journals (kind "JE") or bank statement lines (kind "BK").
// Each staged row is worked once and tagged in Process_Tags with
// "processImportOk" or "processImportError:" + the reason (cut to the
// column); tagged rows are never worked again, so a command run twice on a
// batch works only what the first run left untagged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"

namespace brulon {

class TZRKUserSession;

inline constexpr std::string_view kImportTagOk = "processImportOk";
inline constexpr std::string_view kImportTagError = "processImportError:";

// An amount of a staged row: trimmed, a lone "-" and empty text are 0, every
// "," removed, four decimals (ties to even). Throws std::runtime_error
// "Error Message DecodeStrCurr:" + the cleaned text when it is no number.
TCurrency DecodeStrCurr(std::string_view text);

class TExternalDataImport {
 public:
  explicit TExternalDataImport(TZRKUserSession& session) : session_(session) {}

  // Kind "JE" or "BK" (exact); any other kind reads and writes nothing.
  void ImportExternalData(const std::string& batch_id, const std::string& kind);
  // The rows of one journal: its master and lines are written together, or,
  // when one of them fails, nothing of it and every row tagged with the reason.
  void ImportExternalJournalRows(const std::vector<std::string>& ids);
  // One bank line per staged row.
  void ImportExternalBankRow(const std::string& id);

 private:
  void Tag(const std::string& id, std::string_view tag);

  TZRKUserSession& session_;
};

// The command of the utility keyword "ImportExternalData".
void ImportExternalData(TZRKUserSession& session, const std::string& batch_id, const std::string& kind);

}  // namespace brulon
