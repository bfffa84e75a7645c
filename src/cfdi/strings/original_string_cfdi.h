#pragma once
// Original strings of CFDI documents: the text the issuer's seal signs, built
// field by field in the order of the authority's stylesheet for the
// document's version, complements included, addenda and stamp left out.
// Builders never raise: a failure is returned as an error text, which fails
// any seal check made over it.

#include <string>

#include "cfdi/bindings/cfdv22_32_binding.h"
#include "cfdi/bindings/cfdv33_binding.h"

namespace brulon {

// CFDI 3.3.
std::string CadenaCfdi33(const cfdv33::TXMLComprobante& Comprobante);
// CFDI 3.2 and 3.0, CFD 2.2 and 2.0: the version picks the fields.
std::string CadenaCfdi32(const cfdv22_32::TXMLComprobante& Comprobante);

}  // namespace brulon
