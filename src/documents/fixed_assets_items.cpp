// Fixed-asset depreciation posting.
#include "documents/fixed_assets_items.h"

#include <exception>

#include "base/dataset.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "TProcessFixedAssetsItems";
constexpr std::string_view kScriptCode = "FixedAssetsDepreciation";

// The date is compared on the database server's clock.
constexpr std::string_view kSelectDue =
    "SELECT [Id] FROM *database*.[fixed_assets_depreciation_amortization] "
    "WHERE [STATUS]=10 AND [Depreciation_Amortization_Type]='LRA' AND [Date] <= NOW() ORDER BY [Date] LIMIT 100";
constexpr std::string_view kSelectEntry =
    "SELECT * FROM *database*.[fixed_assets_depreciation_amortization] WHERE [Id]='*currentid*'";

}  // namespace

std::string TProcessFixedAssetsItems::Execute_Bulk() {
  TQuery due("dsDue");
  statements::Open(session(), due, kSelectDue, kTag);
  TResultTexts results;
  for (due.First(); !due.Eof(); due.Next()) {
    const std::string id = due.AsString("Id");
    results.Add(PostOneOfBatch(kTag, id, [&] { return Execute(id); }));
  }
  return results.Text();
}

std::string TProcessFixedAssetsItems::Execute(const std::string& CurrentId) {
  TQuery entry("dsFixedAsset");
  if (session().OpenDataset(entry, kSelectEntry, "", CurrentId, kTag) != "OK" || entry.IsEmpty()) return "OK";
  int state = DocumentStatus::Error;
  std::string message;
  std::unique_ptr<TTransactionGuard> unit = OutcomeUnit();
  try {
    const std::string company = entry.AsString("Company");
    if (NoNullNumber(entry.FieldByName("Status")).AsInteger() == 10 && CountScripts(kScriptCode, company) > 0) {
      std::string answer = PostJournals(kScriptCode, CurrentId, company, false);
      state = IsStepOk(answer) ? DocumentStatus::Posted : DocumentStatus::Error;
      message = "Post Journals:" + answer;
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  if (message.starts_with("Error")) state = DocumentStatus::Error;
  // Last_Status holds 50 characters: the update cuts the message to them.
  statements::Update(session(), "fixed_assets_depreciation_amortization", CurrentId,
                     {{"Status", Value(state)}, {"Last_Status", Value(message)}});
  CommitUnit(*unit);
  if (state != DocumentStatus::Error) return "OK";
  // Without a script the entry's own text stays empty: the answer, which
  // the batch logs, says why.
  return message.empty() ? "Error: no journal script \"" + std::string(kScriptCode) + "\" for company " +
                               entry.AsString("Company") + ", or the entry is no longer pending"
                         : message;
}

}  // namespace brulon
