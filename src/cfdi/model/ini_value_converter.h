#pragma once
// Turns the text values of an INI document into the typed values written
// into XML attributes. A value that is missing or does not convert records
// its message and comes back as a conspicuous failure value
// ("**¡ERROR!**", 2147483647, "2999-12-31"), so that the document is still
// built and shows the failure. An empty optional value never becomes a
// failure value: it is empty (0 for the integer types).

#include <string>
#include <string_view>

#include "base/value.h"

namespace brulon {

enum AddOpcReq { AddOpc = 0, AddReq = 1 };
enum AddIntStrDat {
  AddTInteger = 0,
  AddTInteger64 = 1,
  AddTInteger64String = 2,
  AddTString = 3,
  AddTDate = 4,
  AddTDateTime = 5,
  AddTDecimal = 6
};

class TZRKAddDato {
 public:
  Value AddValues(std::string_view vValor, std::string_view vErrorMsg, AddOpcReq tOpcReq,
                  AddIntStrDat tIntStrDat);
  // Records one message; messages are joined by "|".
  void AddError(std::string_view vValor);
  // The messages, or "OK" while there is none.
  std::string GetLastStatus() const;
  std::string LastStatus() const { return GetLastStatus(); }
  void SetLastStatus(std::string_view value) { FLastStatus = value; }

 private:
  std::string FLastStatus;
};

}  // namespace brulon
