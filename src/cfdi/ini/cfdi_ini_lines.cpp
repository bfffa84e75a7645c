#include "cfdi/ini/cfdi_ini_lines.h"

namespace brulon {

void TCfdiIniLines::Section(std::string_view name) {
  text_ += '[';
  text_ += name;
  text_ += "]\r\n";
}

void TCfdiIniLines::Key(std::string_view key_with_equals, std::string_view value) {
  text_ += key_with_equals;
  text_ += IniValueOneLine(value);
  text_ += "\r\n";
}

void TCfdiIniLines::Notes(std::string_view key_with_equals, std::string_view value) {
  text_ += key_with_equals;
  text_ += IniValueCrMarks(value);
  text_ += "\r\n";
}

void TCfdiIniLines::Line(std::string_view text) {
  text_ += text;
  text_ += "\r\n";
}

}  // namespace brulon
