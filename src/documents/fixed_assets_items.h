#pragma once
// Posting of due fixed-asset depreciation and amortization entries
// (fixed_assets_depreciation_amortization, type 'LRA', Status 10, dated no
// later than the database server's present time): journals by the
// company's "FixedAssetsDepreciation" script, the entry ending in 70 or 9.

#include <string>

#include "documents/document_posting.h"

namespace brulon {

class TProcessFixedAssetsItems : public TDocumentPostingBase {
 public:
  // The 100 due entries with the oldest dates.
  std::string Execute_Bulk() override;
  // Posts one entry; the outcome is its Status and Last_Status.
  std::string Execute(const std::string& CurrentId);
};

}  // namespace brulon
