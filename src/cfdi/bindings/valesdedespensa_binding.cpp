/*
 * Turns the voucher table into binding definitions and opens a document at its root, whose prefix
 * is part of the name.
 */
#include "cfdi/bindings/valesdedespensa_binding.h"

namespace brulon::valesdedespensa {

constinit const TXMLBindingModule kBindingModule{"valesdedespensa", 0};

BRULON_XML_DEFINE_CLASSES(BRULON_VALES_CLASSES)

TXMLValesDeDespensa GetValesDeDespensa(TXMLDocument& document) {
  return GetDocRoot<TXMLValesDeDespensa>(document, "valesdedespensa:ValesDeDespensa", "");
}

}  // namespace brulon::valesdedespensa
