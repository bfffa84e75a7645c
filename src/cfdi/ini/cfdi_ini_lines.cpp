#include "cfdi/ini/cfdi_ini_lines.h"

namespace brulon {
namespace {

void BlankLineBreaks(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
}

}  // namespace

std::string IniValueOneLine(std::string_view value) {
  std::string out(value);
  BlankLineBreaks(out, 0);
  return out;
}

std::string IniValueCrMarks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      out += "**CR**";
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

void TCfdiIniLines::Section(std::string_view name) {
  text_ += '[';
  text_ += name;
  text_ += "]\r\n";
}

void TCfdiIniLines::Key(std::string_view key_with_equals, std::string_view value) {
  text_ += key_with_equals;
  const size_t start = text_.size();
  text_ += value;
  BlankLineBreaks(text_, start);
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
