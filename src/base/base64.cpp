/*
 * Converts between bytes and Base64, with text and file variants built on the two byte routines.
 * Encoding packs three bytes into 24 bits and reads them out as four 6-bit indexes; decoding
 * reverses this through a table computed at compile time. The text variants differ only in how
 * they treat the decoded bytes.
 */
#include "base/base64.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include "base/resource_failure.h"
#include "base/strings.h"

namespace brulon {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  // Stops at 64 so that the string's terminating NUL keeps -1 and is skipped like other foreign
  // characters.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string BytesToBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 4D 61 6E, giving the indexes 19, 22, 5, 46 and so "TWFu". The casts keep bytes from
    // 80 up from being sign-extended over their neighbours.
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Characters outside the alphabet ("=", blanks, line breaks, anything else)
// are skipped, so decoding never fails; a final group of two or three
// characters yields the whole bytes it holds.
std::string Base64ToBytes(std::string_view b64) {
  std::string out;
  out.reserve(b64.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (char c : b64) {
    int8_t sextet = kDecode[static_cast<unsigned char>(c)];
    // The bits gathered so far stay in `group`, so a group of four may span a line break.
    if (sextet < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(sextet);
    if (++count == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits, of which the low 4 are padding: "TQ" gives 1232, and 1232 >> 4
  // is 77, "M". Three carry 18 bits with 2 of padding. A single leftover character has only 6 bits
  // and yields nothing.
  if (count == 2) {
    out.push_back(static_cast<char>((group >> 4) & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xFF));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

std::string StringToBase64(std::string_view text) { return BytesToBase64(text); }

std::string Base64ToString(std::string_view b64) {
  std::string bytes = Base64ToBytes(b64);
  // One invalid sequence discards the whole text, so an empty result can also mean bad input.
  if (!IsValidUtf8(bytes)) return {};
  return bytes;
}

std::string Base64ToAnsiString(std::string_view b64) { return AnsiToUtf8(Base64ToBytes(b64)); }

void Base64ToFile(std::string_view b64, const std::filesystem::path& file) {
  WriteFileBytes(file, Base64ToBytes(b64));
}

std::string FileToBase64(const std::filesystem::path& file) {
  // A missing file and an empty one give the same empty answer.
  if (!std::filesystem::exists(file)) return {};
  return BytesToBase64(ReadFileBytes(file));
}

}  // namespace brulon
