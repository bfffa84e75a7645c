#pragma once
// Expansion of the declarative binding tables. A binding writes its schema
// once, as a table macro with one entry per class:
//
//   #define MY_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY)
//     NODE(Cls, "Tag", <attributes>, <children>)
//     COLLECTION(Cls, "Tag", <attributes>, ItemTag, ItemCls)
//     LIST(ItemCls)                         the List class TXML<ItemCls>List
//   attributes:  T(Name)                    text attribute "Name"
//                A(Name, "XmlName", Type, Flags)   Type: Text, Integer, ShortInteger, Decimal
//   children:    ONE(Tag, ChildCls)         a child that occurs at most once
//                MANY(Tag, ItemCls)         a repeating child, reached through its List
//
// Tables whose tags differ between registration, read and items use the
// tagged form, BRULON_XML_DECLARE_TAGGED_CLASSES / BRULON_XML_DEFINE_TAGGED_CLASSES,
// whose table takes three kinds more:
//
//   #define MY_CLASSES(NODE, COLLECTION, LIST, T, A, ONE, MANY, COLLECTION_AS, ONE_AS, MANY_AS)
//     COLLECTION_AS(Cls, "Tag", <attributes>, ItemName, "Registered", "ItemTag", ItemCls)
//                                           items get ItemCls by "Registered", are
//                                           written with "ItemTag"; getter Get_<ItemName>
//   children:    ONE_AS(Name, "Registered", ChildCls)          read by the bare tag Name
//                MANY_AS(Name, "Registered", "ItemTag", ItemCls)
//   attribute types besides the above: TextValue, IntegerOrZero, DecimalOrZero
//
// Entries come children first, so that every getter can return its class by
// value. BRULON_XML_DECLARE_CLASSES(MY_CLASSES) in the public header declares
// the handle classes TXML<Cls> (with the aliases IXML<Cls>); in the binding's
// own translation unit, after defining `kBindingModule`,
// BRULON_XML_DEFINE_CLASSES(MY_CLASSES) defines their static descriptors.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "cfdi/xml/xml_binding_class.h"
#include "cfdi/xml/xml_node.h"

namespace brulon {

// The root functions of a binding: Get binds the element of a parsed
// document, New that of a new document, which it creates.
template <class Root>
Root GetDocRoot(TXMLDocument& document, const char* tag, const char* namespace_uri) {
  return Root(document.GetDocBinding(tag, Root::kClass, namespace_uri));
}

template <class Root>
Root NewDocRoot(const char* tag, const char* namespace_uri) {
  TXMLDocument document = NewXMLDocument("1.0");
  return GetDocRoot<Root>(document, tag, namespace_uri);
}

}  // namespace brulon

// ---- declaration pass -------------------------------------------------------

#define BRULON_XML_DECLARE_CLASSES(TABLE)                                                \
  TABLE(BRULON_XML_DECLARE_NODE, BRULON_XML_DECLARE_COLLECTION, BRULON_XML_DECLARE_LIST, \
        BRULON_XML_DECLARE_TEXT, BRULON_XML_DECLARE_ATTRIBUTE, BRULON_XML_DECLARE_ONE,   \
        BRULON_XML_DECLARE_MANY)

#define BRULON_XML_DECLARE_NODE(Cls, Tag, Attributes, Children)                                     \
  class TXML##Cls : public ::brulon::TXMLNode {                                                     \
   public:                                                                                          \
    static const ::brulon::TXMLBindingClass kClass;                                                 \
    TXML##Cls() = default;                                                                          \
    explicit TXML##Cls(::brulon::TXMLNode node) : TXMLNode(std::move(node)) { CheckClass(kClass); } \
    Attributes Children                                                                             \
  };                                                                                                \
  using IXML##Cls = TXML##Cls;

#define BRULON_XML_DECLARE_COLLECTION(Cls, Tag, Attributes, ItemTag, ItemCls)                     \
  class TXML##Cls : public ::brulon::TXMLTypedCollection<TXML##ItemCls> {                         \
   public:                                                                                        \
    static const ::brulon::TXMLBindingClass kClass;                                               \
    TXML##Cls() = default;                                                                        \
    explicit TXML##Cls(::brulon::TXMLNode node) : TXMLTypedCollection(std::move(node), kClass) {} \
    Attributes TXML##ItemCls Get_##ItemTag(int Index) const { return TypedItem(Index); }          \
  };                                                                                              \
  using IXML##Cls = TXML##Cls;

#define BRULON_XML_DECLARE_LIST(ItemCls)                                \
  using TXML##ItemCls##List = ::brulon::TXMLBindingList<TXML##ItemCls>; \
  using IXML##ItemCls##List = TXML##ItemCls##List;

#define BRULON_XML_DECLARE_TEXT(Name) BRULON_XML_ACCESSORS_Text(Name, #Name, 0)

#define BRULON_XML_DECLARE_ATTRIBUTE(Name, XmlName, Type, Flags) \
  BRULON_XML_ACCESSORS_##Type(Name, XmlName, Flags)

#define BRULON_XML_ACCESSORS_Text(Name, XmlName, Flags)             \
  std::string Get_##Name() const { return AttributeText(XmlName); } \
  void Set_##Name(std::string_view Value) const { WriteText(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_Integer(Name, XmlName, Flags)           \
  int32_t Get_##Name() const { return ReadInteger(XmlName, Flags); } \
  void Set_##Name(int32_t Value) const { WriteInteger(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_ShortInteger(Name, XmlName, Flags)           \
  int16_t Get_##Name() const { return ReadShortInteger(XmlName, Flags); } \
  void Set_##Name(int16_t Value) const { WriteInteger(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_Decimal(Name, XmlName, Flags)          \
  double Get_##Name() const { return ReadDecimal(XmlName, Flags); } \
  void Set_##Name(double Value) const { WriteDecimal(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_TextValue(Name, XmlName, Flags)        \
  std::string Get_##Name() const { return ReadTextValue(XmlName); } \
  void Set_##Name(std::string_view Value) const { WriteText(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_IntegerOrZero(Name, XmlName, Flags)    \
  int32_t Get_##Name() const { return ReadIntegerOrZero(XmlName); } \
  void Set_##Name(int32_t Value) const { WriteInteger(XmlName, Value, Flags); }

#define BRULON_XML_ACCESSORS_DecimalOrZero(Name, XmlName, Flags)   \
  double Get_##Name() const { return ReadDecimalOrZero(XmlName); } \
  void Set_##Name(double Value) const { WriteDecimal(XmlName, Value, Flags); }

// Getters of children hand their registration, found once, to the lookup.
#define BRULON_XML_DECLARE_ONE(Tag, ChildCls)                                                   \
  TXML##ChildCls Get_##Tag() const {                                                            \
    static const ::brulon::TXMLChildInfo* const registration = kClass.FindSingle(#Tag);       \
    return TXML##ChildCls(ChildNode(registration, #Tag));                                       \
  }

#define BRULON_XML_DECLARE_MANY(Tag, ItemCls) BRULON_XML_DECLARE_MANY_AS(Tag, #Tag, , ItemCls)

// ---- definition pass --------------------------------------------------------

#define BRULON_XML_DEFINE_CLASSES(TABLE)                                              \
  TABLE(BRULON_XML_DEFINE_NODE, BRULON_XML_DEFINE_COLLECTION, BRULON_XML_DEFINE_LIST, \
        BRULON_XML_DEFINE_TEXT, BRULON_XML_DEFINE_ATTRIBUTE, BRULON_XML_DEFINE_ONE, BRULON_XML_DEFINE_MANY)

#define BRULON_XML_DEFINE_NODE(Cls, Tag, Attributes, Children)                  \
  namespace {                                                                   \
  constexpr ::brulon::TXMLAttributeInfo kAttributesOf_##Cls[] = {Attributes{}}; \
  constexpr ::brulon::TXMLChildInfo kChildrenOf_##Cls[] = {Children{}};         \
  }                                                                             \
  constinit const ::brulon::TXMLBindingClass TXML##Cls::kClass{                 \
      "TXML" #Cls,         Tag,                                                 \
      &kBindingModule,     ::brulon::TXMLClassKind::Node,                       \
      kAttributesOf_##Cls, std::size(kAttributesOf_##Cls) - 1,                  \
      kChildrenOf_##Cls,   std::size(kChildrenOf_##Cls) - 1,                    \
      ::brulon::LocalNamesDistinct(kChildrenOf_##Cls, std::size(kChildrenOf_##Cls) - 1)};

#define BRULON_XML_DEFINE_COLLECTION(Cls, Tag, Attributes, ItemTag, ItemCls)                          \
  namespace {                                                                                         \
  constexpr ::brulon::TXMLAttributeInfo kAttributesOf_##Cls[] = {Attributes{}};                       \
  constexpr ::brulon::TXMLChildInfo kChildrenOf_##Cls[] = {{#ItemTag, &TXML##ItemCls::kClass, true}}; \
  }                                                                                                   \
  constinit const ::brulon::TXMLBindingClass TXML##Cls::kClass{                                       \
      "TXML" #Cls,         Tag,                                                                       \
      &kBindingModule,     ::brulon::TXMLClassKind::Collection,                                       \
      kAttributesOf_##Cls, std::size(kAttributesOf_##Cls) - 1,                                        \
      kChildrenOf_##Cls,   1,                                                                         \
      true};

#define BRULON_XML_DEFINE_LIST(ItemCls)

#define BRULON_XML_DEFINE_TEXT(Name) {#Name, #Name, ::brulon::TXMLValueType::Text, 0},

#define BRULON_XML_DEFINE_ATTRIBUTE(Name, XmlName, Type, Flags) \
  {XmlName, #Name, ::brulon::TXMLValueType::Type, Flags},

#define BRULON_XML_DEFINE_ONE(Tag, ChildCls) {#Tag, &TXML##ChildCls::kClass, false},

#define BRULON_XML_DEFINE_MANY(Tag, ItemCls) {#Tag, &TXML##ItemCls::kClass, true},

// ---- tagged tables ----------------------------------------------------------

#define BRULON_XML_DECLARE_TAGGED_CLASSES(TABLE)                                              \
  TABLE(BRULON_XML_DECLARE_NODE, BRULON_XML_DECLARE_COLLECTION, BRULON_XML_DECLARE_LIST,      \
        BRULON_XML_DECLARE_TEXT, BRULON_XML_DECLARE_ATTRIBUTE, BRULON_XML_DECLARE_ONE,        \
        BRULON_XML_DECLARE_MANY, BRULON_XML_DECLARE_COLLECTION_AS, BRULON_XML_DECLARE_ONE_AS, \
        BRULON_XML_DECLARE_MANY_AS)

#define BRULON_XML_DECLARE_COLLECTION_AS(Cls, Tag, Attributes, ItemName, Registered, ItemTag, ItemCls) \
  BRULON_XML_DECLARE_COLLECTION(Cls, Tag, Attributes, ItemName, ItemCls)

#define BRULON_XML_DECLARE_ONE_AS(Name, Registered, ChildCls) BRULON_XML_DECLARE_ONE(Name, ChildCls)

#define BRULON_XML_DECLARE_MANY_AS(Name, Registered, ItemTag, ItemCls)                         \
  TXML##ItemCls##List Get_##Name() const {                                                      \
    static const ::brulon::TXMLChildInfo* const registration = kClass.FindRepeated(Registered); \
    return TXML##ItemCls##List(ChildList(registration, Registered));                            \
  }

#define BRULON_XML_DEFINE_TAGGED_CLASSES(TABLE)                                                             \
  TABLE(BRULON_XML_DEFINE_NODE, BRULON_XML_DEFINE_COLLECTION, BRULON_XML_DEFINE_LIST,                       \
        BRULON_XML_DEFINE_TEXT, BRULON_XML_DEFINE_ATTRIBUTE, BRULON_XML_DEFINE_ONE, BRULON_XML_DEFINE_MANY, \
        BRULON_XML_DEFINE_COLLECTION_AS, BRULON_XML_DEFINE_ONE_AS, BRULON_XML_DEFINE_MANY_AS)

#define BRULON_XML_DEFINE_COLLECTION_AS(Cls, Tag, Attributes, ItemName, Registered, ItemTag, ItemCls) \
  namespace {                                                                                         \
  constexpr ::brulon::TXMLAttributeInfo kAttributesOf_##Cls[] = {Attributes{}};                       \
  constexpr ::brulon::TXMLChildInfo kChildrenOf_##Cls[] = {                                           \
      {Registered, &TXML##ItemCls::kClass, true, ItemTag, nullptr}};                                  \
  }                                                                                                   \
  constinit const ::brulon::TXMLBindingClass TXML##Cls::kClass{                                       \
      "TXML" #Cls,         Tag,                                                                       \
      &kBindingModule,     ::brulon::TXMLClassKind::Collection,                                       \
      kAttributesOf_##Cls, std::size(kAttributesOf_##Cls) - 1,                                        \
      kChildrenOf_##Cls,   1,                                                                         \
      true};

#define BRULON_XML_DEFINE_ONE_AS(Name, Registered, ChildCls) \
  {Registered, &TXML##ChildCls::kClass, false, nullptr, #Name},

#define BRULON_XML_DEFINE_MANY_AS(Name, Registered, ItemTag, ItemCls) \
  {Registered, &TXML##ItemCls::kClass, true, ItemTag, nullptr},
