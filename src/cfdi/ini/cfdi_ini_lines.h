#pragma once
// The lines of a CFDI INI document as a builder writes them: section
// headers, key=value lines, comments and the empty line that ends a
// section, each ended by CR LF. Values are written as given, except that no
// value can start a new line: a raw line break inside a value would add keys
// or sections of its own (a second "[Impuestos]" that readers take first).

#include <string>
#include <string_view>

namespace brulon {

// The value with every CR and every LF made one blank.
std::string IniValueOneLine(std::string_view value);
// The value of a multi-line text: every CR LF pair, then every lone CR or
// LF, becomes "**CR**".
std::string IniValueCrMarks(std::string_view value);

class TCfdiIniLines {
 public:
  // "[" + name + "]".
  void Section(std::string_view name);
  // key + value, the value made one line (the key carries its "=").
  void Key(std::string_view key_with_equals, std::string_view value);
  // key + value with its line breaks as "**CR**".
  void Notes(std::string_view key_with_equals, std::string_view value);
  // A fixed line: a comment, or a key with its fixed value ("Status=1").
  void Line(std::string_view text);
  void Empty() { text_ += "\r\n"; }

  // The document: every line followed by CR LF.
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace brulon
