#pragma once
// The printer of this system: a page device that writes its print job as a
// PDF file, and the screen canvas that grids and the layout editor measure
// text on. Windows font names are drawn with metric-compatible free fonts
// ("Arial" as Liberation Sans, "Courier New" as Liberation Mono, "Times New
// Roman" as Liberation Serif).

#include <filesystem>
#include <memory>

#include "reports/print/page_device.h"

namespace brulon {

// Grids and forms are measured as on a screen of this resolution.
constexpr int kScreenPixelsPerInch = 96;

// US Letter sheets; `dots_per_inch` sets the pixel unit of the device. The
// file is created by BeginDoc (replacing an existing one) and completed by
// EndDoc; both throw std::runtime_error naming the file when it fails.
std::unique_ptr<TPageDevice> CreatePdfPageDevice(const std::filesystem::path& file,
                                                 int dots_per_inch = 300);

// A canvas that measures text as a screen of kScreenPixelsPerInch does.
std::unique_ptr<TCanvas> CreateScreenCanvas();

}  // namespace brulon
