#pragma once
// Original-string fragments of the fuel account statement complement
// (estado de cuenta de combustibles) 1.0, 1.1 and 1.2, as the authority's
// stylesheets write them.

#include <string>

#include "cfdi/strings/original_string_rules.h"

namespace brulon {

std::string CadenaEcc10(const IXMLNode& Node);
std::string CadenaEcc11(const IXMLNode& Node);
std::string CadenaEcc12(const IXMLNode& Node);

namespace original_string {
void WriteEcc10(TOriginalStringWriter& writer, const TXMLNode& element);
void WriteEcc11(TOriginalStringWriter& writer, const TXMLNode& element);
void WriteEcc12(TOriginalStringWriter& writer, const TXMLNode& element);
}  // namespace original_string

}  // namespace brulon
