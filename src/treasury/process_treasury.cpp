#include "treasury/process_treasury.h"

#include "cfdi/extract/process_cfdis_to_si_pi.h"

namespace brulon {

TPaymentRequestConversion BuiltInPaymentRequestConversion() {
  // A fresh conversion process per row, on the treasury's session.
  return [](TZRKUserSession& session, const std::string& process_id) {
    TprocessCFDIs_to_SI_PI conversion;
    conversion.SetZRKUserSession(&session);
    return conversion.Execute_CurrentRec(process_id);
  };
}

TProcessTreasury::TProcessTreasury() : payment_requests_(BuiltInPaymentRequestConversion()) {}

}  // namespace brulon
