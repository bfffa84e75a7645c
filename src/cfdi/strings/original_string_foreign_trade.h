#pragma once
// Original-string fragments of the foreign-trade complement (comercio
// exterior) 1.0, 1.1 and 2.0 as the authority's stylesheets write them:
// attribute texts unchanged, every addressee and address included.

#include <string>

#include "cfdi/strings/original_string_rules.h"

namespace brulon {

std::string CadenaCCE10(const IXMLNode& Node);
std::string CadenaCCE11(const IXMLNode& Node);
std::string CadenaCCE20(const IXMLNode& Node);

namespace original_string {
void WriteCCE10(TOriginalStringWriter& writer, const TXMLNode& element);
void WriteCCE11(TOriginalStringWriter& writer, const TXMLNode& element);
void WriteCCE20(TOriginalStringWriter& writer, const TXMLNode& element);
}  // namespace original_string

}  // namespace brulon
