#include "cfdi/bindings/planesderetiro11_binding.h"

namespace brulon::planesderetiro11 {

constinit const TXMLBindingModule kBindingModule{"PlanesdeRetiro", 0};

// The item tag of this collection is the prefixed one: items are found by
// their qualified name, and Add and Insert write it, since the root has no
// namespace through which a bare tag would get the prefix.
#define BRULON_PLANESDERETIRO11_DEFINE_COLLECTION(Cls, Tag, Attributes, ItemTag, ItemCls)          \
  namespace {                                                                                     \
  constexpr ::brulon::TXMLAttributeInfo kAttributesOf_##Cls[] = {Attributes{}};                   \
  constexpr ::brulon::TXMLChildInfo kChildrenOf_##Cls[] = {                                       \
      {"planesderetiro11:" #ItemTag, &TXML##ItemCls::kClass, true}};                              \
  }                                                                                               \
  constinit const ::brulon::TXMLBindingClass TXML##Cls::kClass{                                   \
      "TXML" #Cls,         Tag,                                                                   \
      &kBindingModule,     ::brulon::TXMLClassKind::Collection,                                   \
      kAttributesOf_##Cls, std::size(kAttributesOf_##Cls) - 1,                                    \
      kChildrenOf_##Cls,   1};

BRULON_PLANESDERETIRO11_CLASSES(BRULON_XML_DEFINE_NODE, BRULON_PLANESDERETIRO11_DEFINE_COLLECTION,
                                BRULON_XML_DEFINE_LIST, BRULON_XML_DEFINE_TEXT,
                                BRULON_XML_DEFINE_ATTRIBUTE, BRULON_XML_DEFINE_ONE,
                                BRULON_XML_DEFINE_MANY)

TXMLPlanesderetiro GetPlanesderetiro(TXMLDocument& document) {
  return GetDocRoot<TXMLPlanesderetiro>(document, "planesderetiro11:Planesderetiro", "");
}

TXMLPlanesderetiro NewPlanesderetiro() {
  return NewDocRoot<TXMLPlanesderetiro>("planesderetiro11:Planesderetiro", "");
}

}  // namespace brulon::planesderetiro11
