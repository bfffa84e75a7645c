#pragma once
// Original-string fragments of the payroll complement, 1.1 and 1.2.

#include <string>

#include "cfdi/strings/original_string_rules.h"

namespace brulon {

// Fragment of a "nomina:Nomina" (1.1; it also writes a 1.0 element, as the
// stylesheet does, and nothing for any other Version) or "nomina12:Nomina".
std::string CadenaNomina11(const IXMLNode& Node);
std::string CadenaNomina12(const IXMLNode& Node);

namespace original_string {
void WriteNomina11(TOriginalStringWriter& w, const TXMLNode& nomina);
void WriteNomina12(TOriginalStringWriter& w, const TXMLNode& nomina);
}  // namespace original_string

}  // namespace brulon
