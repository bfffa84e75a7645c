#pragma once
// The input of an add-on's queue row: the ZIP archive attached to the row,
// its workbooks unpacked into a folder of their own for the one call. A
// form of the one add-on intake (addon_intake.h) for the add-ons whose
// rows may carry the process log of an earlier run.
//
// The input is the oldest attachment of the row (by File_DateTime, then Id)
// that is not a "ProcessLog.txt" a former run left there. An archive that
// cannot be read, or that names an entry outside its folder ("../x.xlsx"),
// is refused as a whole. Of the others, the entries whose extension,
// upper-cased, is one the add-on takes are unpacked in archive order under
// generated names (two "plan.xlsx" of two folders are two workbooks), within
// UnzipSizeLimit() for the whole request. The folder is a new one below the
// temporary directory + entity id and is removed, with every file in it,
// when the intake ends.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TAddonIntake;
class TZRKUserSession;

namespace addons {

struct TIntakeWorkbook {
  std::string entry_name;       // as the archive names it, for messages
  std::filesystem::path path;   // the unpacked file
};

class TAttachmentIntake {
 public:
  explicit TAttachmentIntake(TZRKUserSession& session);
  ~TAttachmentIntake();
  TAttachmentIntake(const TAttachmentIntake&) = delete;
  TAttachmentIntake& operator=(const TAttachmentIntake&) = delete;

  // Takes the input of process row `process_id`; `extensions` upper-cased
  // with their dot (".XLS", ".XLSX"). False when the row has no attachment
  // or it is no archive to unpack (then nothing stays on disk). Throws
  // std::runtime_error with the gateway's text when the attachments cannot
  // be read, or when the work folder cannot be written.
  bool Take(std::string_view process_id, const std::vector<std::string>& extensions, std::string_view reference);

  const std::vector<TIntakeWorkbook>& Workbooks() const { return workbooks_; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  TZRKUserSession& session_;
  std::unique_ptr<TAddonIntake> intake_;
  std::filesystem::path folder_;
  std::vector<TIntakeWorkbook> workbooks_;
};

}  // namespace addons
}  // namespace brulon
