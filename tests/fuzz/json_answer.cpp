// Fuzz target: arbitrary bytes as an API answer, read at a dotted path that
// its first line names, and held to the JSON library's tree: the stream
// reader takes as JSON exactly what the tree reader takes (up to the nesting
// bound) and writes back what reads as the same tree. Only the conversion
// error of a path that holds an object or an array may escape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "net/rest_client.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string_view path;
  if (const size_t line = body.find('\n'); line != std::string_view::npos && line < 64) {
    path = body.substr(0, line);
    body.remove_prefix(line + 1);
  }
  try {
    TZRKRestClient::ResponseValue(body, path);
  } catch (const TJsonConversionError&) {
  }
  ResponseJson(body, path);

  const std::string whole = ResponseJson(body, "");
  // The JSON library ends a text at its first NUL, as both readers do.
  if (!JsonNestsWithin(body.substr(0, body.find('\0')))) {
    if (!whole.empty()) std::abort();  // deeper than the bound, yet read
    return 0;
  }
  const nlohmann::json tree = nlohmann::json::parse(body, nullptr, false);
  if (tree.is_discarded() != whole.empty()) std::abort();
  // Members stay in the answer's order (the tree sorts them): what was
  // written reads back as the same tree.
  if (!tree.is_discarded() && nlohmann::json::parse(whole, nullptr, false) != tree) std::abort();
  return 0;
}
