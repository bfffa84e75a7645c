#pragma once
// A CFDI INI document that mixes positive and negative concepts split into
// a credit note and an invoice, each with positive amounts and its own
// totals. Run in this order on one text: SplitConceptsBySign,
// RenumberConcepts, RecalcIniTotals. A value that is not a number throws
// std::invalid_argument naming its section and key.

#include <string>
#include <string_view>

namespace brulon {

// keep_positive false: the credit note of the negative concepts, or the
// empty text when there is none; true: the invoice of the others.
std::string SplitConceptsBySign(std::string_view ini_text, bool keep_positive);
// Concept headers renumbered 1, 2, 3 in their order; lines ended by CR LF.
std::string RenumberConcepts(std::string_view ini_text);
// Subtotal, Descuento, Total and the tax sums from the concepts.
std::string RecalcIniTotals(std::string_view ini_text);

}  // namespace brulon
