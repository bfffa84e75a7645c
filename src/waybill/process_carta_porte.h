#pragma once
// The waybill process: each released waybill (Status 10, Type_Code 'ST')
// becomes the CFDI INI document of its transfer CFDI with the Carta Porte
// complement, queued as an electronic_invoice row ("ECfdi40Tr", "STIn1",
// Status 10) for the emission, and the waybill moves to 11 (70 when it was
// at 14); a waybill at 15 copies that status onto its electronic invoice.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TprocessCartaPorte : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "TprocessCartaPorte";

  std::string Execute_Bulk() override;
  // Builds and queues the e-invoice of one waybill and writes its outcome.
  std::string Execute(const std::string& CurrentId);

 private:
  void SyncCartaPorteStatus(const std::string& id);
  std::string CreateCartaPorteInvoice(const std::string& id);
  std::string PostCartaPorteElectronicInvoice(const std::string& unique_id, const std::string& ini_text,
                                              const std::string& company, const std::string& source_id,
                                              const std::string& type_code);

  // Why the e-invoice row could not be written, behind the waybill's fixed text.
  std::string post_failure_;
};

// For tests only: a hook run after the e-invoice row is written and before
// the waybill's own status (a throwing hook shows that neither stays).
void SetCartaPorteWriteHookForTests(void (*hook)());

}  // namespace brulon
