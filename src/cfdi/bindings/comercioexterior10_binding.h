/*
 * Turns one macro table into the typed classes of the complement and offers a single way in, the
 * root of a parsed document, from which callers walk down to the values. Emisor, Receptor,
 * Destinatario and Mercancias are single children of the root, while the goods sit two collections
 * deep: Mercancias collects Mercancia, and each Mercancia, besides its own attributes, collects
 * DescripcionesEspecificas. The source file expands the same table for the definitions, so an
 * edited row changes both sides.
 */
#pragma once
// XML data binding of the foreign-trade complement 1.0. Every tag is bare,
// the root's included; "CertificadoOrigen" and "Subdivision" are whole
// numbers that fail when missing or malformed.

#include "cfdi/bindings/sat_address_attributes.h"
#include "cfdi/xml/xml_binding_table.h"

namespace brulon::cce10 {

// One entry per class, children before their parents.
#define BRULON_CCE10_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                                \
  NODE(ComercioExterior_Emisor, "Emisor", T(Curp), )                                                 \
  NODE(ComercioExterior_Receptor, "Receptor", T(Curp) T(NumRegIdTrib), )                             \
  NODE(ComercioExterior_Destinatario_Domicilio, "Domicilio", BRULON_SAT_ADDRESS_ATTRIBUTES(T), )     \
  NODE(ComercioExterior_Destinatario, "Destinatario", T(NumRegIdTrib) T(Rfc) T(Curp) T(Nombre),      \
       ONE(Domicilio, ComercioExterior_Destinatario_Domicilio))                                      \
  NODE(ComercioExterior_Mercancias_Mercancia_DescripcionesEspecificas, "DescripcionesEspecificas",   \
       T(Marca) T(Modelo) T(SubModelo) T(NumeroSerie), )                                             \
  COLLECTION(ComercioExterior_Mercancias_Mercancia, "Mercancia",                                     \
             T(NoIdentificacion) T(FraccionArancelaria) T(CantidadAduana) T(UnidadAduana)            \
             T(ValorUnitarioAduana) T(ValorDolares),                                                 \
             DescripcionesEspecificas, ComercioExterior_Mercancias_Mercancia_DescripcionesEspecificas) \
  COLLECTION(ComercioExterior_Mercancias, "Mercancias", , Mercancia, ComercioExterior_Mercancias_Mercancia) \
  NODE(ComercioExterior, "ComercioExterior",                                                         \
       T(Version) T(TipoOperacion) T(ClaveDePedimento) A(CertificadoOrigen, "CertificadoOrigen", Integer, 0) \
       T(NumCertificadoOrigen) T(NumeroExportadorConfiable) T(Incoterm)                              \
       A(Subdivision, "Subdivision", Integer, 0) T(Observaciones) T(TipoCambioUSD) T(TotalUSD),      \
       ONE(Emisor, ComercioExterior_Emisor)                                                          \
       ONE(Receptor, ComercioExterior_Receptor)                                                      \
       ONE(Destinatario, ComercioExterior_Destinatario)                                              \
       ONE(Mercancias, ComercioExterior_Mercancias))

// The two whole-number attributes have flags 0, without the kXmlNullReadsZero that lets
// "anoAprobacion" of the 2.2 binding read 0, so reading an absent "Subdivision" is an error and
// not a 0. The Domicilio attributes come from the shared BRULON_SAT_ADDRESS_ATTRIBUTES list, so a
// change there reaches this class too.
BRULON_XML_DECLARE_CLASSES(BRULON_CCE10_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "ComercioExterior" under any prefix or none.
TXMLComercioExterior GetComercioExterior(TXMLDocument& document);

}  // namespace brulon::cce10
