#pragma once
// One stored or received CFDI invoice, loaded from its XML text into the
// binding of its version, with the UUID of its stamp: TCfdi32 for CFD 2.0
// and 2.2 and CFDI 3.0 and 3.2, TCfdi33 for 3.3, TCfdi40 for 4.0.
//
// Datos is never null: it is the Comprobante of the last text loaded with
// success, or an empty Comprobante of the class's binding. LoadFromString
// never raises: it answers false, with an empty Comprobante, for a text of
// another version and for one that does not parse or bind.

#include <string>
#include <string_view>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"

namespace brulon {

class TCfdi32 {
 public:
  TCfdi32();
  // Accepts versions 2.0, 2.2, 3.0 and 3.2. A text that lacks the cfdi
  // prefix gets it on the invoice's elements before it is parsed. UUID is
  // kept when the text is empty, has no version or does not parse.
  bool LoadFromString(std::string_view XMLString);
  const cfdv22_32::TXMLComprobante& Datos() const { return CFDPriv; }
  void SetDatos(cfdv22_32::TXMLComprobante value) { CFDPriv = std::move(value); }

  std::string UUID;

 private:
  cfdv22_32::TXMLComprobante CFDPriv;
};

class TCfdi33 {
 public:
  TCfdi33();
  // UUID is kept only when the text is empty; any other failure empties it.
  bool LoadFromString(std::string_view XMLString);
  const cfdv33::TXMLComprobante& Datos() const { return CFDPriv; }
  void SetDatos(cfdv33::TXMLComprobante value) { CFDPriv = std::move(value); }

  std::string UUID;

 private:
  cfdv33::TXMLComprobante CFDPriv;
};

class TCfdi40 {
 public:
  TCfdi40();
  // As TCfdi33; every load parses into the instance's own document.
  bool LoadFromString(std::string_view AXMLString);
  const cfdv40::TXMLComprobante& Datos() const { return CFDPriv; }
  void SetDatos(cfdv40::TXMLComprobante value) { CFDPriv = std::move(value); }

  std::string UUID;

 private:
  TXMLDocument GMyXMLDoc;
  cfdv40::TXMLComprobante CFDPriv;
};

}  // namespace brulon
