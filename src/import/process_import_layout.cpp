// The three stages of the layout import and the approval of the treasury
// documents a layout wrote.
#include "import/process_import_layout.h"

#include <exception>
#include <string>

#include "base/dataset.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "ledger/posting_keys.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon {

namespace {

constexpr std::string_view kTagJournals = "TprocessImportLayout GLJournal";
constexpr std::string_view kTagTreasury = "TprocessImportLayout Treasury Co/Pa";
constexpr std::string_view kTagImportDetail = "TprocessImportLayout gl_journals_import_detail";
constexpr std::string_view kTagPostingKeys = "TprocessImportLayout Update_PostingKeys";

// The method's answer, or "Error: " + the reason of an exception: one row
// that cannot be worked ends at 9 and the rest of the stage runs.
template <typename Method>
std::string Answer(Method&& method) {
  try {
    return method();
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
}

// Runs `method` for each waiting row of the type and closes the row with its
// answer; a selection that fails raises, so the run ends for this cycle.
template <typename Method, typename After>
void RunStage(TZRKUserSession& db, std::string_view type, std::string_view tag, bool delivery_time, Method&& method,
              After&& after) {
  TQuery rows{std::string(tag)};
  TQueueSelection selection;
  selection.process_type = std::string(type);
  std::string opened = OpenQueueRows(db, rows, selection, tag);
  if (!IsOkResult(opened)) throw std::runtime_error(opened);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    // The row's work and its end are one unit: a run repeated after a lost
    // connection or a lost conflict finds the row pending with nothing of it
    // written, or ended with all of it, never imported twice. A row whose end
    // cannot be written waits (logged) and the stage goes on with the next.
    bool ended = false;
    const std::string answer = WorkQueueRow(
        db, id, tag, [&] { return Answer([&] { return method(id); }); },
        [&](const std::string& outcome) {
          TFinishOptions options;
          options.record_delivery_time = delivery_time;
          return FinishQueueRow(db, id, outcome, options);
        },
        &ended);
    if (ended) after(id, answer);
  }
}

}  // namespace

std::string TprocessImportLayout::Execute_Bulk() {
  TZRKUserSession& db = session();
  RunStage(
      db, "Layout_GLJ", kTagJournals, false, [&](const std::string& id) { return Insert_GLJournals(id); },
      [](const std::string&, const std::string&) {});
  RunStage(
      db, "Layout_Trs", kTagTreasury, false, [&](const std::string& id) { return Insert_Treasury(id); },
      [&](const std::string& id, const std::string&) { ApproveTreasuryBatch(id); });
  TResultTexts errors;
  RunStage(
      db, "GL_ImpDet", kTagImportDetail, true,
      [&](const std::string& id) { return Insert_GLJournalsImportDetail(id); },
      [&](const std::string&, const std::string& answer) { errors.Add(answer); });
  Update_PostingKeys();
  return errors.Text();
}

void TprocessImportLayout::Update_PostingKeys() { UpdateImportPostingKeys(session(), kTagPostingKeys); }

void TprocessImportLayout::ApproveTreasuryBatch(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery documents{"treasury_master"};
  statements::Open(db, documents,
                   "SELECT [Id], [Company] FROM *database*.[treasury_master] WHERE [Batch_Id]='*currentid*' AND "
                   "[Status]=0",
                   kTagTreasury, vid);
  for (documents.First(); !documents.Eof(); documents.Next()) {
    const std::string id = documents.AsString("Id");
    std::string problem = RequestCompanyToken(db, documents.AsString("Company"));
    if (problem.empty()) {
      try {
        IServiceTR(db.RestClient()).DocumentApprove(id);
      } catch (const std::exception& error) {
        problem = error.what();
        if (problem.empty()) problem = "error";
      }
    } else {
      problem = "CreateBearerToken: " + problem;
    }
    // The refusal stays on the document, which keeps Status 0.
    if (!problem.empty())
      statements::Update(db, "treasury_master", id,
                         {{"Last_Status", Value("Error: " + problem)}});
  }
}

}  // namespace brulon
