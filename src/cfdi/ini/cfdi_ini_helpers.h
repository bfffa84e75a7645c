#pragma once
// Helper functions of the CFDI area: the numbering of the payment-document
// sections of an INI document, the related-CFDI block of a stamped CFDI 3.3
// for the delivery e-mail, and the general-ledger auxiliary of a contact.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

// Every "[PagosDoctoRelacionado]" header (exact, case-sensitive) becomes
// "[PagosDoctoRelacionado1." + k + "]", k counting them from 1 in document
// order; the rest of the text stays byte for byte.
std::string RenumberPagosDoctoRelacionado(std::string_view ini);

// For a CFDI 3.3 with related CFDIs: an empty line, "  CFDIS Relacionados",
// eight blanks + relation type + " " + its catalogue description + ":", then
// per related UUID eight blanks + Serie + "-" + Number + " " + UUID from the
// stored electronic_invoice (empty and 0 when not stored); every line ended
// by CR LF. Empty for any other XML. A failed query raises.
std::string CfdiGetRelacionados(TZRKUserSession& session, std::string_view xml);

// Inserts the gl_auxiliaries row of `Company` + `Id`, or updates its
// Auxiliary, Description and Type; other columns of an existing row stay.
// Description is cut to its 50 characters. A failed statement raises.
void Update_gl_auxiliaries(TZRKUserSession& session, std::string_view Id, std::string_view Company,
                           std::string_view Type, std::string_view Auxiliary, std::string_view Description);

}  // namespace brulon
