#include "treasury/process_treasury.h"

namespace brulon {

TPaymentRequestConversion BuiltInPaymentRequestConversion() {
  // The CFDI extraction into documents sets its conversion here when it is built.
  return {};
}

TProcessTreasury::TProcessTreasury() : payment_requests_(BuiltInPaymentRequestConversion()) {}

}  // namespace brulon
