#pragma once
// The sample sheets the loader tests read in every file format: one list of
// cells, written as XLSX (libxlsxwriter), XLS (our BIFF8 writer) and CSV.

#include <filesystem>
#include <string>
#include <vector>

#include "biff8_writer.h"

namespace brulon::test {

// "Datos": texts, numbers, dates, empty cells, empty headers, blank rows.
TBiffSheet SampleDataSheet();
// "Duplicados": two headers equal but for case.
TBiffSheet SampleDuplicateSheet();

// The sheets as an XLSX file; dates get the number format `date_format`.
void WriteXlsx(const std::filesystem::path& file, const std::vector<TBiffSheet>& sheets,
               const char* date_format = "dd/mm/yyyy");
// One sheet as CSV text, every cell as the sheet shows it.
std::string CsvText(const TBiffSheet& sheet);

// The committed XLS fixture of both sample sheets, and the command that
// writes it again.
std::filesystem::path SampleXlsFixture();

}  // namespace brulon::test
