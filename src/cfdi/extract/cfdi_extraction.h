#pragma once
// What the utility commands and the validation of received CFDIs need of the
// CFDI data extraction: the per-invoice refresh of taxes, fuel, meal-voucher,
// payments and payroll complements and of the related CFDIs. This library implements it (its
// TProcessCFDIs and payroll complement classes); its callers take a factory,
// so that tests can record the calls.

#include <functional>
#include <memory>
#include <string>

namespace brulon {

class TCfdi33;
class TCfdi40;
class TZRKUserSession;

class TCfdiExtraction {
 public:
  virtual ~TCfdiExtraction() = default;
  // Each answers "OK..." or an error text for the electronic_invoice row `id`.
  virtual std::string CFDIs_Update_Taxes_32(const std::string& id) = 0;
  virtual std::string CFDIs_Update_Taxes_33(const std::string& id) = 0;
  virtual std::string CFDIs_Update_Taxes_40(const std::string& id) = 0;
  // Sets the invoice's Status_Process to 0 whatever its outcome.
  virtual std::string CFDIs_Update_ComplementoGasolina(const std::string& id) = 0;
  virtual std::string CFDIs_Update_ComplementoValesdeDespensa(const std::string& id) = 0;
  virtual std::string CFDIs_Update_ComplementoNomina(TCfdi33& document, const std::string& id) = 0;
  // The related CFDIs (CfdiRelacionados) of a CFDI 3.3.
  virtual std::string CFDIs_Update_CFDIs_Relacionados(const std::string& id) = 0;
  // The payments complement 1.0 of a CFDI 3.3 payment receipt.
  virtual std::string CFDIs_Update_ComplementoPago(const std::string& id) = 0;
  virtual std::string CFDIs_Update_ComplementoNomina40(TCfdi40& document, const std::string& id) = 0;
};

// Makes the extraction for a session (which it works through).
using TCfdiExtractionFactory = std::function<std::unique_ptr<TCfdiExtraction>(TZRKUserSession&)>;

// The extraction this build holds.
TCfdiExtractionFactory BuiltInCfdiExtraction();

}  // namespace brulon
