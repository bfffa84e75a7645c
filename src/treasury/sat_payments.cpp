#include "treasury/sat_payments.h"

#include <stdexcept>

namespace brulon {

TZRKUserSession& TprocessSatPayments::session() const {
  if (!FZRKUserSession) throw std::logic_error("TprocessSatPayments: no session set");
  return *FZRKUserSession;
}

}  // namespace brulon
