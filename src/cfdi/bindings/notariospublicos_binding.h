/*
 * Describes the notary complement's element tree as one macro list that is expanded once for
 * declarations and once for definitions. From the root, five single children lead to the
 * properties, the operation, the notary and the two parties. DatosEnajenante and DatosAdquiriente
 * have the same shape: the attribute CoproSocConyugalE, one single-party child and one collection
 * of parties. Nothing in the list ties that attribute to either child, so code that walks the tree
 * has to decide which one to read.
 */
#pragma once
// XML data binding of the notaries-public complement. Every tag is bare, the
// root's included. "NumInstrumentoNotarial" and "NumNotaria" are read as
// values: their text, failing when missing or empty.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::notariospublicos {

// Shared by four entries: the single party and the collection item on both the DatosEnajenante and
// DatosAdquiriente sides. A single party gets exactly these five attributes, while the collection
// items add T(Porcentaje) after them and so have six. A name added here appears in all four
// classes. T is a parameter so that the names go through whichever attribute macro the current
// expansion supplies. DatosNotario lists its own CURP and is not affected.
#define BRULON_NOTARIOS_PARTY_ATTRIBUTES(T) T(Nombre) T(ApellidoPaterno) T(ApellidoMaterno) T(RFC) T(CURP)

// One entry per class, children before their parents.
#define BRULON_NOTARIOS_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                                 \
  NODE(NotariosPublicos_DescInmuebles_DescInmueble, "DescInmueble",                                      \
       T(TipoInmueble) T(Calle) T(NoExterior) T(NoInterior) T(Colonia) T(Localidad) T(Referencia)       \
       T(Municipio) T(Estado) T(Pais) T(CodigoPostal), )                                                 \
  COLLECTION(NotariosPublicos_DescInmuebles, "DescInmuebles", , DescInmueble,                            \
             NotariosPublicos_DescInmuebles_DescInmueble)                                                \
  NODE(NotariosPublicos_DatosOperacion, "DatosOperacion",                                                \
       A(NumInstrumentoNotarial, "NumInstrumentoNotarial", TextValue, 0) T(FechaInstNotarial)            \
       T(MontoOperacion) T(Subtotal) T(IVA), )                                                           \
  NODE(NotariosPublicos_DatosNotario, "DatosNotario",                                                    \
       T(CURP) A(NumNotaria, "NumNotaria", TextValue, 0) T(EntidadFederativa) T(Adscripcion), )          \
  NODE(NotariosPublicos_DatosEnajenante_DatosUnEnajenante, "DatosUnEnajenante",                          \
       BRULON_NOTARIOS_PARTY_ATTRIBUTES(T), )                                                            \
  NODE(NotariosPublicos_DatosEnajenante_DatosEnajenantesCopSC_DatosEnajenanteCopSC,                      \
       "DatosEnajenanteCopSC", BRULON_NOTARIOS_PARTY_ATTRIBUTES(T) T(Porcentaje), )                      \
  COLLECTION(NotariosPublicos_DatosEnajenante_DatosEnajenantesCopSC, "DatosEnajenantesCopSC", ,          \
             DatosEnajenanteCopSC, NotariosPublicos_DatosEnajenante_DatosEnajenantesCopSC_DatosEnajenanteCopSC) \
  NODE(NotariosPublicos_DatosEnajenante, "DatosEnajenante", T(CoproSocConyugalE),                        \
       ONE(DatosUnEnajenante, NotariosPublicos_DatosEnajenante_DatosUnEnajenante)                        \
       ONE(DatosEnajenantesCopSC, NotariosPublicos_DatosEnajenante_DatosEnajenantesCopSC))               \
  NODE(NotariosPublicos_DatosAdquiriente_DatosUnAdquiriente, "DatosUnAdquiriente",                       \
       BRULON_NOTARIOS_PARTY_ATTRIBUTES(T), )                                                            \
  NODE(NotariosPublicos_DatosAdquiriente_DatosAdquirientesCopSC_DatosAdquirienteCopSC,                   \
       "DatosAdquirienteCopSC", BRULON_NOTARIOS_PARTY_ATTRIBUTES(T) T(Porcentaje), )                     \
  COLLECTION(NotariosPublicos_DatosAdquiriente_DatosAdquirientesCopSC, "DatosAdquirientesCopSC", ,       \
             DatosAdquirienteCopSC,                                                                      \
             NotariosPublicos_DatosAdquiriente_DatosAdquirientesCopSC_DatosAdquirienteCopSC)             \
  NODE(NotariosPublicos_DatosAdquiriente, "DatosAdquiriente", T(CoproSocConyugalE),                      \
       ONE(DatosUnAdquiriente, NotariosPublicos_DatosAdquiriente_DatosUnAdquiriente)                     \
       ONE(DatosAdquirientesCopSC, NotariosPublicos_DatosAdquiriente_DatosAdquirientesCopSC))            \
  NODE(NotariosPublicos, "NotariosPublicos", T(Version),                                                 \
       ONE(DescInmuebles, NotariosPublicos_DescInmuebles)                                                \
       ONE(DatosOperacion, NotariosPublicos_DatosOperacion)                                              \
       ONE(DatosNotario, NotariosPublicos_DatosNotario)                                                  \
       ONE(DatosEnajenante, NotariosPublicos_DatosEnajenante)                                            \
       ONE(DatosAdquiriente, NotariosPublicos_DatosAdquiriente))

// The plain DECLARE macro fits because the list takes seven parameters and has no _AS forms; the
// .cpp must use the matching DEFINE macro. COLLECTION takes one item name and no separate written
// tag, so giving DescInmueble a prefixed tag would mean moving the list and both expansions to the
// tagged forms. Entry order matters when adding a class: DatosEnajenanteCopSC comes before
// DatosEnajenantesCopSC, which comes before DatosEnajenante.
BRULON_XML_DECLARE_CLASSES(BRULON_NOTARIOS_CLASSES)

extern const TXMLBindingModule kBindingModule;

// The document element "NotariosPublicos" under any prefix or none.
TXMLNotariosPublicos GetNotariosPublicos(TXMLDocument& document);

}  // namespace brulon::notariospublicos
