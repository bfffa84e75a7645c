#pragma once
// The quorin add-on: a customer's outside ledger staged here from workbooks
// attached, as a ZIP archive, to process rows of three kinds. "Qrn_Bal1"
// and "Qrn_Bal2" replace the trial balance of one company, version, year
// and month (two layouts); "Qrn_GLRep" adds a GL report as batches of
// imported journal lines. Each request is one transaction: a workbook that
// fails leaves nothing of its request (the period keeps its former rows)
// and ends the row at 9 with the failure.
#include <string>

#include "db/process_base.h"

namespace brulon {

class Taddon_quorin_processFiles : public TProcessBase {
 public:
  // The waiting rows of the three kinds, in that order. "OK", or the
  // failures of the last queue, each after "|".
  std::string Execute_Bulk() override;
  // Each answers "Error: No recs" without the row, else the text written to
  // the row's Last_Status_Info ("OK" with Status 70).
  std::string Insert_Balance(const std::string& vid);
  std::string Insert_Balance_Pindaro(const std::string& vid);
  std::string Insert_GL_Report(const std::string& vid);
};

}  // namespace brulon
