#pragma once
// The Id of the first row (by Id) of a company table whose column holds a
// value, remembered per value: the payroll's files and CFDIs name the same
// employees, wage types and catalogue entries many times.

#include <map>
#include <string>

namespace brulon {

class TZRKUserSession;

class TPayrollIdLookup {
 public:
  // `table` and `column` are names of the code's own, never data.
  TPayrollIdLookup(TZRKUserSession& session, const std::string& table, const std::string& column, std::string company);
  // Empty when no row holds the value; raises when the query fails.
  std::string Find(const std::string& value);

 private:
  TZRKUserSession& session_;
  std::string company_;
  std::string sql_;
  std::map<std::string, std::string> ids_;
};

}  // namespace brulon
