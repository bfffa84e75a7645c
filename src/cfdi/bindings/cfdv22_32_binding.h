#pragma once
// XML data binding of the CFD 2.2 (namespace cfd/2) and CFDI 3.2 (cfd/3)
// invoices, one set of classes for both. It differs from the pattern: class
// names leave out the root and the schema's named types (t_Ubicacion,
// t_UbicacionFiscal, t_InformacionAduanera) have shared classes; text setters
// ignore empty text (except "Regimen"); seven amount setters write the value
// with two decimals; "anoAprobacion" is an integer that reads 0 when missing
// or empty and is not written when 0.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cfdv22_32 {

inline constexpr const char* kNamespace22 = "http://www.sat.gob.mx/cfd/2";
inline constexpr const char* kNamespace32 = "http://www.sat.gob.mx/cfd/3";

// The attributes of both address types.
#define BRULON_CFDV22_32_UBICACION(T)                                                               \
  T(calle) T(noExterior) T(noInterior) T(colonia) T(localidad) T(referencia) T(municipio)           \
  T(estado) T(pais) T(codigoPostal)

// One entry per class, children before their parents.
#define BRULON_CFDV22_32_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                           \
  NODE(T_UbicacionFiscal, "DomicilioFiscal", BRULON_CFDV22_32_UBICACION(T), )                       \
  NODE(T_Ubicacion, "ExpedidoEn", BRULON_CFDV22_32_UBICACION(T), )                                  \
  NODE(Emisor_RegimenFiscal, "RegimenFiscal", A(Regimen, "Regimen", Text, kXmlWritesEmpty), )       \
  LIST(Emisor_RegimenFiscal)                                                                        \
  NODE(Emisor, "Emisor", T(rfc) T(nombre),                                                          \
       ONE(DomicilioFiscal, T_UbicacionFiscal)                                                      \
       ONE(ExpedidoEn, T_Ubicacion)                                                                 \
       MANY(RegimenFiscal, Emisor_RegimenFiscal))                                                   \
  NODE(Receptor, "Receptor", T(rfc) T(nombre), ONE(Domicilio, T_Ubicacion))                         \
  NODE(T_InformacionAduanera, "InformacionAduanera", T(numero) T(fecha) T(aduana), )                \
  LIST(T_InformacionAduanera)                                                                       \
  NODE(Conceptos_Concepto_CuentaPredial, "CuentaPredial", T(numero), )                              \
  NODE(Conceptos_Concepto_ComplementoConcepto, "ComplementoConcepto", , )                           \
  COLLECTION(Conceptos_Concepto_Parte, "Parte",                                                     \
             T(cantidad) T(unidad) T(noIdentificacion) T(descripcion) T(valorUnitario) T(importe),  \
             InformacionAduanera, T_InformacionAduanera)                                            \
  LIST(Conceptos_Concepto_Parte)                                                                    \
  NODE(Conceptos_Concepto, "Concepto",                                                              \
       T(cantidad) T(unidad) T(noIdentificacion) T(descripcion) T(valorUnitario)                    \
       A(importe, "importe", Text, kXmlAmount),                                                     \
       MANY(InformacionAduanera, T_InformacionAduanera)                                             \
       ONE(CuentaPredial, Conceptos_Concepto_CuentaPredial)                                         \
       ONE(ComplementoConcepto, Conceptos_Concepto_ComplementoConcepto)                             \
       MANY(Parte, Conceptos_Concepto_Parte))                                                       \
  COLLECTION(Conceptos, "Conceptos", , Concepto, Conceptos_Concepto)                                \
  NODE(Impuestos_Retenciones_Retencion, "Retencion", T(impuesto) T(importe), )                      \
  COLLECTION(Impuestos_Retenciones, "Retenciones", , Retencion, Impuestos_Retenciones_Retencion)    \
  NODE(Impuestos_Traslados_Traslado, "Traslado", T(impuesto) T(tasa) T(importe), )                  \
  COLLECTION(Impuestos_Traslados, "Traslados", , Traslado, Impuestos_Traslados_Traslado)            \
  NODE(Impuestos, "Impuestos",                                                                      \
       A(totalImpuestosRetenidos, "totalImpuestosRetenidos", Text, kXmlAmount)                      \
       A(totalImpuestosTrasladados, "totalImpuestosTrasladados", Text, kXmlAmount),                 \
       ONE(Retenciones, Impuestos_Retenciones)                                                      \
       ONE(Traslados, Impuestos_Traslados))                                                         \
  NODE(Complemento, "Complemento", , )                                                              \
  NODE(Addenda, "Addenda", , )                                                                      \
  NODE(Comprobante, "Comprobante",                                                                  \
       T(version) T(serie) T(folio) T(fecha) T(sello) T(noAprobacion)                               \
       A(anoAprobacion, "anoAprobacion", Integer, kXmlNullReadsZero | kXmlZeroNotWritten)           \
       T(formaDePago) T(noCertificado) T(certificado) T(condicionesDePago)                          \
       A(subTotal, "subTotal", Text, kXmlAmount) A(descuento, "descuento", Text, kXmlAmount)        \
       T(motivoDescuento) T(TipoCambio) T(Moneda) A(total, "total", Text, kXmlAmount)               \
       T(tipoDeComprobante) T(metodoDePago) T(LugarExpedicion) T(NumCtaPago) T(FolioFiscalOrig)     \
       T(SerieFolioFiscalOrig) T(FechaFolioFiscalOrig)                                              \
       A(MontoFolioFiscalOrig, "MontoFolioFiscalOrig", Text, kXmlAmount),                           \
       ONE(Emisor, Emisor)                                                                          \
       ONE(Receptor, Receptor)                                                                      \
       ONE(Conceptos, Conceptos)                                                                    \
       ONE(Impuestos, Impuestos)                                                                    \
       ONE(Complemento, Complemento)                                                                \
       ONE(Addenda, Addenda))

BRULON_XML_DECLARE_CLASSES(BRULON_CFDV22_32_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a parsed 2.x invoice (namespace cfd/2); EIntfCastError otherwise.
TXMLComprobante GetComprobante(TXMLDocument& document);
// The root of a parsed 3.x invoice (namespace cfd/3); EIntfCastError otherwise.
TXMLComprobante GetComprobante32(TXMLDocument& document);
// The empty root of a new 2.x document, the cfd/2 namespace as default namespace.
TXMLComprobante NewComprobante();

}  // namespace brulon::cfdv22_32
