#pragma once
// Base64 of texts, bytes and files (streams: office/memory_stream.h): the standard alphabet with "="
// padding, always on one line. Decoding skips every character outside the
// alphabet and never fails by itself.

#include <filesystem>
#include <string>
#include <string_view>

namespace brulon {

// Raw bytes <-> Base64.
std::string BytesToBase64(std::string_view bytes);
std::string Base64ToBytes(std::string_view b64);

// Text (UTF-8) <-> Base64 of its UTF-8 bytes.
std::string StringToBase64(std::string_view text);
// The decoded bytes as UTF-8 text; empty when they are not valid UTF-8.
std::string Base64ToString(std::string_view b64);
// The decoded bytes read as Windows-1252 and returned as UTF-8 text.
std::string Base64ToAnsiString(std::string_view b64);

// Writes the decoded bytes to the file, replacing it; throws when it cannot.
void Base64ToFile(std::string_view b64, const std::filesystem::path& file);
// Base64 of the whole file; empty when the file does not exist.
std::string FileToBase64(const std::filesystem::path& file);

}  // namespace brulon
