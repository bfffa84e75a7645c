#pragma once
// Classification of a stored CFDI text by its document element alone: its
// version, its kind, and the file name of a stamped CFDI or retention
// receipt.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brulon {

// The document element's start tag as an XML parser reads it (quotes of
// either kind, blanks around "=", references decoded, attribute values
// normalised), without parsing what follows it.
struct TRootElement {
  std::string name;           // qualified, as written
  std::string local_name;
  std::string namespace_uri;  // bound on the element itself; "" when none is
  std::vector<std::pair<std::string, std::string>> attributes;  // those asked for
  // The value of the attribute named `name`, ASCII letters compared without case.
  std::optional<std::string> Attribute(std::string_view name) const;
};
// The document element of `xml` with its attributes named in `names`
// (ASCII letters compared without case; a CFDI's seal and certificate are
// long and seldom wanted); nullopt when the text has none whose start tag
// is complete and well-formed.
std::optional<TRootElement> ReadRootElement(std::string_view xml, std::initializer_list<std::string_view> names);

// The version attribute of the Comprobante start tag ("Version" or
// "version", any case), in lower case; "@NotFound@" when the tag has none;
// "" when the document element is no Comprobante (a retention receipt,
// anything else).
std::string CfdiXmlVersion(std::string_view xml);
// "I", "E", "T" (also for the 3.2 words ingreso, egreso, traslado) or the
// voucher-type letter as written, upper case; "R" for a retention receipt;
// "" when the text is neither. Both read the document element only.
std::string CfdiXmlKind(std::string_view xml);
// The file name, without extension, of a stamped CFDI or retention receipt
// from a pattern of placeholders ("*serie*", "*folio*", "*folio8*",
// "*rfcemisor*", "*rfcreceptor*", "*fechahora12hr*", "*fechahora*",
// "*fecha*", "*last12uuid*", and from section "Comprobante" of the INI text
// "*tipo*", "*foliointerno*", "*foliointerno8*", "*nuestrareferencia*",
// "*sureferencia*", "*ordenadopor*"); an empty pattern takes the default of
// the kind. "NombreArchivo" when the text is neither. EConvertError when the
// document's date is missing or no valid date and time.
std::string CfdiXmlFileName(std::string_view xml, std::string_view ini_text, std::string_view pattern);

}  // namespace brulon
