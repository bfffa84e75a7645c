#pragma once
// Classification of a stored CFDI text without parsing it: its version, its
// kind, and the file name of a stamped CFDI or retention receipt.

#include <string>
#include <string_view>

namespace brulon {

// The version attribute of the Comprobante start tag ("Version" or
// "version", any case); "@NotFound@" when the tag has none; "" when the text
// is no CFDI (a retention receipt, anything else).
std::string CfdiXmlVersion(std::string_view xml);
// "I", "E", "T" (also for the 3.2 words ingreso, egreso, traslado) or the
// voucher-type letter as written, upper case; "R" for a retention receipt;
// "" when the text is neither.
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
