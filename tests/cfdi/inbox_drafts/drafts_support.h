#pragma once
// Golden files and INI value look-ups of the in-box draft converter tests.

#include <string>
#include <string_view>

namespace brulon::test {

// Compares with tests/cfdi/inbox_drafts/golden/<name>; BRULON_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& text, const std::string& name);
// The value of `key` in `[section]` as the INI reader sees it, "<none>" when absent.
std::string IniValue(std::string_view text, std::string_view section, std::string_view key);
bool IniHasKey(std::string_view text, std::string_view section, std::string_view key);

}  // namespace brulon::test
