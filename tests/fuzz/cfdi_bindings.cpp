// Fuzz target: arbitrary bytes loaded as a CFDI 4.0 and walked through the
// bindings, reading every attribute, creating missing children, adding and
// inserting items and serialising the result. Only the XML layer's own
// errors may escape the load and the root function.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../cfdi/bindings/binding_walk.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "cfdi/xml/xml_errors.h"

using namespace brulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TXMLDocument document;
  cfdv40::TXMLComprobante comprobante;
  try {
    document.LoadFromXML(std::string_view(reinterpret_cast<const char*>(data), size));
    comprobante = cfdv40::GetComprobante40(document);
  } catch (const EXMLError&) {
    return 0;
  }
  int budget = 20000;
  try {
    test::WalkBinding(
        comprobante, "Comprobante", [](const std::string&, const TXMLNode&) {}, budget);
  } catch (const EConvertError&) {
    // "Año" holds no number: the one getter that may fail on content.
  }
  auto conceptos = comprobante.Get_Conceptos();
  conceptos.Insert(conceptos.ChildNodes().Count()).Set_Descripcion("x");
  conceptos.Get_Concepto(conceptos.Count() - 1).Get_Parte().Add().Add();
  comprobante.Get_CfdiRelacionados().Insert(0).Add().Set_UUID("u");
  if (conceptos.Count() > 1) conceptos.Delete(0);
  TXMLNodeList complemento = comprobante.Get_Complemento().ChildNodes();
  for (int i = 0; i < complemento.Count(); ++i) complemento[i].NodeName();
  document.SaveToXML();
  return 0;
}
