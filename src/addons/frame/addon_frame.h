#pragma once
// The conventions every customer add-on follows. A command's result counts
// as success when it begins with "OK" (IsOkResult of db/process_queue.h).
// An add-on's settings are keys of the database parameters' section that
// gates it, read as written; numbers and dates of its files follow that
// section's regional convention; and the faults of a command go back to the
// user as a "ProcessLog.txt" attachment of the process row.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/regional_format.h"

namespace brulon {

class TZRKUserSession;

namespace addons {

// A setting of the add-on is missing or unusable; its message is the
// command's answer as it stands.
class EAddonSetting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A setting the add-on cannot do without is missing:
// "Error: Falta el parámetro " + section + "/" + key.
class EAddonSettingMissing : public EAddonSetting {
 public:
  EAddonSettingMissing(std::string_view section, std::string_view key);
};

// The key of the add-on's section as written; throws EAddonSettingMissing
// when it is missing or empty.
std::string RequireAddonSetting(const TZRKUserSession& session, std::string_view section, std::string_view key);

// "DateOrder" ("dmy", "mdy" or "ymd"; default "dmy") and "DecimalSeparator"
// ("." or ","; default "."; the other one groups thousands) of the section.
// A value that is none of these throws EAddonSetting naming it.
TRegionalFormat AddonRegionalFormat(const TZRKUserSession& session, std::string_view section);

// A number as that convention writes it: grouped thousands, `decimals`
// decimals ("1,500.00", or "1.500,00" with "," as decimal separator).
std::string FormatRegionalNumber(double value, int decimals, const TRegionalFormat& format);

// The answer of a command that an exception interrupted: "Error: " + the
// message, or `answer` + ": " + the message when the command had set an
// answer of its own for that case ("Error desconocido").
std::string InterruptedAnswer(std::string_view answer, std::string_view message);

// The failure of one workbook of a request, naming the workbook (the
// archive entry) unless the text already does: "text (entry)".
std::string WorkbookFailure(std::string_view text, std::string_view entry);

// An archive that holds none of the workbooks the add-on takes.
inline constexpr std::string_view kNoWorkbooks = "Error: El archivo ZIP no contiene archivos de Excel";

inline constexpr std::string_view kProcessLogName = "ProcessLog.txt";
inline constexpr std::string_view kReviewProcessLog = "Error: Revisar ProcessLog.txt";

// The process log of a command: `lines` joined by CR LF in Windows-1252,
// packed as the one entry "ProcessLog.txt" of a ZIP archive and attached to
// the process row (`File_Name` "ProcessLog.txt", `File_Type` "txt",
// `File_Size` 0, `File_DateTime` now). Throws std::runtime_error when the
// row cannot be written.
void AttachProcessLog(TZRKUserSession& session, std::string_view process_id, std::string_view company,
                      const std::vector<std::string>& lines);

}  // namespace addons
}  // namespace brulon
