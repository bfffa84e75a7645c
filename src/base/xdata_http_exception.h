#pragma once
// The error of a service operation as the API server's client library
// raises it: an HTTP status code, an error code and a message. The CFDI INI
// builders answer every failure with it (status 999, code "9"), so that a
// caller sees one kind of error carrying the first failure's message.

#include <stdexcept>
#include <string>

namespace brulon {

class EXDataHttpException : public std::runtime_error {
 public:
  EXDataHttpException(int status_code, std::string error_code, const std::string& message)
      : std::runtime_error(message), status_code_(status_code), error_code_(std::move(error_code)) {}

  int StatusCode() const { return status_code_; }
  const std::string& ErrorCode() const { return error_code_; }

 private:
  int status_code_;
  std::string error_code_;
};

}  // namespace brulon
