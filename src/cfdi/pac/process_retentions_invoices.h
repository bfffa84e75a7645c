#pragma once
// Retention and payment documents ('RetPa') to retention CFDI drafts: the
// API server makes each document's retention INI, stored as an
// electronic_invoice row 'ECfdiRet' in Status 10 for the retention
// emission; the document is closed (70) in the next run.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TProcessRetentionsPaymentsInvoices : public TProcessBase {
 public:
  // Up to 100 documents in Status 10 to 15, by Number.
  std::string Execute_Bulk() override;
  // One document; the outcome is written on its row.
  std::string Execute(const std::string& CurrentId);
  // Writes the draft, or refreshes one below Status 10; "OK" or what failed.
  std::string ExecutePostCFDI_Draft(const std::string& UniqueId, const std::string& myIniString,
                                    const std::string& myCompany, const std::string& mySourceId,
                                    const std::string& myTypeCode);
};

}  // namespace brulon
