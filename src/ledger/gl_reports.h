#pragma once
// The daybook and ledger text reports of one month of posted journals of one
// legal entity, answered from the process queue: rows of Process_Type
// "GL_Daybook" and "GL_Ledger" get a fixed-width text report, zipped and
// attached to the row, and end at 70 (done) or 9 (error).

#include <string>
#include <string_view>

#include "db/process_base.h"
#include "base/numbers.h"

namespace brulon {

class TprocessGLReports : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TprocessGLReports";

  // Every pending daybook row, then every pending ledger row. "OK", or the
  // failed rows' texts each preceded by "|".
  std::string Execute_Bulk() override;

  // The report of the queue row `vid`; "OK" or the error text also stored
  // in the row ("Error: No recs", with nothing written, when it is gone).
  std::string GL_Reports_Daybook(const std::string& vid);
  std::string GL_Reports_Ledger(const std::string& vid);

 private:
  enum class TReportKind { Daybook, Ledger };
  std::string RunReport(TReportKind kind, const std::string& vid);
  // Gives the month's posted journals their Daybook_Number 1, 2, 3, ... in
  // Number order; false when the selecting query failed.
  bool NumberDaybook(std::string_view company, std::string_view year, std::string_view month);
  void WriteDaybook(std::string_view entity_name, std::string_view company, std::string_view year,
                    std::string_view month);
  void WriteLedger(std::string_view entity_name, std::string_view company, std::string_view year,
                   std::string_view month);
  // Saves the report in the temporary folder, attaches it zipped to the
  // row, then deletes the file.
  void StoreReport(std::string_view vid, std::string_view company);

  void AddReportLine(std::string_view text);

  // UTF-8 while it is built; written in the system code page.
  std::string ReportStream;
  std::string result_;
};

// An amount as the reports print it: two decimals, thousands separators.
std::string FormatReportAmount(TCurrency value);

}  // namespace brulon
