#pragma once
// Staged journal lines of an outside ledger (gl_journals_import_detail) that
// carry only a posting key and an amount in local currency get their debit or
// credit from the company's posting-key table: a key whose Credit is 0, null
// or missing posts Importe_MXN to Debe, any other key its negation to Haber.
// Used by the external-auxiliaries process and by the layout import.

#include <string_view>

namespace brulon {

class TZRKUserSession;

// Every company's lines with both amounts 0 and Status below 10. A failure
// ends the pass silently: lines updated so far keep their amounts and the
// next run takes the rest.
void UpdateImportPostingKeys(TZRKUserSession& session, std::string_view reference);

}  // namespace brulon
