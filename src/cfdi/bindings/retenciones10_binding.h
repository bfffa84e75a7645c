#pragma once
// XML data binding of the retention and payment receipt 1.0 ("Retenciones",
// namespace esquemas/retencionpago/1). Tags are bare: stored receipts carry
// the prefix "retenciones" and bind by local name. Every attribute is text
// except the three integers of "Periodo". Only read here (the stamp is added
// to 1.0 receipts); new receipts are 2.0.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::retenciones10 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/retencionpago/1";

#define BRULON_RETENCIONES10_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                   \
  NODE(Retenciones_Emisor, "Emisor", T(RFCEmisor) T(NomDenRazSocE) T(CURPE), )                 \
  NODE(Retenciones_Receptor_Nacional, "Nacional", T(RFCRecep) T(NomDenRazSocR) T(CURPR), )     \
  NODE(Retenciones_Receptor_Extranjero, "Extranjero", T(NumRegIdTrib) T(NomDenRazSocR), )      \
  NODE(Retenciones_Receptor, "Receptor", T(Nacionalidad),                                      \
       ONE(Nacional, Retenciones_Receptor_Nacional)                                            \
       ONE(Extranjero, Retenciones_Receptor_Extranjero))                                       \
  NODE(Retenciones_Periodo, "Periodo",                                                         \
       A(MesIni, "MesIni", Integer, 0) A(MesFin, "MesFin", Integer, 0)                         \
       A(Ejerc, "Ejerc", Integer, 0), )                                                        \
  NODE(Retenciones_Totales_ImpRetenidos, "ImpRetenidos",                                       \
       T(BaseRet) T(Impuesto) T(montoRet) T(TipoPagoRet), )                                    \
  COLLECTION(Retenciones_Totales, "Totales",                                                   \
             T(montoTotOperacion) T(montoTotGrav) T(montoTotExent) T(montoTotRet),             \
             ImpRetenidos, Retenciones_Totales_ImpRetenidos)                                   \
  NODE(Retenciones_Complemento, "Complemento", , )                                             \
  NODE(Retenciones_Addenda, "Addenda", , )                                                     \
  NODE(Retenciones, "Retenciones",                                                             \
       T(Version) T(FolioInt) T(Sello) T(NumCert) T(Cert) T(FechaExp) T(CveRetenc)             \
       T(DescRetenc),                                                                          \
       ONE(Emisor, Retenciones_Emisor)                                                         \
       ONE(Receptor, Retenciones_Receptor)                                                     \
       ONE(Periodo, Retenciones_Periodo)                                                       \
       ONE(Totales, Retenciones_Totales)                                                       \
       ONE(Complemento, Retenciones_Complemento)                                               \
       ONE(Addenda, Retenciones_Addenda))

BRULON_XML_DECLARE_CLASSES(BRULON_RETENCIONES10_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a parsed retention 1.0 receipt; EIntfCastError when the
// document element is not "Retenciones" in the 1.0 namespace.
TXMLRetenciones GetRetenciones(TXMLDocument& document);

}  // namespace brulon::retenciones10
