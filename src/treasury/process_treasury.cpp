#include "treasury/process_treasury.h"

#include <stdexcept>

namespace brulon {

TZRKUserSession& TProcessTreasury::session() const {
  if (!FZRKUserSession) throw std::logic_error("TProcessTreasury: no session set");
  return *FZRKUserSession;
}

}  // namespace brulon
