#pragma once
// The class name of an exception for the error texts the report manager and
// the report process store: "Exception" for the generic errors the code
// raises itself, the type's own name for the others ("EZipError").

#include <exception>
#include <string>

namespace brulon {

std::string ExceptionClassName(const std::exception& error);

}  // namespace brulon
