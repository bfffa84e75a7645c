#pragma once
// Helpers for purchase and sales documents: the local time of the Mexican
// state a postal code belongs to. It sits with the session, below both the
// documents it serves and the in-box converters of text layouts that ask it.

#include <string>

#include "base/date_time.h"

namespace brulon {

class TZRKUserSession;

class TprocessPurchasesSalesFunctions {
 public:
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }
  void SetZRKUserSession(TZRKUserSession* session) { FZRKUserSession = session; }

  // For a postal code of Baja California the database server's present time
  // minus 2 hours; of Baja California Sur, Chihuahua, Nayarit, Sinaloa or
  // Sonora minus 1 hour (the given DateTime is not used then); of any other
  // state, or an unknown code, DateTime unchanged. An empty code takes the
  // session company's. A statement the database refuses raises.
  TDateTime DateTimeZone(TDateTime DateTime, const std::string& zipCode);

 private:
  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
