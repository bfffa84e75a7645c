#pragma once
// The scrambling side of the stored secrets (db.ini passwords, stored
// certificate keys), which the server itself never needs: tests write
// secrets with it and the server's DecryptText reads them back.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/encrypt.h"

namespace brulon::test {

// The text that DecryptText(text, rotation, settings) turns back into
// `clear` (UTF-8, written as Windows-1252 as the stored form is); "" when
// the tables cannot represent it.
std::string ScrambleText(std::string_view clear, uint16_t rotation,
                         const TDecryptSettings& settings = DefaultDecryptSettings());

}  // namespace brulon::test
