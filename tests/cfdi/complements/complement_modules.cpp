/*
 * Lets generic tests drive the complement bindings without naming their C++ types. Each row ties a
 * module name to a schema path, a root element name, the address of the root class's descriptor
 * and a function pointer that binds a document's root. ComplementModules builds the rows once and
 * returns the same vector on later calls; FindComplementModule scans it by name and returns a
 * reference into it, or throws.
 */
#include "complement_modules.h"

#include <stdexcept>

#include "cfdi/bindings/aerolineas_binding.h"
#include "cfdi/bindings/cartaporte20_binding.h"
#include "cfdi/bindings/cartaporte30_binding.h"
#include "cfdi/bindings/comercioexterior10_binding.h"
#include "cfdi/bindings/comercioexterior11_binding.h"
#include "cfdi/bindings/comercioexterior20_binding.h"
#include "cfdi/bindings/ecc10_binding.h"
#include "cfdi/bindings/ecc11_binding.h"
#include "cfdi/bindings/ecc12_binding.h"
#include "cfdi/bindings/nomina11_binding.h"
#include "cfdi/bindings/nomina12_binding.h"
#include "cfdi/bindings/notariospublicos_binding.h"
#include "cfdi/bindings/pagos10_binding.h"
#include "cfdi/bindings/pagos20_binding.h"
#include "cfdi/bindings/valesdedespensa_binding.h"

namespace brulon::test {

// The initialiser is positional, so its order must follow the fields of ComplementModule. The
// lambda captures nothing, which is what lets it convert to the plain function pointer in bind,
// and its declared TXMLNode return type gives root functions with different result types one
// signature.
#define BRULON_MODULE(Name, Xsd, Root, Ns, Class, Function) \
  {Name, Xsd, Root, &Ns::Class::kClass, [](TXMLDocument& d) -> TXMLNode { return Ns::Function(d); }}

const std::vector<ComplementModule>& ComplementModules() {
  // Filled on the first call and kept until the program exits, so references and pointers to rows
  // stay valid for the callers.
  static const std::vector<ComplementModule> modules = {
      BRULON_MODULE("nomina11", "nomina/nomina11.xsd", "Nomina", nomina11, TXMLNomina, GetNomina),
      BRULON_MODULE("nomina12", "nomina/nomina12.xsd", "Nomina", nomina12, TXMLNomina, GetNomina12),
      BRULON_MODULE("pagos10", "Pagos/Pagos10.xsd", "Pagos", pagos10, TXMLPagos, GetPagos),
      BRULON_MODULE("pagos20", "Pagos/Pagos20.xsd", "Pagos", pagos20, TXMLPagos, GetPagos20),
      BRULON_MODULE("aerolineas", "aerolineas/aerolineas.xsd", "Aerolineas", aerolineas, TXMLAerolineas,
                    GetAerolineas),
      BRULON_MODULE("cce10", "ComercioExterior/ComercioExterior10.xsd", "ComercioExterior", cce10,
                    TXMLComercioExterior, GetComercioExterior),
      BRULON_MODULE("cce11", "ComercioExterior11/ComercioExterior11.xsd", "ComercioExterior", cce11,
                    TXMLComercioExterior, GetComercioExterior11),
      BRULON_MODULE("cce20", "ComercioExterior20/ComercioExterior20.xsd", "ComercioExterior", cce20,
                    TXMLComercioExterior, GetComercioExterior20),
      BRULON_MODULE("notariospublicos", "notariospublicos/notariospublicos.xsd", "NotariosPublicos",
                    notariospublicos, TXMLNotariosPublicos, GetNotariosPublicos),
      BRULON_MODULE("valesdedespensa", "valesdedespensa/valesdedespensa.xsd", "ValesDeDespensa",
                    valesdedespensa, TXMLValesDeDespensa, GetValesDeDespensa),
      BRULON_MODULE("ecc10", "ecc/ecc.xsd", "EstadoDeCuentaCombustible", ecc10, TXMLEstadoDeCuentaCombustible,
                    GetEstadoDeCuentaCombustible),
      BRULON_MODULE("ecc11", "EstadoDeCuentaCombustible/ecc11.xsd", "EstadoDeCuentaCombustible", ecc11,
                    TXMLEstadoDeCuentaCombustible, GetEstadoDeCuentaCombustible11),
      BRULON_MODULE("ecc12", "EstadoDeCuentaCombustible/ecc12.xsd", "EstadoDeCuentaCombustible", ecc12,
                    TXMLEstadoDeCuentaCombustible, GetEstadoDeCuentaCombustible12),
      BRULON_MODULE("cartaporte20", "CartaPorte/CartaPorte20.xsd", "CartaPorte", cartaporte20, TXMLCartaPorte,
                    GetCartaPorte),
      BRULON_MODULE("cartaporte30", "CartaPorte/CartaPorte30.xsd", "CartaPorte", cartaporte30, TXMLCartaPorte,
                    GetCartaPorte30),
  };
  return modules;
}

// The comparison is by characters, not by pointer, and case counts: "pagos20" is found, "Pagos20"
// is not.
const ComplementModule& FindComplementModule(const std::string& name) {
  for (const ComplementModule& m : ComplementModules())
    if (name == m.name) return m;
  // There is no row to refer to here, so a misspelt name ends the calling test with an exception.
  throw std::invalid_argument("no complement module " + name);
}

}  // namespace brulon::test
