#pragma once
// The archive a loader's queue row carries: its first attachment unpacked
// for the loader's spreadsheets, with the answers every loader gives when it
// cannot be.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TAddonIntake;
class TZRKUserSession;

namespace falbrook {

inline constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";

// Unpacks the entries of `extensions` from the first attachment of row `vid`.
// Empty when they are there to read; otherwise the loader's answer: without
// an archive to read "Archivo ZIP Inválido..." with the row left at 10 for a
// later run, and for a hostile entry the same text with the reason, the row
// ended at 9.
std::optional<std::string> UnpackSpreadsheets(TZRKUserSession& db, TAddonIntake& intake, const std::string& vid,
                                              const std::vector<std::string>& extensions);

}  // namespace falbrook
}  // namespace brulon
