#pragma once
// Reads a complement twice: through its binding (every attribute of every
// class by its accessor's read kind, every registered child and item) and by
// a plain pugixml walk over the same text, and reports where they differ or
// where an element of the text was never reached by the binding.

#include <string>

#include "complement_modules.h"

namespace brulon::test {

// Empty when both reads agree; otherwise one line per difference.
std::string CompareWithPlainWalk(const ComplementModule& module, const std::string& xml);

}  // namespace brulon::test
