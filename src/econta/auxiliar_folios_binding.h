#pragma once
// XML data binding of the SAT electronic-accounting auxiliary folios 1.3:
// root "RepAuxFol" in its namespace, unprefixed (the builder turns the
// default declaration into the prefix by text); each DetAuxFol reaches its
// three kinds of receipts through one List each.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::auxiliar_folios13 {

inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/ContabilidadE/1_3/AuxiliarFolios";

#define BRULON_AUXFOL13_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                              \
  NODE(RepAuxFol_DetAuxFol_ComprNal, "ComprNal",                                                      \
       T(UUID_CFDI) T(MontoTotal) T(RFC) T(MetPagoAux) T(Moneda) T(TipCamb), )                        \
  LIST(RepAuxFol_DetAuxFol_ComprNal)                                                                  \
  NODE(RepAuxFol_DetAuxFol_ComprNalOtr, "ComprNalOtr",                                                \
       T(CFD_CBB_Serie) A(CFD_CBB_NumFol, "CFD_CBB_NumFol", Integer, 0) T(MontoTotal) T(RFC)          \
       T(MetPagoAux) T(Moneda) T(TipCamb), )                                                          \
  LIST(RepAuxFol_DetAuxFol_ComprNalOtr)                                                               \
  NODE(RepAuxFol_DetAuxFol_ComprExt, "ComprExt",                                                      \
       T(NumFactExt) T(TaxID) T(MontoTotal) T(MetPagoAux) T(Moneda) T(TipCamb), )                     \
  LIST(RepAuxFol_DetAuxFol_ComprExt)                                                                  \
  NODE(RepAuxFol_DetAuxFol, "DetAuxFol", T(NumUnIdenPol) T(Fecha),                                    \
       MANY(ComprNal, RepAuxFol_DetAuxFol_ComprNal)                                                   \
       MANY(ComprNalOtr, RepAuxFol_DetAuxFol_ComprNalOtr)                                             \
       MANY(ComprExt, RepAuxFol_DetAuxFol_ComprExt))                                                  \
  COLLECTION(RepAuxFol, "RepAuxFol",                                                                  \
             T(Version) T(RFC) T(Mes) A(Anio, "Anio", Integer, 0) T(TipoSolicitud) T(NumOrden)        \
             T(NumTramite) T(Sello) T(noCertificado) T(Certificado), DetAuxFol, RepAuxFol_DetAuxFol)

BRULON_XML_DECLARE_CLASSES(BRULON_AUXFOL13_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a new document: "RepAuxFol" in the auxiliary-folios
// namespace, declared as the default namespace.
TXMLRepAuxFol NewRepAuxFol();

}  // namespace brulon::auxiliar_folios13
