#include "cfdi/strings/original_string_table.h"

namespace brulon::original_string {

void WriteByRule(TOriginalStringWriter& writer, const TXMLNode& element, std::string_view namespace_uri,
                 const TElementRule& rule) {
  for (const TFieldRule& field : rule.fields)
    field.required ? writer.Required(element, field.attribute) : writer.Optional(element, field.attribute);
  for (const TElementRule& child : rule.children)
    ForEachChild(element, namespace_uri, child.local_name,
                 [&](const TXMLNode& item) { WriteByRule(writer, item, namespace_uri, child); });
}

}  // namespace brulon::original_string
