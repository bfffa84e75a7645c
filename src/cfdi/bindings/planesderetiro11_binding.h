#pragma once
// XML data binding of the retirement-plan complement of retention receipts
// (planesderetiro11). The root is bound by its prefixed tag in no namespace:
// the receipt that receives the complement declares the prefix. The root is
// itself the collection of its "planesderetiro11:AportacionesODepositos"
// items, which new items are named with. Every attribute is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::planesderetiro11 {

inline constexpr const char* kPrefix = "planesderetiro11";
inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/esquemas/retencionpago/1/planesderetiro11/planesderetiro11.xsd";

#define BRULON_PLANESDERETIRO11_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                  \
  NODE(Planesderetiro_AportacionesODepositos, "AportacionesODepositos",                           \
       T(TipoAportacionODeposito) T(MontAportODep) T(RFCFiduciaria), )                             \
  COLLECTION(Planesderetiro, "planesderetiro11:Planesderetiro",                                   \
             T(Version) T(SistemaFinanc) T(MontTotAportAnioInmAnterior)                           \
             T(MontIntRealesDevengAniooInmAnt) T(HuboRetirosAnioInmAntPer)                        \
             T(MontTotRetiradoAnioInmAntPer) T(MontTotExentRetiradoAnioInmAnt)                    \
             T(MontTotExedenteAnioInmAnt) T(HuboRetirosAnioInmAnt) T(MontTotRetiradoAnioInmAnt)   \
             T(NumReferencia),                                                                    \
             AportacionesODepositos, Planesderetiro_AportacionesODepositos)

BRULON_XML_DECLARE_CLASSES(BRULON_PLANESDERETIRO11_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a parsed complement text, whether or not it declares its
// prefix; EIntfCastError when the element is not "planesderetiro11:Planesderetiro".
TXMLPlanesderetiro GetPlanesderetiro(TXMLDocument& document);
// The empty root of a new document, in no namespace and without declaration.
TXMLPlanesderetiro NewPlanesderetiro();

}  // namespace brulon::planesderetiro11
