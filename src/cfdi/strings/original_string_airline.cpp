#include "cfdi/strings/original_string_airline.h"

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {

constexpr std::string_view kAerolineas = "http://www.sat.gob.mx/aerolineas";

void WriteAerolineas(TOriginalStringWriter& w, const TXMLNode& e) {
  Attributes(w, e, {{"Version", true}, {"TUA", true}});
  ForEachChild(e, kAerolineas, "OtrosCargos", [&](const TXMLNode& otros) {
    w.Required(otros, "TotalCargos");
    ForEachChild(otros, kAerolineas, "Cargo",
                 [&](const TXMLNode& c) { Attributes(w, c, {{"CodigoCargo", true}, {"Importe", true}}); });
  });
}

}  // namespace original_string

std::string CadenaAerolineas(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteAerolineas, Node); }

}  // namespace brulon
