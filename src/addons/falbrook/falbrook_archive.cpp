#include "addons/falbrook/falbrook_archive.h"

#include "addons/frame/addon_intake.h"
#include "db/process_queue.h"
#include "db/require_ok.h"

namespace brulon::falbrook {

std::optional<std::string> UnpackSpreadsheets(TZRKUserSession& db, TAddonIntake& intake, const std::string& vid,
                                              const std::vector<std::string>& extensions) {
  if (!intake.ReadFirstAttachment(vid)) return std::string(kInvalidZip);
  switch (intake.Unpack(extensions)) {
    case TIntakeOutcome::NotZip:
      return std::string(kInvalidZip);
    case TIntakeOutcome::UnsafeEntry: {
      const std::string outcome = std::string(kInvalidZip) + " " + intake.Problem();
      RequireOk(FinishQueueRow(db, vid, outcome));
      return outcome;
    }
    case TIntakeOutcome::Ok:
      break;
  }
  return std::nullopt;
}

}  // namespace brulon::falbrook
