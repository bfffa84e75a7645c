// The CFDI extraction of this build for the utility commands: the tax
// refreshes of TProcessCFDIs. The complement extractions (fuel, meal
// vouchers, payroll) are not part of it; a command that needs one fails
// its row with that reason instead of reporting work it did not do.
#include <memory>
#include <stdexcept>

#include "cfdi/extract/process_cfdis.h"
#include "utilities/cfdi_extraction.h"

namespace brulon {
namespace {

class TBuiltInCfdiExtraction : public TCfdiExtraction {
 public:
  explicit TBuiltInCfdiExtraction(TZRKUserSession& session) { process_.SetZRKUserSession(&session); }

  std::string CFDIs_Update_Taxes_32(const std::string& id) override { return process_.CFDIs_Update_Taxes_32(id); }
  std::string CFDIs_Update_Taxes_33(const std::string& id) override { return process_.CFDIs_Update_Taxes_33(id); }
  std::string CFDIs_Update_Taxes_40(const std::string& id) override { return process_.CFDIs_Update_Taxes_40(id); }
  std::string CFDIs_Update_ComplementoGasolina(const std::string&) override {
    throw std::runtime_error("la extracción del complemento de combustibles no disponible");
  }
  std::string CFDIs_Update_ComplementoValesdeDespensa(const std::string&) override {
    throw std::runtime_error("la extracción del complemento de vales de despensa no disponible");
  }
  std::string CFDIs_Update_ComplementoNomina(TCfdi33&, const std::string&) override {
    throw std::runtime_error("la extracción del complemento de nómina no disponible");
  }
  std::string CFDIs_Update_ComplementoNomina40(TCfdi40&, const std::string&) override {
    throw std::runtime_error("la extracción del complemento de nómina no disponible");
  }

 private:
  TProcessCFDIs process_;
};

}  // namespace

TCfdiExtractionFactory BuiltInCfdiExtraction() {
  return [](TZRKUserSession& session) -> std::unique_ptr<TCfdiExtraction> {
    return std::make_unique<TBuiltInCfdiExtraction>(session);
  };
}

}  // namespace brulon
