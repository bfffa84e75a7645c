#pragma once
// What the add-on loaders share: the queue row, its first attachment, the ZIP
// test, and the archive's entries of the loader's kinds unpacked under
// generated names into a fresh folder below the temporary directory + entity
// id. The folder and everything in it go when the intake goes, so nothing of
// a call is left on disk and two entries of the same name (in two folders of
// the archive) never overwrite each other.
//
//   TAddonIntake intake(session, "Taddon_x_processFiles");
//   if (!intake.ReadRow(id)) return "Error: No recs";
//   if (!intake.ReadFirstAttachment(id)) ...;
//   switch (intake.Unpack({".XLS"})) { ... }
//   for (const TIntakeEntry& entry : intake.Entries()) ... entry.file ...

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/dataset.h"

namespace brulon {

class TZRKUserSession;

struct TIntakeEntry {
  std::string entry_name;      // as the archive names it, for messages
  std::string name;            // the entry's file name: its text after the last "/" or "\"
  std::string extension;       // of `name`, upper-cased, dot included (".XLS"); empty without a dot
  std::filesystem::path file;  // where it lies, under a generated name with its extension
};

enum class TIntakeOutcome {
  Ok,
  NotZip,       // no attachment bytes, no ZIP archive, a damaged one, or one that unpacks beyond UnzipSizeLimit()
  UnsafeEntry,  // an entry names a place outside its folder ("../x.xlsx"), or one the loader would take is a link
};

class TAddonIntake {
 public:
  // `reference` tags the row and attachment queries.
  TAddonIntake(TZRKUserSession& session, std::string_view reference);
  ~TAddonIntake();
  TAddonIntake(const TAddonIntake&) = delete;
  TAddonIntake& operator=(const TAddonIntake&) = delete;

  // The queue row `id` (whole row); false when there is none. Throws
  // std::runtime_error when the query fails.
  bool ReadRow(std::string_view id);
  const TQuery& Row() const { return row_; }

  // The first attachment of row `link_id` (oldest File_DateTime, then Id),
  // leaving out one named `skipped_name` (a file an earlier run attached to
  // the row); false when the row has none. Throws when the query fails.
  bool ReadFirstAttachment(std::string_view link_id, std::string_view skipped_name = {});
  // File_Name of that attachment, as stored.
  const std::string& AttachmentName() const { return attachment_name_; }

  // The ZIP test of the attachment and the unpacking of the entries whose
  // upper-cased extension is one of `extensions` (each with its dot), in
  // archive order; with `first_only`, the archive's first entry alone,
  // whatever its extension. Within UnzipSizeLimit() for the whole call.
  TIntakeOutcome Unpack(const std::vector<std::string>& extensions, bool first_only = false);
  const std::vector<TIntakeEntry>& Entries() const { return entries_; }
  // Why the last Unpack was refused (the archive's or the entry's fault).
  const std::string& Problem() const { return problem_; }

  // The fresh folder of this intake (made on first use).
  const std::filesystem::path& Folder();

 private:
  TZRKUserSession& session_;
  std::string reference_;
  TQuery row_{"process"};
  std::string attachment_name_;
  std::string attachment_bytes_;
  std::vector<TIntakeEntry> entries_;
  std::string problem_;
  std::filesystem::path folder_;
};

// The file name of an entry or a stored path: the text after its last "/"
// or "\" (the whole text without one).
std::string FileNameOfPath(std::string_view path);

}  // namespace brulon
