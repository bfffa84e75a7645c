#pragma once
// The messages of the ReachCore PAC's two SOAP services (emission and
// cancellation, version 6.0) as one declarative table: per class its
// properties in order, each an element, an attribute, a list (a wrapper
// element with one child per item), a repeated element or an object, and
// whether it is optional (written only when set). One writer and one reader
// serve every message. `Message_` is written as "Message".

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

enum class TReachForm { kElement, kAttribute, kList, kRepeated };

struct TReachProperty {
  std::string_view name;      // the property
  std::string_view xml_name;  // its node
  std::string_view type;      // "text", "guid", "boolean", "int", "dateTime", or a message class
  TReachForm form;
  bool optional;
  std::string_view item = {};  // the item element of a list
};

struct TReachClass {
  std::string_view name;
  std::string_view base;  // empty, or the class whose properties come first
  std::vector<TReachProperty> properties;
};

// The class of that name, or nullptr.
const TReachClass* FindReachClass(std::string_view name);
// Every class of both services (the emission and the cancellation units
// share TransactionProperty, MessageCode and ErrorMessageCode).
const std::vector<TReachClass>& ReachClasses();

// One message object: the properties that are set (the flag of an
// optional one), texts by property and objects by property.
struct TReachMessage {
  std::string class_name;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<TReachMessage>> objects;

  explicit TReachMessage(std::string name = {}) : class_name(std::move(name)) {}
  TReachMessage& Set(const std::string& property, std::string value) {
    texts[property] = std::move(value);
    return *this;
  }
  TReachMessage& Add(const std::string& property, TReachMessage item) {
    objects[property].push_back(std::move(item));
    return *this;
  }
  bool Has(const std::string& property) const { return texts.count(property) || objects.count(property); }
  std::string Text(const std::string& property) const {
    auto found = texts.find(property);
    return found == texts.end() ? std::string() : found->second;
  }
};

// The message as the element `element_name` (a wrapper: the class's own
// name) in `service_namespace`, declared as the default namespace on it.
// Raises std::logic_error for a class or property the table lacks.
std::string WriteReachMessage(const TReachMessage& message, std::string_view service_namespace,
                              std::string_view element_name = {});
// The message of class `class_name` read from the element's XML text;
// every node met sets its property. Raises std::runtime_error for text
// that is no XML.
TReachMessage ReadReachMessage(std::string_view class_name, std::string_view element_xml);

}  // namespace brulon
