/*
 * Describes the 4.0 invoice tree once, as a macro table, and derives the typed classes from it:
 * the declarations here and the definitions in the source file expand the same rows, so the two
 * cannot drift apart. Callers start at the root, taken from a parsed document or newly created,
 * and walk down through its children to the attributes. Class names spell the path from the root
 * because tags repeat: "Impuestos", "Traslados" and "InformacionAduanera" each occur at two
 * places, with a separate class for each. Renaming a class therefore means changing its own row
 * and the rows that refer to it.
 */
#pragma once
// XML data binding of the CFDI 4.0 invoice (schema cfdv40). Tags are bare:
// stored invoices, written with the "cfdi" prefix, bind by local name. Every
// attribute is text except "Año" of "InformacionGlobal", a short integer.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cfdv40 {

// Both entry points pass this string: GetComprobante40 to match the root, NewComprobante40 to set
// it on a new one. XML compares namespace names character by character, so "https" or a trailing
// slash would name a different namespace and stored 4.0 invoices would stop matching. The root tag
// "Comprobante" is the same in the bindings of the older invoices, so this value, not the tag,
// tells the versions apart. Being inline, it is one constant shared by all sources that include
// the header.
inline constexpr const char* kNamespace = "http://www.sat.gob.mx/cfd/4";

// One entry per class, children before their parents.
#define BRULON_CFDV40_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                               \
  NODE(Comprobante_InformacionGlobal, "InformacionGlobal",                                           \
       T(Periodicidad) T(Meses) A(Anio, "Año", ShortInteger, 0), )                                   \
  NODE(Comprobante_CfdiRelacionados_CfdiRelacionado, "CfdiRelacionado", T(UUID), )                   \
  COLLECTION(Comprobante_CfdiRelacionados, "CfdiRelacionados", T(TipoRelacion),                      \
             CfdiRelacionado, Comprobante_CfdiRelacionados_CfdiRelacionado)                          \
  LIST(Comprobante_CfdiRelacionados)                                                                 \
  NODE(Comprobante_Emisor, "Emisor", T(Rfc) T(Nombre) T(RegimenFiscal) T(FacAtrAdquirente), )        \
  NODE(Comprobante_Receptor, "Receptor",                                                             \
       T(Rfc) T(Nombre) T(DomicilioFiscalReceptor) T(ResidenciaFiscal) T(NumRegIdTrib)               \
       T(RegimenFiscalReceptor) T(UsoCFDI), )                                                        \
  NODE(Comprobante_Conceptos_Concepto_Impuestos_Traslados_Traslado, "Traslado",                      \
       T(Base) T(Impuesto) T(TipoFactor) T(TasaOCuota) T(Importe), )                                 \
  COLLECTION(Comprobante_Conceptos_Concepto_Impuestos_Traslados, "Traslados", ,                      \
             Traslado, Comprobante_Conceptos_Concepto_Impuestos_Traslados_Traslado)                  \
  NODE(Comprobante_Conceptos_Concepto_Impuestos_Retenciones_Retencion, "Retencion",                  \
       T(Base) T(Impuesto) T(TipoFactor) T(TasaOCuota) T(Importe), )                                 \
  COLLECTION(Comprobante_Conceptos_Concepto_Impuestos_Retenciones, "Retenciones", ,                  \
             Retencion, Comprobante_Conceptos_Concepto_Impuestos_Retenciones_Retencion)              \
  NODE(Comprobante_Conceptos_Concepto_Impuestos, "Impuestos", ,                                      \
       ONE(Traslados, Comprobante_Conceptos_Concepto_Impuestos_Traslados)                            \
       ONE(Retenciones, Comprobante_Conceptos_Concepto_Impuestos_Retenciones))                       \
  NODE(Comprobante_Conceptos_Concepto_ACuentaTerceros, "ACuentaTerceros",                            \
       T(RfcACuentaTerceros) T(NombreACuentaTerceros) T(RegimenFiscalACuentaTerceros)                \
       T(DomicilioFiscalACuentaTerceros), )                                                          \
  NODE(Comprobante_Conceptos_Concepto_InformacionAduanera, "InformacionAduanera",                    \
       T(NumeroPedimento), )                                                                         \
  LIST(Comprobante_Conceptos_Concepto_InformacionAduanera)                                           \
  NODE(Comprobante_Conceptos_Concepto_CuentaPredial, "CuentaPredial", T(Numero), )                   \
  LIST(Comprobante_Conceptos_Concepto_CuentaPredial)                                                 \
  NODE(Comprobante_Conceptos_Concepto_ComplementoConcepto, "ComplementoConcepto", , )                \
  NODE(Comprobante_Conceptos_Concepto_Parte_InformacionAduanera, "InformacionAduanera",              \
       T(NumeroPedimento), )                                                                         \
  COLLECTION(Comprobante_Conceptos_Concepto_Parte, "Parte",                                          \
             T(ClaveProdServ) T(NoIdentificacion) T(Cantidad) T(Unidad) T(Descripcion)               \
             T(ValorUnitario) T(Importe),                                                            \
             InformacionAduanera, Comprobante_Conceptos_Concepto_Parte_InformacionAduanera)          \
  LIST(Comprobante_Conceptos_Concepto_Parte)                                                         \
  NODE(Comprobante_Conceptos_Concepto, "Concepto",                                                   \
       T(ClaveProdServ) T(NoIdentificacion) T(Cantidad) T(ClaveUnidad) T(Unidad) T(Descripcion)      \
       T(ValorUnitario) T(Importe) T(Descuento) T(ObjetoImp),                                        \
       ONE(Impuestos, Comprobante_Conceptos_Concepto_Impuestos)                                      \
       ONE(ACuentaTerceros, Comprobante_Conceptos_Concepto_ACuentaTerceros)                          \
       MANY(InformacionAduanera, Comprobante_Conceptos_Concepto_InformacionAduanera)                 \
       MANY(CuentaPredial, Comprobante_Conceptos_Concepto_CuentaPredial)                             \
       ONE(ComplementoConcepto, Comprobante_Conceptos_Concepto_ComplementoConcepto)                  \
       MANY(Parte, Comprobante_Conceptos_Concepto_Parte))                                            \
  COLLECTION(Comprobante_Conceptos, "Conceptos", , Concepto, Comprobante_Conceptos_Concepto)         \
  NODE(Comprobante_Impuestos_Retenciones_Retencion, "Retencion", T(Impuesto) T(Importe), )           \
  COLLECTION(Comprobante_Impuestos_Retenciones, "Retenciones", ,                                     \
             Retencion, Comprobante_Impuestos_Retenciones_Retencion)                                 \
  NODE(Comprobante_Impuestos_Traslados_Traslado, "Traslado",                                         \
       T(Base) T(Impuesto) T(TipoFactor) T(TasaOCuota) T(Importe), )                                 \
  COLLECTION(Comprobante_Impuestos_Traslados, "Traslados", ,                                         \
             Traslado, Comprobante_Impuestos_Traslados_Traslado)                                     \
  NODE(Comprobante_Impuestos, "Impuestos", T(TotalImpuestosRetenidos) T(TotalImpuestosTrasladados),  \
       ONE(Retenciones, Comprobante_Impuestos_Retenciones)                                           \
       ONE(Traslados, Comprobante_Impuestos_Traslados))                                              \
  NODE(Comprobante_Complemento, "Complemento", , )                                                   \
  NODE(Comprobante_Addenda, "Addenda", , )                                                           \
  NODE(Comprobante, "Comprobante",                                                                   \
       T(Version) T(Serie) T(Folio) T(Fecha) T(Sello) T(FormaPago) T(NoCertificado) T(Certificado)   \
       T(CondicionesDePago) T(SubTotal) T(Descuento) T(Moneda) T(TipoCambio) T(Total)                \
       T(TipoDeComprobante) T(Exportacion) T(MetodoPago) T(LugarExpedicion) T(Confirmacion),         \
       ONE(InformacionGlobal, Comprobante_InformacionGlobal)                                         \
       MANY(CfdiRelacionados, Comprobante_CfdiRelacionados)                                          \
       ONE(Emisor, Comprobante_Emisor)                                                               \
       ONE(Receptor, Comprobante_Receptor)                                                           \
       ONE(Conceptos, Comprobante_Conceptos)                                                         \
       ONE(Impuestos, Comprobante_Impuestos)                                                         \
       ONE(Complemento, Comprobante_Complemento)                                                     \
       ONE(Addenda, Comprobante_Addenda))

// Has to precede the functions below, which name TXMLComprobante. In the table, each MANY child
// has a LIST row between its own class and its parent; a new repeated child needs one too.
// CfdiRelacionados is both list element and collection: a root with two of them, holding three and
// one UUIDs, gives two groups, each with its own TipoRelacion. The two tax levels are not
// interchangeable: a Retencion under a Concepto has Base, TipoFactor and TasaOCuota, while the one
// under the root's Impuestos has just Impuesto and Importe. "Año" gets the accessor name Anio, so
// its row spells out both names.
BRULON_XML_DECLARE_CLASSES(BRULON_CFDV40_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The root of a parsed CFDI 4.0; EIntfCastError when the document element is
// not "Comprobante" in the 4.0 namespace (a 3.3 or 3.2 invoice, a retention).
TXMLComprobante GetComprobante40(TXMLDocument& document);
// The empty root of a new document: "Comprobante" with the 4.0 namespace as
// default namespace. The root keeps its document alive.
TXMLComprobante NewComprobante40();

}  // namespace brulon::cfdv40
