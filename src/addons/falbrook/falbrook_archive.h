#pragma once
// What the loaders whose routine ends its own queue row share: the unit in
// which a row's work and its end are written together, and the archive the
// row carries, its first attachment unpacked for the loader's spreadsheets,
// with the ends every loader gives when it cannot be.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TAddonIntake;
class TZRKUserSession;

namespace falbrook {

inline constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";

// `reason` as a row's error text: as it is when it begins with "Error", else
// behind "Error: ".
std::string ErrorText(std::string_view reason);

// How a loader leaves its row, and what it answers.
struct TRowEnd {
  std::string answer;         // the routine's answer
  std::optional<int> status;  // the row's final status; none: the row waits at 10
  std::string message;        // Last_Status_Info; on a waiting row its note, none when empty

  // 70 when `outcome` begins with "OK", else 9; the outcome as message and answer.
  static TRowEnd Finish(std::string outcome);
  // At `status` with `message`, answering `message`.
  static TRowEnd Ended(int status, std::string message);
  // The row waits for a later run, with `note` (unless empty) as its message.
  static TRowEnd Waits(std::string answer, std::string note = {});
};

// What a routine throws when the end it writes on a row the run order works
// cannot be written: the run order's unit is undone and the row waits.
class TRowNotEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Works row `vid` as one unit with its end: what `work` writes and the end it
// answers stay together or not at all. An end that cannot be written undoes
// the work and the row waits for the next cycle, answering why; so does a
// unit whose database went away, and one lost to another transaction runs
// again. An exception out of `work` undoes the work and ends the row at 9
// with "Error: " and its reason. Failures are logged naming `where`.
std::string WorkOwnRow(TZRKUserSession& db, const std::string& vid, std::string_view where,
                       const std::function<TRowEnd()>& work);

// Unpacks the entries of `extensions` from the first attachment of row `vid`.
// Empty when they are there to read; otherwise the loader's end: without an
// archive to read "Archivo ZIP Inválido..." with the row waiting at 10 for a
// later run, and for a hostile entry the same text with the reason, the row
// ended at 9.
std::optional<TRowEnd> UnpackSpreadsheets(TAddonIntake& intake, const std::string& vid,
                                          const std::vector<std::string>& extensions);

}  // namespace falbrook
}  // namespace brulon
