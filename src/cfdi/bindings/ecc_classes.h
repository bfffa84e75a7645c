#pragma once
// The element tree that the three versions of the fuel account statement
// complement share; they differ only in their attributes, which each module
// gives as the lists ROOT, CONCEPTO and TRASLADO (each taking T). Every tag
// is bare, the root's included.

#define BRULON_ECC_CLASSES(NODE, COLLECTION, T, ONE, ROOT, CONCEPTO, TRASLADO)                               \
  NODE(EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible_Traslados_Traslado, "Traslado",  \
       TRASLADO(T), )                                                                                        \
  COLLECTION(EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible_Traslados, "Traslados", , \
             Traslado, EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible_Traslados_Traslado) \
  NODE(EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible,                                \
       "ConceptoEstadoDeCuentaCombustible", CONCEPTO(T),                                                     \
       ONE(Traslados, EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible_Traslados))      \
  COLLECTION(EstadoDeCuentaCombustible_Conceptos, "Conceptos", , ConceptoEstadoDeCuentaCombustible,          \
             EstadoDeCuentaCombustible_Conceptos_ConceptoEstadoDeCuentaCombustible)                          \
  NODE(EstadoDeCuentaCombustible, "EstadoDeCuentaCombustible", ROOT(T),                                      \
       ONE(Conceptos, EstadoDeCuentaCombustible_Conceptos))
