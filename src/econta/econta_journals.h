#pragma once
// The journal-entries document (PolizasPeriodo 1.3) of a company's month.
// Private to the econta library: the electronic-accounting process calls it.

#include <string>

#include "econta/econta_document.h"

namespace brulon::econta {

// For request row `vid`: the outcome written to the row ("OK" or an error
// text), or "Error: No recs" when there is no such row.
std::string CreateXMLPolizas(TZRKUserSession& session, const std::string& vid, const TJournalObserver& observer);

}  // namespace brulon::econta
