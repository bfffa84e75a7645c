#pragma once
// Original-string fragment of the airline complement ("aerolineas:Aerolineas").

#include <string>

#include "cfdi/strings/original_string_rules.h"

namespace brulon {

std::string CadenaAerolineas(const IXMLNode& Node);

namespace original_string {
void WriteAerolineas(TOriginalStringWriter& w, const TXMLNode& aerolineas);
}

}  // namespace brulon
