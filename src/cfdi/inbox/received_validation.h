#pragma once
// Local validation of received CFDIs waiting in electronic_invoice: the
// check list of seal, certificates and stamp, the company as a party,
// classification and the header columns; valid rows (70) go on to the
// extractors, refused ones end at 9 with their message. Version 3.3 and its
// 3.2 twin share the flow and differ in their queue, reader and rules.

#include <string>
#include <string_view>

#include "db/process_base.h"
#include "cfdi/extract/cfdi_extraction.h"

namespace brulon {

inline constexpr std::string_view kReceivedNotOurs = "CFDI no corresponde a nuestro RFC";
inline constexpr std::string_view kReceivedWithErrors = "CFDI con errores";
inline constexpr std::string_view kReceivedUnreadable = "CFDI no se puede leer";

class TReceivedCfdiValidation : public TProcessBase {
 public:
  static constexpr int kStatusValid = 70;
  static constexpr int kStatusRefused = 9;

  // The extraction the valid rows are handed to; the extraction library's
  // own unless set.
  void SetExtractionFactory(TCfdiExtractionFactory factory) { extraction_factory_ = std::move(factory); }

 protected:
  TReceivedCfdiValidation();
  TCfdiExtractionFactory extraction_factory_;
};

class TProcessCfdi33Validation : public TReceivedCfdiValidation {
 public:
  static constexpr int kBatchRows = 150;
  // One batch of due pending rows of the six 3.3 queue codes; answers "".
  std::string Execute_Bulk() override;
  void ValidateReceivedCfdi33(std::string_view AId);
};

class TProcessCfdi32Validation : public TReceivedCfdiValidation {
 public:
  static constexpr int kBatchRows = 250;
  // One batch of due pending rows of the five 3.2 queue codes; answers "".
  std::string Execute_Bulk() override;
  void ValidateReceivedCfdi32(std::string_view AId);
};

}  // namespace brulon
