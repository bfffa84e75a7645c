#include "ledger/posting_keys.h"

#include <exception>
#include <string>

#include "base/dataset.h"
#include "base/numbers.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

void UpdateImportPostingKeys(TZRKUserSession& db, std::string_view reference) {
  using statements::Param;
  try {
    // NULL amounts and Status count as 0: a line staged from a sheet that
    // carries only the key and the local amount has neither Debe, Haber nor
    // Status, and it is the line the keys are for. Each column is compared
    // bare, so that the index of Debe and Haber reads only the lines
    // without amounts, not the whole history of imported lines.
    TQuery lines{std::string(reference)};
    statements::Open(
        db, lines,
        "SELECT [Id], [Company], [Posting_Key], [Importe_MXN] FROM *database*.[gl_journals_import_detail] "
        "WHERE ([Debe] = 0 OR [Debe] IS NULL) AND ([Haber] = 0 OR [Haber] IS NULL) AND [Posting_Key] <> '' "
        "AND ([Status] < 10 OR [Status] IS NULL)",
        reference);
    for (lines.First(); !lines.Eof(); lines.Next()) {
      TQuery key{std::string(reference)};
      statements::Open(db, key,
                       "SELECT [Credit] FROM *database*.[gl_journals_import_sap_postingkeys] "
                       "WHERE [Company] = '*keycompany*' AND [Id] = '*currentid*'",
                       reference, lines.AsString("Posting_Key"), {Param("keycompany", lines.AsString("Company"))});
      const bool credit = !key.IsEmpty() && NoNullNumber(key.FieldByName("Credit")).AsInteger() != 0;
      const TCurrency amount = NoNullNumber(lines.FieldByName("Importe_MXN")).AsCurrency();
      const TCurrency zero;
      statements::Update(db, "gl_journals_import_detail", lines.AsString("Id"),
                         {{"Debe", credit ? zero : amount}, {"Haber", credit ? -amount : zero}});
    }
  } catch (const std::exception&) {
  }
}

}  // namespace brulon
