/*
 * One macro lists the classes of the schema; it is expanded here into declarations and in the
 * source file into definitions, so a change to the list reaches both. GetLibro binds the root of a
 * given document, and NewLibro starts a new one.
 */
#pragma once
// A small schema bound with the same tables as the invoice bindings, so that
// the machinery is tested apart from any SAT schema.

#include "cfdi/xml/xml_binding_table.h"

namespace brulon::toy {

inline constexpr const char* kNamespace = "urn:toy:1";

// Each child class stands before the class that names it, with Libro last. The tag "Extra" occurs
// at two levels with different classes, and Anio stands for the attribute "Año".
#define BRULON_TOY_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)                  \
  NODE(Libro_Datos, "Datos",                                                         \
       T(Titulo) A(Anio, "Año", ShortInteger, 0) A(Paginas, "Paginas", Integer, 0)   \
       A(Precio, "Precio", Decimal, 0), )                                            \
  NODE(Libro_Estantes_Estante, "Estante", T(Numero), )                               \
  COLLECTION(Libro_Estantes, "Estantes", T(Sala), Estante, Libro_Estantes_Estante)   \
  NODE(Libro_Nota_Extra, "Extra", T(Marca), )                                        \
  NODE(Libro_Nota, "Nota", T(Texto), ONE(Extra, Libro_Nota_Extra))                   \
  LIST(Libro_Nota)                                                                   \
  NODE(Libro_Extra, "Extra", , )                                                     \
  NODE(Libro, "Libro", T(Version),                                                   \
       ONE(Datos, Libro_Datos) ONE(Estantes, Libro_Estantes) MANY(Nota, Libro_Nota)  \
       ONE(Extra, Libro_Extra))

BRULON_XML_DECLARE_CLASSES(BRULON_TOY_CLASSES)

extern const TXMLBindingModule kBindingModule;
TXMLLibro GetLibro(TXMLDocument& document);
TXMLLibro NewLibro();

}  // namespace brulon::toy
