#pragma once
// Received CFDI files of the in-box handed to the API server: each
// "CFDValidate" row at 10 is registered with CfdiAddCfdi33 or CfdiAddCfdi40
// under a token of its own company and ends at 70 ("OK EI_Id: " and the
// answer) or 9 (the server's refusal, or a version that is neither 3.3 nor
// 4.0). A refused token or an HTTP error makes the row wait and retry; a
// server that cannot be reached ends the batch with no row changed. The
// server's answer is written on the row before its end, so a row whose end
// was not written is ended by the next cycle without registering it again.
// "PDFValidate" rows are only closed at 70.

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TprocessInBoxValidation_SendToEInvoice : public TProcessBase {
 public:
  static constexpr int kStatusNew = 10;
  static constexpr int kStatusDone = 70;
  static constexpr int kStatusError = 9;
  static constexpr int kBatchRows = 100;
  static constexpr int kRetryWaitSeconds = 1800;
  static constexpr int kMaxRetries = 99;

  std::string Execute_Bulk() override;
  std::string Execute_Bulk_PDF() override;

 private:
  void ValidateInboxCfdiFile(std::string_view id);
  std::string ValidateInboxPdfFile(std::string_view id) const;
};

// The Base64 text of a row's XML, as the API server gets it: the stored
// text of a "b64" row, the text after "(B64)", or the Base64 of the text.
std::string InboxRowBase64(std::string_view compression, std::string_view file_text);

}  // namespace brulon
