#pragma once
// Workbooks rendered as PDF by LibreOffice run headless as an outside
// converter ("soffice --convert-to pdf"), each run with a profile folder of
// its own and a time limit. Without LibreOffice the conversion fails with a
// clear error; it never answers an empty document.

#include <string>

#include "office/memory_stream.h"

namespace brulon {

struct TPdfConverterSettings {
  // The converter program: a name looked up in PATH, or a path.
  std::string program = "soffice";
  // Seconds one conversion may take before it is stopped.
  int timeout_seconds = 120;
};

// Settings of the server; they affect every thread.
TPdfConverterSettings PdfConverterSettings();
void SetPdfConverterSettings(const TPdfConverterSettings& settings);

// Renders the workbook held in `xls_stream` (XLSX, XLS or CSV, told by its
// content) with all its visible sheets into one PDF document, written at
// `pdf_stream`'s position. Answers true; throws std::runtime_error when the
// converter is missing, fails, runs out of time or produces no PDF.
bool XlsStreamToPdfStream(TMemoryStream& xls_stream, TMemoryStream& pdf_stream);

}  // namespace brulon
