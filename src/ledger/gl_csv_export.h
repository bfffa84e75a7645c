#pragma once
// Export of a month's posted journal lines of one company as a CSV file in
// the fixed 34-column layout that outside ledger systems load, zipped and
// attached to its queue row ("GLExport1").

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TDataset;

class TprocessExportGLTransactions : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TprocessExportGLTransactions";
  static constexpr std::string_view kProcessType = "GLExport1";

  // Every "GLExport1" row in status 10: "OK", or the failed rows' texts
  // each after "|". A failing read of the pending rows or of a row throws
  // and leaves the rows at 10.
  std::string Execute_Bulk() override;
  // Exports for queue row `vid`; "OK" or the error text stored in the row.
  std::string CreateSAPcsv(const std::string& vid);
};

// The CSV text: header and one CR LF ended line per row of `lines` (the
// export query's columns), in the ANSI code page.
std::string GLExportCsvText(TDataset& lines);

}  // namespace brulon
