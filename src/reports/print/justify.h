#pragma once
// Blank padding of fixed-width text columns, counted in characters.

#include <string>
#include <string_view>

#include "reports/print/page_device.h"

namespace brulon {

// `text` filled with blanks on the right to `width`. A longer text loses the
// 100 characters after `width`, so one longer than width + 100 stays longer.
std::string PadTextRight(std::string_view text, int width);
// Right-aligned: blanks before a text that fits, then PadTextRight.
std::string PadTextLeft(std::string_view text, int width);
// Centred: half the spare blanks (rounded down) before, then PadTextRight,
// so an odd blank goes to the right.
std::string PadTextCenter(std::string_view text, int width);
// PadTextRight for left alignment, PadTextLeft for right, else centred.
std::string PadText(std::string_view text, int width, int alignment);

}  // namespace brulon
