#pragma once
// XML data binding of the retention and payment receipt 2.0 ("Retenciones",
// namespace esquemas/retencionpago/2), the receipt the system issues. Tags
// are bare: receipts carry the prefix "retenciones" and bind by local name.
// Every attribute is text. There is no New function: a new receipt starts as
// a parsed text that declares the prefix (kStartingText).

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::retenciones20 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/retencionpago/2";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/esquemas/retencionpago/2/retencionpagov2.xsd";

#define BRULON_RETENCIONES20_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                   \
  NODE(Retenciones_CfdiRetenRelacionados, "CfdiRetenRelacionados", T(TipoRelacion) T(UUID), )  \
  NODE(Retenciones_Emisor, "Emisor", T(RfcE) T(NomDenRazSocE) T(RegimenFiscalE), )             \
  NODE(Retenciones_Receptor_Nacional, "Nacional",                                              \
       T(RfcR) T(NomDenRazSocR) T(CurpR) T(DomicilioFiscalR), )                                \
  NODE(Retenciones_Receptor_Extranjero, "Extranjero", T(NumRegIdTribR) T(NomDenRazSocR), )     \
  NODE(Retenciones_Receptor, "Receptor", T(NacionalidadR),                                     \
       ONE(Nacional, Retenciones_Receptor_Nacional)                                            \
       ONE(Extranjero, Retenciones_Receptor_Extranjero))                                       \
  NODE(Retenciones_Periodo, "Periodo", T(MesIni) T(MesFin) T(Ejercicio), )                     \
  NODE(Retenciones_Totales_ImpRetenidos, "ImpRetenidos",                                       \
       T(BaseRet) T(ImpuestoRet) T(MontoRet) T(TipoPagoRet), )                                 \
  COLLECTION(Retenciones_Totales, "Totales",                                                   \
             T(MontoTotOperacion) T(MontoTotGrav) T(MontoTotExent) T(MontoTotRet)              \
             T(UtilidadBimestral) T(ISRCorrespondiente),                                       \
             ImpRetenidos, Retenciones_Totales_ImpRetenidos)                                   \
  NODE(Retenciones_Complemento, "Complemento", , )                                             \
  NODE(Retenciones_Addenda, "Addenda", , )                                                     \
  NODE(Retenciones, "Retenciones",                                                             \
       T(Version) T(FolioInt) T(Sello) T(NoCertificado) T(Certificado) T(FechaExp)             \
       T(LugarExpRetenc) T(CveRetenc) T(DescRetenc),                                           \
       ONE(CfdiRetenRelacionados, Retenciones_CfdiRetenRelacionados)                           \
       ONE(Emisor, Retenciones_Emisor)                                                         \
       ONE(Receptor, Retenciones_Receptor)                                                     \
       ONE(Periodo, Retenciones_Periodo)                                                       \
       ONE(Totales, Retenciones_Totales)                                                       \
       ONE(Complemento, Retenciones_Complemento)                                               \
       ONE(Addenda, Retenciones_Addenda))

BRULON_XML_DECLARE_CLASSES(BRULON_RETENCIONES20_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The text a new receipt is parsed from: the declaration and an empty
// "retenciones:Retenciones" that declares the prefix for the 2.0 namespace.
inline constexpr const char* kStartingText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\"/>";

// The root of a parsed retention 2.0 receipt; EIntfCastError when the
// document element is not "Retenciones" in the 2.0 namespace.
TXMLRetenciones GetRetenciones20(TXMLDocument& document);

}  // namespace brulon::retenciones20
