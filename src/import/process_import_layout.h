#pragma once
// The layout import process: users attach a ZIP archive of spreadsheets to a
// process row of type "Layout_GLJ" (GL journals), "Layout_Trs" (treasury
// payments and collections) or "GL_ImpDet" (staged lines of an outside
// ledger). Each spreadsheet is imported in one transaction of its own, so a
// bad file leaves nothing of it and can be queued again once fixed.

#include <functional>
#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TVirtualTable;

class TprocessImportLayout : public TProcessBase {
 public:
  // The three stages: journal layouts, treasury layouts (with the approval of
  // their documents), journal import detail layouts and the posting keys.
  // "OK", or "|" + each failed "GL_ImpDet" answer.
  std::string Execute_Bulk() override;

  // One process row each; "OK" or the error text. They do not write the row.
  std::string Insert_GLJournals(const std::string& vid);
  std::string Insert_Treasury(const std::string& vid);
  std::string Insert_GLJournalsImportDetail(const std::string& vid);
  // Debit or credit of staged lines from their posting key.
  void Update_PostingKeys();

  // Approves the documents of a treasury layout row still in Status 0; a
  // refusal goes to the document's Last_Status.
  void ApproveTreasuryBatch(const std::string& vid);

 private:
  struct TIntake {
    std::string_view process_tag;
    std::string_view attachments_tag;
    // After the process row is read: the method's preparation; a text other
    // than "OK" is the answer and nothing is imported.
    std::function<std::string(const std::string& company)> prepare;
    // One loaded sheet: "OK" or the error that stops the call.
    std::function<std::string(TVirtualTable& sheet)> import_sheet;
  };
  // The layout file intake the three methods share.
  std::string RunIntake(const std::string& vid, const TIntake& intake);
};

}  // namespace brulon
