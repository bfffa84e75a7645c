#pragma once
// XML data binding of the payments complement 1.0. The root "pago10:Pagos"
// binds only under that prefix; children are registered bare and the items
// are written with the "pago10" prefix. Every attribute is text but
// "NumParcialidad", a whole number that fails when missing or malformed.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::pagos10 {

// One entry per class, children before their parents.
#define BRULON_PAGOS10_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS) \
  NODE(Pagos_Pago_DoctoRelacionado, "DoctoRelacionado",                                                 \
       T(IdDocumento) T(Serie) T(Folio) T(MonedaDR) T(TipoCambioDR) T(MetodoDePagoDR)                   \
       A(NumParcialidad, "NumParcialidad", Integer, 0) T(ImpSaldoAnt) T(ImpPagado) T(ImpSaldoInsoluto), ) \
  LIST(Pagos_Pago_DoctoRelacionado)                                                                     \
  NODE(Pagos_Pago_Impuestos_Retenciones_Retencion, "Retencion", T(Impuesto) T(Importe), )               \
  COLLECTION_AS(Pagos_Pago_Impuestos_Retenciones, "Retenciones", , Retencion, "Retencion",              \
                "pago10:Retencion", Pagos_Pago_Impuestos_Retenciones_Retencion)                         \
  NODE(Pagos_Pago_Impuestos_Traslados_Traslado, "Traslado",                                             \
       T(Impuesto) T(TipoFactor) T(TasaOCuota) T(Importe), )                                            \
  COLLECTION_AS(Pagos_Pago_Impuestos_Traslados, "Traslados", , Traslado, "Traslado", "pago10:Traslado", \
                Pagos_Pago_Impuestos_Traslados_Traslado)                                                \
  NODE(Pagos_Pago_Impuestos, "Impuestos", T(TotalImpuestosRetenidos) T(TotalImpuestosTrasladados),      \
       ONE(Retenciones, Pagos_Pago_Impuestos_Retenciones)                                               \
       ONE(Traslados, Pagos_Pago_Impuestos_Traslados))                                                  \
  LIST(Pagos_Pago_Impuestos)                                                                            \
  NODE(Pagos_Pago, "Pago",                                                                              \
       T(FechaPago) T(FormaDePagoP) T(MonedaP) T(TipoCambioP) T(Monto) T(NumOperacion)                  \
       T(RfcEmisorCtaOrd) T(NomBancoOrdExt) T(CtaOrdenante) T(RfcEmisorCtaBen) T(CtaBeneficiario)       \
       T(TipoCadPago) T(CertPago) T(CadPago) T(SelloPago),                                              \
       MANY_AS(DoctoRelacionado, "DoctoRelacionado", "pago10:DoctoRelacionado",                         \
               Pagos_Pago_DoctoRelacionado)                                                             \
       MANY_AS(Impuestos, "Impuestos", "pago10:Impuestos", Pagos_Pago_Impuestos))                       \
  COLLECTION_AS(Pagos, "pago10:Pagos", T(Version), Pago, "Pago", "pago10:Pago", Pagos_Pago)

BRULON_XML_DECLARE_TAGGED_CLASSES(BRULON_PAGOS10_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element when it is named exactly "pago10:Pagos";
// EIntfCastError for any other name or prefix.
TXMLPagos GetPagos(TXMLDocument& document);

}  // namespace brulon::pagos10
