#pragma once
// XML data binding of the dividends complement of retention receipts
// ("dividendos:Dividendos"). Only built, never read: the root is created
// with its prefixed tag in no namespace, and its children take the root's
// prefix; the receipt that receives the text declares the prefix. Every
// attribute is text.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::dividendos {

inline constexpr const char* kPrefix = "dividendos";
inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos";
inline constexpr const char* kSchemaLocation =
    "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos/dividendos.xsd";

#define BRULON_DIVIDENDOS_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                       \
  NODE(Dividendos_DividOUtil, "DividOUtil",                                                     \
       T(CveTipDivOUtil) T(MontISRAcredRetMexico) T(MontISRAcredRetExtranjero)                  \
       T(MontRetExtDivExt) T(TipoSocDistrDiv) T(MontISRAcredNal) T(MontDivAcumNal)              \
       T(MontDivAcumExt), )                                                                     \
  NODE(Dividendos_Remanente, "Remanente", T(ProporcionRem), )                                   \
  NODE(Dividendos, "dividendos:Dividendos", T(Version),                                         \
       ONE(DividOUtil, Dividendos_DividOUtil)                                                   \
       ONE(Remanente, Dividendos_Remanente))

BRULON_XML_DECLARE_CLASSES(BRULON_DIVIDENDOS_CLASSES)

extern const TXMLBindingModule kBindingModule;

TXMLDividendos NewDividendos();

}  // namespace brulon::dividendos
