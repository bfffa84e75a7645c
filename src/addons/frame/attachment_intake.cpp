#include "addons/frame/attachment_intake.h"

#include "addons/frame/addon_frame.h"
#include "addons/frame/addon_intake.h"

namespace brulon::addons {

TAttachmentIntake::TAttachmentIntake(TZRKUserSession& session) : session_(session) {}

// The intake removes its folder and everything in it.
TAttachmentIntake::~TAttachmentIntake() = default;

bool TAttachmentIntake::Take(std::string_view process_id, const std::vector<std::string>& extensions,
                             std::string_view reference) {
  workbooks_.clear();
  folder_.clear();
  intake_ = std::make_unique<TAddonIntake>(session_, reference);
  // The input archive, never a log a former run of the row attached.
  if (!intake_->ReadFirstAttachment(process_id, kProcessLogName)) return false;
  if (intake_->Unpack(extensions) != TIntakeOutcome::Ok) return false;
  folder_ = intake_->Folder();
  for (const TIntakeEntry& entry : intake_->Entries()) workbooks_.push_back({entry.entry_name, entry.file});
  return true;
}

}  // namespace brulon::addons
