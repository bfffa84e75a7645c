#pragma once
// Private to the original-string builders: the authority's stylesheet that a
// document follows, and the dispatch of complement elements (under
// cfdi:Complemento and cfdi:ComplementoConcepto) to their builders.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "cfdi/strings/original_string_rules.h"

namespace brulon::original_string {

// One stylesheet per invoice version; each includes its own set (and
// versions) of complement templates.
enum class TStylesheet : unsigned { Cfdi33 = 1, Cfdi32 = 2, Cfdi30 = 4, Cfd22 = 8, Cfd20 = 16, Cfdi40 = 32 };

inline constexpr std::string_view kNamespaceCfd4 = "http://www.sat.gob.mx/cfd/4";
inline constexpr std::string_view kNamespaceCfd3 = "http://www.sat.gob.mx/cfd/3";
inline constexpr std::string_view kNamespaceCfd2 = "http://www.sat.gob.mx/cfd/2";
inline constexpr std::string_view kNamespaceTfd = "http://www.sat.gob.mx/TimbreFiscalDigital";

// The stylesheet of the document that holds `node` (by its root element).
TStylesheet StylesheetOf(const TXMLNode& node);

// Writes what the stylesheet writes for `element`: the fragment of its
// complement builder, or, for an element no template of the stylesheet
// matches, its text content (the XSLT built-in rule).
void ApplyComplementTemplates(TOriginalStringWriter& writer, const TXMLNode& element, TStylesheet sheet);

// Writes the attributes of `e` in order, each required (true) or optional.
inline void Attributes(TOriginalStringWriter& w, const TXMLNode& e,
                       std::initializer_list<std::pair<const char*, bool>> attributes) {
  for (auto [name, required] : attributes) required ? w.Required(e, name) : w.Optional(e, name);
}

// The fragment one builder writes for `node` alone.
inline std::string Fragment(void (*write)(TOriginalStringWriter&, const TXMLNode&), const TXMLNode& node) {
  TOriginalStringWriter w;
  write(w, node);
  return w.Take();
}

}  // namespace brulon::original_string
