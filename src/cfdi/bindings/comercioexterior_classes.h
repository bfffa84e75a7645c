/*
 * Holds two macro lists that yield no code until a binding module expands them. A module puts the
 * child entries ahead of its own root entry, then places the root-children list inside that entry,
 * as the 2.0 header does. The entry macros come in as parameters, so one list serves for both the
 * declarations and the definitions. An edit here therefore changes each module that expands these
 * lists.
 */
#pragma once
// The classes below the root that the foreign-trade complements 1.1 and 2.0
// share: registered and read by bare tags, the items of the three
// collections written with the module's prefix `P` ("cce11:").

#include "cfdi/bindings/sat_address_attributes.h"

// P must be a string literal, since it is joined to the tag by literal concatenation: with
// "cce20:", P "Domicilio" becomes "cce20:Domicilio", the tag written, while the bare "Domicilio"
// before it is the tag read. Three classes share the tag "Domicilio", so the parent's entry
// decides which one applies. Attributes are separated by spaces because a bare comma would start a
// new macro argument; an empty last argument to NODE means no child elements. Propietario and
// Destinatario have LIST entries because the root repeats them through MANY.
#define BRULON_CCE_1X_CHILD_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS, P) \
  NODE(ComercioExterior_Emisor_Domicilio, "Domicilio", BRULON_SAT_ADDRESS_ATTRIBUTES(T), )                     \
  NODE(ComercioExterior_Emisor, "Emisor", T(Curp), ONE(Domicilio, ComercioExterior_Emisor_Domicilio))          \
  NODE(ComercioExterior_Propietario, "Propietario", T(NumRegIdTrib) T(ResidenciaFiscal), )                     \
  LIST(ComercioExterior_Propietario)                                                                           \
  NODE(ComercioExterior_Receptor_Domicilio, "Domicilio", BRULON_SAT_ADDRESS_ATTRIBUTES(T), )                   \
  NODE(ComercioExterior_Receptor, "Receptor", T(NumRegIdTrib),                                                 \
       ONE(Domicilio, ComercioExterior_Receptor_Domicilio))                                                    \
  NODE(ComercioExterior_Destinatario_Domicilio, "Domicilio", BRULON_SAT_ADDRESS_ATTRIBUTES(T), )               \
  COLLECTION_AS(ComercioExterior_Destinatario, "Destinatario", T(NumRegIdTrib) T(Nombre), Domicilio,           \
                "Domicilio", P "Domicilio", ComercioExterior_Destinatario_Domicilio)                           \
  LIST(ComercioExterior_Destinatario)                                                                          \
  NODE(ComercioExterior_Mercancias_Mercancia_DescripcionesEspecificas, "DescripcionesEspecificas",             \
       T(Marca) T(Modelo) T(SubModelo) T(NumeroSerie), )                                                       \
  COLLECTION_AS(ComercioExterior_Mercancias_Mercancia, "Mercancia",                                            \
                T(NoIdentificacion) T(FraccionArancelaria) T(CantidadAduana) T(UnidadAduana)                   \
                T(ValorUnitarioAduana) T(ValorDolares),                                                        \
                DescripcionesEspecificas, "DescripcionesEspecificas", P "DescripcionesEspecificas",            \
                ComercioExterior_Mercancias_Mercancia_DescripcionesEspecificas)                                \
  COLLECTION_AS(ComercioExterior_Mercancias, "Mercancias", , Mercancia, "Mercancia", P "Mercancia",            \
                ComercioExterior_Mercancias_Mercancia)

// The children of the root, in schema order.
#define BRULON_CCE_1X_ROOT_CHILDREN(ONE, MANY)                                     \
  ONE(Emisor, ComercioExterior_Emisor)                                             \
  MANY(Propietario, ComercioExterior_Propietario)                                  \
  ONE(Receptor, ComercioExterior_Receptor)                                         \
  MANY(Destinatario, ComercioExterior_Destinatario)                                \
  ONE(Mercancias, ComercioExterior_Mercancias)
