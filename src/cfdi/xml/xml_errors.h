#pragma once
// Errors of the generic XML layer. The bindings catch none of them: they
// reach the caller as thrown here.

#include <stdexcept>
#include <string>

#include "base/numbers.h"

namespace brulon {

class EXMLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text is not an acceptable XML document (syntax, DTD, size, depth).
class EDOMParseError : public EXMLError {
 public:
  using EXMLError::EXMLError;
};

// A node does not implement the binding interface it is cast to (another
// schema or version, or an element no registration covers).
class EIntfCastError : public EXMLError {
 public:
  using EXMLError::EXMLError;
};

// An attribute value that does not convert to the accessor's value type
// raises the system's EConvertError (base/numbers.h).

// An index outside a child or item list.
class EListError : public EXMLError {
 public:
  using EXMLError::EXMLError;
};

// Any other misuse of the generic layer (a null node, text of a complex element).
class EXMLDocError : public EXMLError {
 public:
  using EXMLError::EXMLError;
};

}  // namespace brulon
