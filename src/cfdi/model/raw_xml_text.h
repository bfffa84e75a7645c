#pragma once
// Reading and patching CFDI XML and INI texts as plain text, without a
// parser: markers, repeated elements, one attribute of a tag, escaping,
// normalisation before a scan, the UTF-8 declaration, and the values of an
// original string. Pure functions; no routine raises for ordinary input.

#include <string>
#include <string_view>

#include "base/value.h"

namespace brulon {

// The value of an attribute that a reader did not find.
inline constexpr std::string_view kXmlNotFound = "@NotFound@";
// A value that makes CadenaAddValue append the separator alone.
inline constexpr std::string_view kCadenaPipe = "@pipe@";
// The value that marks a missing required INI value.
inline constexpr std::string_view kIniValueError = "**¡ERROR!**";
inline constexpr std::string_view kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Marker pairs counted from the left, without overlap; counting stops at the
// first start marker that has no end marker after it.
int XmlCountBetween(std::string_view start, std::string_view end, std::string_view text);
// The text after the first `start` up to the next `end`; "" when either is missing.
std::string XmlTextBetween(std::string_view start, std::string_view end, std::string_view text);
// The text inside the pair with that index (from 0); "" for a negative index
// and for an index at or beyond XmlCountBetween.
std::string XmlElementText(std::string_view start, std::string_view end, std::string_view text, int index);
// The value of the first ` name="` in `tag` (ASCII letters compared without
// case), unchanged; kXmlNotFound when missing or not closed by a quote.
std::string XmlAttrValue(std::string_view name, std::string_view tag);
// As XmlAttrValue with kXmlNotFound read as "".
std::string XmlAttrValueOrEmpty(std::string_view name, std::string_view tag);
// Escapes "&", "<" and ">" for element content written by hand. Not for
// attribute values: those need XmlEscapeAttribute.
std::string XmlEscapeText(std::string_view text);
// Escapes "&", "<", ">", '"' and "'" for an attribute value written by hand.
std::string XmlEscapeAttribute(std::string_view text);
// Decodes the five predefined entities, each once; anything else stays.
std::string XmlUnescapeText(std::string_view text);
// "|" becomes "/", a tab and "&#x9;" become one blank, other control
// characters except CR and LF are removed.
std::string CadenaNormalize(std::string_view text);
// The text, or kIniValueError when it is empty.
Value IniValueOrError(std::string_view text);
// The text with the two exact forms of the UTF-8 declaration removed and one
// upper-case declaration in front.
std::string XmlEnsureUtf8Header(std::string_view xml);
// What XmlEnsureUtf8Header puts after its declaration: a view of `xml` when
// the text holds no other declaration, else of `storage`, which then holds it.
std::string_view XmlTextAfterUtf8Header(std::string_view xml, std::string& storage);
// `xml` without the one declaration of either exact form at its start, if it has one.
std::string_view XmlWithoutLeadingUtf8Header(std::string_view xml);
// Replaces every occurrence of `from`, left to right, without rescanning
// replaced text.
void ReplaceAllText(std::string& text, std::string_view from, std::string_view to);
// Appends "|" and the value to an original string (see the .cpp for the
// reserved values).
void CadenaAddValue(std::string& cadena, std::string_view value, bool required);

}  // namespace brulon
