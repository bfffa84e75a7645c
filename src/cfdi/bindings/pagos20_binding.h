/*
 * Describes the payments tree once, as a macro table, and lets the preprocessor turn that table
 * into classes. The declaring macro expands it below, and the source file expands the same table
 * again for the definitions, so an attribute or child added to a row reaches both. Data is walked
 * from the root down: GetPagos20 gives Pagos, which leads to its Totales and its list of Pago, and
 * each Pago to its DoctoRelacionado list and its ImpuestosP. Taxes sit at two levels, per related
 * document and per payment, each split into a collection of retentions and one of transfers.
 */
#pragma once
// XML data binding of the payments complement 2.0. Every registration and
// item tag carries the "pago20" prefix, every single child is read by its
// bare name: a child under another prefix is found but is no binding of its
// type. "TipoCambioP" and "EquivalenciaDR" are decimals, "NumParcialidad" a
// whole number; both reads fail on text that does not convert.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::pagos20 {

// Joins the fixed prefix and the spelling of the argument into one string literal:
// BRULON_PAGO20(Pago) becomes "pago20:" "Pago", which the compiler reads as "pago20:Pago". The
// argument must be the bare tag without quotes, since # would keep the quotes as part of the text.
// The root name in GetPagos20 is written out in full and does not pass through this macro, so a
// change of prefix has to be made there too. Macros ignore the namespace around them; the name is
// visible to every file that includes this header.
#define BRULON_PAGO20(Tag) "pago20:" #Tag

// One entry per class, children before their parents.
#define BRULON_PAGOS20_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS) \
  NODE(Pagos_Totales, BRULON_PAGO20(Totales),                                                           \
       T(TotalRetencionesIVA) T(TotalRetencionesISR) T(TotalRetencionesIEPS) T(TotalTrasladosBaseIVA16) \
       T(TotalTrasladosImpuestoIVA16) T(TotalTrasladosBaseIVA8) T(TotalTrasladosImpuestoIVA8)          \
       T(TotalTrasladosBaseIVA0) T(TotalTrasladosImpuestoIVA0) T(TotalTrasladosBaseIVAExento)          \
       T(MontoTotalPagos), )                                                                            \
  NODE(Pagos_Pago_DoctoRelacionado_ImpuestosDR_RetencionesDR_RetencionDR, BRULON_PAGO20(RetencionDR),   \
       T(BaseDR) T(ImpuestoDR) T(TipoFactorDR) T(TasaOCuotaDR) T(ImporteDR), )                          \
  COLLECTION_AS(Pagos_Pago_DoctoRelacionado_ImpuestosDR_RetencionesDR, BRULON_PAGO20(RetencionesDR), ,  \
                RetencionDR, BRULON_PAGO20(RetencionDR), BRULON_PAGO20(RetencionDR),                   \
                Pagos_Pago_DoctoRelacionado_ImpuestosDR_RetencionesDR_RetencionDR)                      \
  NODE(Pagos_Pago_DoctoRelacionado_ImpuestosDR_TrasladosDR_TrasladoDR, BRULON_PAGO20(TrasladoDR),       \
       T(BaseDR) T(ImpuestoDR) T(TipoFactorDR) T(TasaOCuotaDR) T(ImporteDR), )                          \
  COLLECTION_AS(Pagos_Pago_DoctoRelacionado_ImpuestosDR_TrasladosDR, BRULON_PAGO20(TrasladosDR), ,      \
                TrasladoDR, BRULON_PAGO20(TrasladoDR), BRULON_PAGO20(TrasladoDR),                      \
                Pagos_Pago_DoctoRelacionado_ImpuestosDR_TrasladosDR_TrasladoDR)                         \
  NODE(Pagos_Pago_DoctoRelacionado_ImpuestosDR, BRULON_PAGO20(ImpuestosDR), ,                           \
       ONE_AS(RetencionesDR, BRULON_PAGO20(RetencionesDR), Pagos_Pago_DoctoRelacionado_ImpuestosDR_RetencionesDR) \
       ONE_AS(TrasladosDR, BRULON_PAGO20(TrasladosDR), Pagos_Pago_DoctoRelacionado_ImpuestosDR_TrasladosDR)) \
  NODE(Pagos_Pago_DoctoRelacionado, BRULON_PAGO20(DoctoRelacionado),                                    \
       T(IdDocumento) T(Serie) T(Folio) T(MonedaDR) A(EquivalenciaDR, "EquivalenciaDR", Decimal, 0)     \
       A(NumParcialidad, "NumParcialidad", Integer, 0) T(ImpSaldoAnt) T(ImpPagado) T(ImpSaldoInsoluto)  \
       T(ObjetoImpDR),                                                                                  \
       ONE_AS(ImpuestosDR, BRULON_PAGO20(ImpuestosDR), Pagos_Pago_DoctoRelacionado_ImpuestosDR))        \
  LIST(Pagos_Pago_DoctoRelacionado)                                                                     \
  NODE(Pagos_Pago_ImpuestosP_RetencionesP_RetencionP, BRULON_PAGO20(RetencionP), T(ImpuestoP) T(ImporteP), ) \
  COLLECTION_AS(Pagos_Pago_ImpuestosP_RetencionesP, BRULON_PAGO20(RetencionesP), , RetencionP,          \
                BRULON_PAGO20(RetencionP), BRULON_PAGO20(RetencionP),                                   \
                Pagos_Pago_ImpuestosP_RetencionesP_RetencionP)                                          \
  NODE(Pagos_Pago_ImpuestosP_TrasladosP_TrasladoP, BRULON_PAGO20(TrasladoP),                            \
       T(BaseP) T(ImpuestoP) T(TipoFactorP) T(TasaOCuotaP) T(ImporteP), )                               \
  COLLECTION_AS(Pagos_Pago_ImpuestosP_TrasladosP, BRULON_PAGO20(TrasladosP), , TrasladoP,               \
                BRULON_PAGO20(TrasladoP), BRULON_PAGO20(TrasladoP), Pagos_Pago_ImpuestosP_TrasladosP_TrasladoP) \
  NODE(Pagos_Pago_ImpuestosP, BRULON_PAGO20(ImpuestosP), ,                                              \
       ONE_AS(RetencionesP, BRULON_PAGO20(RetencionesP), Pagos_Pago_ImpuestosP_RetencionesP)            \
       ONE_AS(TrasladosP, BRULON_PAGO20(TrasladosP), Pagos_Pago_ImpuestosP_TrasladosP))                 \
  NODE(Pagos_Pago, BRULON_PAGO20(Pago),                                                                 \
       T(FechaPago) T(FormaDePagoP) T(MonedaP) A(TipoCambioP, "TipoCambioP", Decimal, 0) T(Monto)       \
       T(NumOperacion) T(RfcEmisorCtaOrd) T(NomBancoOrdExt) T(CtaOrdenante) T(RfcEmisorCtaBen)          \
       T(CtaBeneficiario) T(TipoCadPago) T(CertPago) T(CadPago) T(SelloPago),                           \
       MANY_AS(DoctoRelacionado, BRULON_PAGO20(DoctoRelacionado), BRULON_PAGO20(DoctoRelacionado),      \
               Pagos_Pago_DoctoRelacionado)                                                             \
       ONE_AS(ImpuestosP, BRULON_PAGO20(ImpuestosP), Pagos_Pago_ImpuestosP))                            \
  LIST(Pagos_Pago)                                                                                      \
  NODE(Pagos, BRULON_PAGO20(Pagos), T(Version),                                                         \
       ONE_AS(Totales, BRULON_PAGO20(Totales), Pagos_Totales)                                           \
       MANY_AS(Pago, BRULON_PAGO20(Pago), BRULON_PAGO20(Pago), Pagos_Pago))

// The tagged variant is needed because this table takes ten macro parameters, where the plain
// tables of the other bindings take seven: the _AS forms pass the tag apart from the member name.
// Row order matters, as a row may name only classes already listed. Pagos_Pago_DoctoRelacionado,
// for example, comes first, then its LIST, then Pagos_Pago, which refers to it through MANY_AS.
// Both item types used with MANY_AS have such a LIST row; the COLLECTION_AS classes hold their
// items themselves and need none. An empty macro argument stands for no attributes or no children,
// so its comma must stay.
BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_PAGOS20_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "pago20:Pagos";
// EIntfCastError for any other name or prefix.
TXMLPagos GetPagos20(TXMLDocument& document);

}  // namespace brulon::pagos20
