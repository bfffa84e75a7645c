/*
 * Declares typed access to the journal-entries document from one table of elements and attributes.
 * The table is a macro that takes other macros as arguments: expanded here it declares the
 * classes, and expanded in the source file it defines them, so a class or attribute added to the
 * table reaches both. A new document starts at NewPolizas, whose root holds the Poliza items, and
 * these hold the Transaccion items.
 */
#pragma once
// XML data binding of the SAT electronic-accounting journal entries 1.3
// (PolizasPeriodo): root "Polizas" in its namespace, unprefixed, so that the
// bare children below it stand in that default namespace. A Transaccion
// reaches its six kinds of receipts and payments through one List each.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::polizas13 {

// NewPolizas puts the root in this namespace. XML compares namespace names character by character,
// so a change of letter case or a trailing slash would make a different namespace.
inline constexpr const char* kNamespace = "http://www.sat.gob.mx/esquemas/ContabilidadE/1_3/PolizasPeriodo";

// The rows run from the leaves up to the root, so that a class appears only after the classes it
// holds: CompNal and its list come before Transaccion, Transaccion before Poliza, and Poliza
// before Polizas. Transaccion is a NODE because it holds six kinds of children, while the two
// COLLECTION rows hold one kind each. A NODE without children still needs the comma that leaves
// its last argument empty. Every line but the last ends in a backslash, and a // comment inside
// would swallow the rest of the table.
#define BRULON_POLIZAS13_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                             \
  NODE(Polizas_Poliza_Transaccion_CompNal, "CompNal",                                                 \
       T(UUID_CFDI) T(RFC) T(MontoTotal) T(Moneda) T(TipCamb), )                                      \
  LIST(Polizas_Poliza_Transaccion_CompNal)                                                            \
  NODE(Polizas_Poliza_Transaccion_CompNalOtr, "CompNalOtr",                                           \
       T(CFD_CBB_Serie) A(CFD_CBB_NumFol, "CFD_CBB_NumFol", Integer, 0) T(RFC) T(MontoTotal)          \
       T(Moneda) T(TipCamb), )                                                                        \
  LIST(Polizas_Poliza_Transaccion_CompNalOtr)                                                         \
  NODE(Polizas_Poliza_Transaccion_CompExt, "CompExt",                                                 \
       T(NumFactExt) T(TaxID) T(MontoTotal) T(Moneda) T(TipCamb), )                                   \
  LIST(Polizas_Poliza_Transaccion_CompExt)                                                            \
  NODE(Polizas_Poliza_Transaccion_Cheque, "Cheque",                                                   \
       T(Num) T(BanEmisNal) T(BanEmisExt) T(CtaOri) T(Fecha) T(Benef) T(RFC) T(Monto) T(Moneda)       \
       T(TipCamb), )                                                                                  \
  LIST(Polizas_Poliza_Transaccion_Cheque)                                                             \
  NODE(Polizas_Poliza_Transaccion_Transferencia, "Transferencia",                                     \
       T(CtaOri) T(BancoOriNal) T(BancoOriExt) T(CtaDest) T(BancoDestNal) T(BancoDestExt) T(Fecha)    \
       T(Benef) T(RFC) T(Monto) T(Moneda) T(TipCamb), )                                               \
  LIST(Polizas_Poliza_Transaccion_Transferencia)                                                      \
  NODE(Polizas_Poliza_Transaccion_OtrMetodoPago, "OtrMetodoPago",                                     \
       T(MetPagoPol) T(Fecha) T(Benef) T(RFC) T(Monto) T(Moneda) T(TipCamb), )                        \
  LIST(Polizas_Poliza_Transaccion_OtrMetodoPago)                                                      \
  NODE(Polizas_Poliza_Transaccion, "Transaccion",                                                     \
       T(NumCta) T(DesCta) T(Concepto) T(Debe) T(Haber),                                              \
       MANY(CompNal, Polizas_Poliza_Transaccion_CompNal)                                              \
       MANY(CompNalOtr, Polizas_Poliza_Transaccion_CompNalOtr)                                        \
       MANY(CompExt, Polizas_Poliza_Transaccion_CompExt)                                              \
       MANY(Cheque, Polizas_Poliza_Transaccion_Cheque)                                                \
       MANY(Transferencia, Polizas_Poliza_Transaccion_Transferencia)                                  \
       MANY(OtrMetodoPago, Polizas_Poliza_Transaccion_OtrMetodoPago))                                 \
  COLLECTION(Polizas_Poliza, "Poliza", T(NumUnIdenPol) T(Fecha) T(Concepto), Transaccion,             \
             Polizas_Poliza_Transaccion)                                                              \
  COLLECTION(Polizas, "Polizas",                                                                      \
             T(Version) T(RFC) T(Mes) A(Anio, "Anio", Integer, 0) T(TipoSolicitud) T(NumOrden)        \
             T(NumTramite) T(Sello) T(noCertificado) T(Certificado), Poliza, Polizas_Poliza)

// This expansion brings TXMLPolizas into being, so it has to stand before the declaration of
// NewPolizas below.
BRULON_XML_DECLARE_CLASSES(BRULON_POLIZAS13_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a new document: "Polizas" in the journal-entries namespace,
// declared as the default namespace.
TXMLPolizas NewPolizas();

}  // namespace brulon::polizas13
