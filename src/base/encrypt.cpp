#include "base/encrypt.h"

#include <algorithm>
#include <stdexcept>

#include "base/base64.h"
#include "base/ini_files.h"
#include "base/numbers.h"

namespace brulon {
namespace {

constexpr size_t kRotatedLength = 63;

void CheckAlphabet(const std::string& alphabet, const char* what) {
  if (alphabet.size() < kRotatedLength)
    throw std::invalid_argument(std::string(what) + " needs at least 63 characters");
  for (char c : alphabet)
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) <= 32)
      throw std::invalid_argument(std::string(what) + " must be printable ASCII");
}

uint16_t ReadRotation(const TMemIniFile& ini, std::string_view section, std::string_view key,
                      uint16_t default_value) {
  std::string text = ini.ReadString(section, key, "");
  if (text.empty()) return default_value;
  auto number = ParseInteger(text);
  if (!number || *number < 0 || *number > UINT16_MAX)
    throw std::invalid_argument("Setting " + std::string(key) + " is not a rotation: " + text);
  return static_cast<uint16_t>(*number);
}

}  // namespace

const TDecryptSettings& DefaultDecryptSettings() {
  // Built-in values; a deployment whose texts were scrambled with others
  // sets its own.
  static const TDecryptSettings kDefaults{
      "pmcCDfv6rdI7jNnEWXA05RJY+OslQx3o4gu2=V/9iZBthPb1LS8zeMywqakTGFHKU",
      "ulY0Drc5EjInmC23WAdoRJX8Of4Q1vNpgtxUV+7iZBshPbzLS6eMywqakTG9HFK/",
      17,
      41,
  };
  return kDefaults;
}

TDecryptSettings ReadDecryptSettings(const TMemIniFile& ini, std::string_view section) {
  TDecryptSettings settings = DefaultDecryptSettings();
  settings.key_alphabet = ini.ReadString(section, "KeyAlphabet", settings.key_alphabet);
  settings.value_table = ini.ReadString(section, "ValueTable", settings.value_table);
  settings.password_rotation = ReadRotation(ini, section, "PasswordRotation", settings.password_rotation);
  settings.private_key_rotation =
      ReadRotation(ini, section, "PrivateKeyRotation", settings.private_key_rotation);
  CheckAlphabet(settings.key_alphabet, "KeyAlphabet");
  CheckAlphabet(settings.value_table, "ValueTable");
  return settings;
}

std::string DecryptText(std::string_view text, uint16_t rotation, const TDecryptSettings& settings) {
  if (text.empty()) return {};
  CheckAlphabet(settings.key_alphabet, "The key alphabet");
  CheckAlphabet(settings.value_table, "The value table");
  // Rotation r (1-based): key characters r..63, then 1..r-1. 0 and values
  // above 64 give the unrotated order, as 1 and 64 do.
  size_t r = rotation > 64 || rotation == 0 ? 1 : rotation;
  const std::string& key = settings.key_alphabet;
  std::string rotated = r <= kRotatedLength ? key.substr(r - 1, kRotatedLength - (r - 1)) : std::string();
  rotated += key.substr(0, std::min(r - 1, kRotatedLength));
  std::string b64;
  b64.reserve(text.size());
  for (char c : text) {
    size_t at = rotated.find(c);
    if (at != std::string::npos) b64.push_back(settings.value_table[at]);
  }
  return Base64ToAnsiString(b64);
}

}  // namespace brulon
