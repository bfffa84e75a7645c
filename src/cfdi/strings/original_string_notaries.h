#pragma once
// Original-string fragment of the notaries complement
// ("notariospublicos:NotariosPublicos").

#include <string>

#include "cfdi/strings/original_string_rules.h"

namespace brulon {

std::string CadenaNotarios(const IXMLNode& Node);

namespace original_string {
void WriteNotarios(TOriginalStringWriter& w, const TXMLNode& notarios);
}

}  // namespace brulon
