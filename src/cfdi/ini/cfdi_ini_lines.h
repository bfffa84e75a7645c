#pragma once
// The lines of a CFDI INI document as a builder writes them: section
// headers, key=value lines, comments and the empty line that ends a
// section, each ended by CR LF. Values are written as given, except that no
// value can start a new line (the one-line rule of base/ini_values.h).

#include <string>
#include <string_view>

#include "base/ini_values.h"

namespace brulon {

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
