#pragma once
// INI files that reach a company attached to a queue row: the attachment is
// a ZIP archive whose first entry is the ZIP archive of the INI files. Its
// ".INI" and ".IN1" entries are unpacked into one of the company's in-box
// folders, where the in-box upload takes them up, and the row ends at 70 or 9.
// TprocessCFDIs_Inis serves the "CFDICreate" rows ("CreateCFDI"); the
// purchase and sales INI process serves the "PSCreate" rows the same way.

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TZRKUserSession;

// Texts of the queue row, as the front end shows them.
inline constexpr std::string_view kIniIntakeNoRecs = "Error: No recs";
inline constexpr std::string_view kIniIntakeInvalidZip = "Archivo ZIP Inválido...";
inline constexpr std::string_view kIniIntakeCannotOpenInner = "Error: No se puede abrir el archivo ZIP";

struct TIniIntake {
  std::string_view target_folder;         // the in-box folder of the company, e.g. "CreateCFDI"
  std::string_view row_reference;         // tag of the queue row and company reads
  std::string_view attachment_reference;  // tag of the attachment read
};

// Unpacks the archive of queue row `id` into the company's in-box folder
// (in-box directory + entity + "/" + company + "/" + target folder) and
// finishes the row: 70 with "OK ", or 9 with the step's text and a blank and
// an emptied Long_Parameters_0. The entries go by their plain name (after
// the last "/" or "\", at most 100 characters); nothing reaches the folder
// when a name is refused, occurs twice, already waits there, or the archive
// exceeds UnzipSizeLimit(). Answers "Error: No recs" for a missing row (which
// is left alone), "Archivo ZIP Inválido..." when there is no ZIP attachment,
// and an empty text otherwise. A failing read or write of the row itself
// throws std::runtime_error.
std::string UnpackIniAttachment(TZRKUserSession& session, std::string_view id, const TIniIntake& intake);

class TprocessCFDIs_Inis : public TProcessBase {
 public:
  static constexpr std::string_view kProcessType = "CFDICreate";
  static constexpr std::string_view kTargetFolder = "CreateCFDI";

  // Every "CFDICreate" row at 10 through INIS_Insert; the outcome is on the
  // rows only, so the answer is empty.
  std::string Execute_Bulk() override;
  // One queue row; see UnpackIniAttachment.
  std::string INIS_Insert(std::string_view vid);
};

}  // namespace brulon
