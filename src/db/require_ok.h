#pragma once
// A statement whose failure must end the work at hand: its result text
// ("Error: ...") becomes the exception's message.

#include <stdexcept>
#include <string>

#include "db/process_queue.h"

namespace brulon {

inline void RequireOk(const std::string& result) {
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

}  // namespace brulon
