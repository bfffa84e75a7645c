#pragma once
// The CFDI INI document of a waybill: a CFDI 4.0 transfer ("T", zero amounts)
// of the issuing company to itself carrying the Carta Porte complement, in
// version 2.0 or 3.0 (the 2.0 document plus the 3.0 additions in their
// places). The answer is the document as Base64 of its UTF-8 text, every
// line ended by CR LF. Every failure raises EXDataHttpException (999, "9",
// the message): the waybill missing, the entity missing in the global
// entities table ("Error: PAC Selection"), a NULL value the document needs,
// a query that fails.

#include <string>
#include <string_view>

namespace brulon {

class TZRKDatabase0;

std::string CreateCartaPorteIni20(TZRKDatabase0& database, std::string_view id);
std::string CreateCartaPorteIni30(TZRKDatabase0& database, std::string_view id);

}  // namespace brulon
