// Fuzz target: arbitrary bytes loaded as a CFDI of the 3.x and 2.x schemas
// (3.3 when the first byte is even, 3.2 or 2.x when odd) and walked
// through their bindings, reading every attribute and creating missing
// children, then serialised. Only the XML layer's own errors may escape
// the load and the root function.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../cfdi/bindings/binding_walk.h"
#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/xml/xml_errors.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool v33 = (data[0] & 1) == 0;
  TXMLDocument document;
  TXMLNode root;
  try {
    document.LoadFromXML(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (v33) {
      root = cfdv33::GetComprobante33(document);
    } else {
      try {
        root = cfdv22_32::GetComprobante32(document);
      } catch (const EXMLError&) {
        root = cfdv22_32::GetComprobante(document);
      }
    }
  } catch (const EXMLError&) {
    return 0;
  }
  int budget = 20000;
  try {
    test::WalkBinding(root, "Comprobante", [](const std::string&, const TXMLNode&) {}, budget);
  } catch (const EConvertError&) {
    // "Año" and the like hold no number: the one getter that may fail on content.
  }
  document.SaveToXML();
  return 0;
}
