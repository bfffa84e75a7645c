// The CFDI extraction for the utility commands and the validation of
// received CFDIs: the tax refreshes and complement extractors
// of TProcessCFDIs and the payroll complement class.
#include "cfdi/extract/cfdi_extraction.h"

#include <memory>

#include "cfdi/extract/payroll_complement.h"
#include "cfdi/extract/process_cfdis.h"

namespace brulon {
namespace {

class TBuiltInCfdiExtraction : public TCfdiExtraction {
 public:
  explicit TBuiltInCfdiExtraction(TZRKUserSession& session) {
    process_.SetZRKUserSession(&session);
    payroll_.SetZRKUserSession(&session);
  }

  std::string CFDIs_Update_Taxes_32(const std::string& id) override { return process_.CFDIs_Update_Taxes_32(id); }
  std::string CFDIs_Update_Taxes_33(const std::string& id) override { return process_.CFDIs_Update_Taxes_33(id); }
  std::string CFDIs_Update_Taxes_40(const std::string& id) override { return process_.CFDIs_Update_Taxes_40(id); }
  // Callers read "OK" back unless the invoice row is missing.
  std::string CFDIs_Update_ComplementoGasolina(const std::string& id) override {
    std::string result = "OK";
    process_.CFDIs_Update_ComplementoGasolina(id, result);
    return result;
  }
  std::string CFDIs_Update_ComplementoValesdeDespensa(const std::string& id) override {
    std::string result = "OK";
    process_.CFDIs_Update_ComplementoValesdeDespensa(id, result);
    return result;
  }
  std::string CFDIs_Update_CFDIs_Relacionados(const std::string& id) override {
    return process_.CFDIs_Update_CFDIs_Relacionados(id);
  }
  std::string CFDIs_Update_ComplementoPago(const std::string& id) override {
    std::string result = "OK";
    process_.CFDIs_Update_ComplementoPago(id, result);
    return result;
  }
  std::string CFDIs_Update_ComplementoNomina(TCfdi33& document, const std::string& id) override {
    return payroll_.CFDIs_Update_ComplementoNomina(document, id);
  }
  std::string CFDIs_Update_ComplementoNomina40(TCfdi40& document, const std::string& id) override {
    return payroll_.CFDIs_Update_ComplementoNomina40(document, id);
  }

 private:
  TProcessCFDIs process_;
  TprocessCFDIsComplementoNomina payroll_;
};

}  // namespace

TCfdiExtractionFactory BuiltInCfdiExtraction() {
  return [](TZRKUserSession& session) -> std::unique_ptr<TCfdiExtraction> {
    return std::make_unique<TBuiltInCfdiExtraction>(session);
  };
}

}  // namespace brulon
