/*
 * Writes the original-string fragment of a notaries complement by walking its element in a fixed
 * order: the version, the properties, the operation, the notary, then the seller and the buyer.
 * Each step visits the matching children in one namespace and hands their attributes to a shared
 * writer, so the order of the calls and of the names in each list is the order of the fields. Both
 * sides of the sale go through one helper that takes their element names as arguments.
 */
#include "cfdi/strings/original_string_notaries.h"

#include "cfdi/strings/original_string_templates.h"

namespace brulon {

namespace original_string {
namespace {

using Writer = TOriginalStringWriter;

constexpr std::string_view kNotarios = "http://www.sat.gob.mx/notariospublicos";

// The sole party and the co-owners of either side; which fields are required
// differs between the seller's and the buyer's sole party.
void Party(Writer& w, const TXMLNode& side, std::string_view sole, std::string_view group,
           std::string_view member, bool sole_names_required) {
  w.Required(side, "CoproSocConyugalE");
  // Sole party and co-owners are both looked for, with no branch on CoproSocConyugalE; whichever
  // elements exist are written, the sole party first.
  ForEachChild(side, kNotarios, sole, [&](const TXMLNode& p) {
    Attributes(w, p, {{"Nombre", true}, {"ApellidoPaterno", sole_names_required}, {"ApellidoMaterno", false},
                      {"RFC", true}, {"CURP", sole_names_required}});
  });
  ForEachAtPath(side, kNotarios, group, member, [&](const TXMLNode& p) {
    Attributes(w, p, {{"Nombre", true}, {"ApellidoPaterno", false}, {"ApellidoMaterno", false}, {"RFC", true},
                      {"CURP", false}, {"Porcentaje", true}});
  });
}

}  // namespace

void WriteNotarios(Writer& w, const TXMLNode& e) {
  w.Required(e, "Version");
  ForEachAtPath(e, kNotarios, "DescInmuebles", "DescInmueble", [&](const TXMLNode& i) {
    Attributes(w, i, {{"TipoInmueble", true}, {"Calle", true}, {"NoExterior", false}, {"NoInterior", false},
                      {"Colonia", false}, {"Localidad", false}, {"Referencia", false}, {"Municipio", true},
                      {"Estado", true}, {"Pais", true}, {"CodigoPostal", true}});
  });
  ForEachChild(e, kNotarios, "DatosOperacion", [&](const TXMLNode& o) {
    Attributes(w, o, {{"NumInstrumentoNotarial", true}, {"FechaInstNotarial", true}, {"MontoOperacion", true},
                      {"Subtotal", true}, {"IVA", true}});
  });
  ForEachChild(e, kNotarios, "DatosNotario", [&](const TXMLNode& n) {
    Attributes(w, n, {{"CURP", true}, {"NumNotaria", true}, {"EntidadFederativa", true}, {"Adscripcion", false}});
  });
  ForEachChild(e, kNotarios, "DatosEnajenante", [&](const TXMLNode& s) {
    Party(w, s, "DatosUnEnajenante", "DatosEnajenantesCopSC", "DatosEnajenanteCopSC", true);
  });
  // With false, a buyer without CURP or ApellidoPaterno adds no field for it, while a seller
  // without one still adds its field.
  ForEachChild(e, kNotarios, "DatosAdquiriente", [&](const TXMLNode& s) {
    Party(w, s, "DatosUnAdquiriente", "DatosAdquirientesCopSC", "DatosAdquirienteCopSC", false);
  });
}

}  // namespace original_string

std::string CadenaNotarios(const IXMLNode& Node) { return original_string::Fragment(original_string::WriteNotarios, Node); }

}  // namespace brulon
