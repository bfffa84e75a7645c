#pragma once
// Unscrambling of the secrets that are stored scrambled (the database
// password of "db.ini", the private keys of the companies' certificates).
// The alphabets and rotations are data of the deployment: the texts were
// scrambled with them, so a deployment sets its own in its settings; the
// built-in defaults only serve a deployment that scrambles with them too.

#include <cstdint>
#include <string>
#include <string_view>

namespace brulon {

class TMemIniFile;

struct TDecryptSettings {
  // 65 characters of which the rotation uses the first 63.
  std::string key_alphabet;
  // The character that replaces the key character of the same position;
  // only the first 63 are reachable (the built-in table leaves "/" out).
  std::string value_table;
  uint16_t password_rotation = 0;     // "PasswordEncrypt" of "db.ini"
  uint16_t private_key_rotation = 0;  // stored certificate keys
};

// The built-in alphabets and rotations.
const TDecryptSettings& DefaultDecryptSettings();

// The defaults, with every key present in `section` replacing its value:
// "KeyAlphabet", "ValueTable", "PasswordRotation", "PrivateKeyRotation".
// Throws std::invalid_argument when a value is unusable (an alphabet shorter
// than 63 characters or not plain ASCII, a rotation that is not a number).
TDecryptSettings ReadDecryptSettings(const TMemIniFile& ini, std::string_view section);

// The clear text of a stored scrambled text: each character is replaced
// through the rotated key alphabet and the value table (characters outside
// the key are dropped), and the result, Base64, is decoded as Windows-1252
// text. A rotation above 64 counts as 1. The result is a secret: callers
// never log or show it.
std::string DecryptText(std::string_view text, uint16_t rotation,
                        const TDecryptSettings& settings = DefaultDecryptSettings());

}  // namespace brulon
