#pragma once
// What the Zimzam commands that read a report share: the report sheet of a
// queue row and the ASCII-only case changes of its texts.

#include <span>
#include <string>
#include <string_view>

#include "base/dataset.h"

namespace brulon {

class TZRKUserSession;

namespace zimzam {

inline constexpr std::string_view kLayoutError =
    "Error: El Layout no tiene las columnas necesarias para realiza la carga";

// Loads the first sheet of the workbook in the archive attached to queue row
// `id` into `sheet` (every cell as its text). Empty when loaded, otherwise
// the command's answer: "Error: No se puede abrir el archivo: " + the
// attachment's name, the loader's text, or kLayoutError when a column of
// `required` is missing (names matched without regard to case, not trimmed).
std::string LoadReportSheet(TZRKUserSession& session, const std::string& id, std::string_view reference,
                            std::span<const std::string_view> required, TVirtualTable& sheet);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// `text` without any of `characters`.
std::string Without(std::string text, std::string_view characters);

}  // namespace zimzam
}  // namespace brulon
