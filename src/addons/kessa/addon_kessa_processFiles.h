#pragma once
// The kessa add-on: an imported journal line whose reference carries a CFDI
// UUID is linked to it, and gets the data of the company's one stored CFDI
// of that UUID (its UUID, the other party's tax id, total, currency and
// rate). Set-based: one statement fills the data of the lines about to be
// linked, a second links them, both in one transaction, so a cycle costs
// two statements whatever the number of lines.
#include <string>

#include "db/process_base.h"

namespace brulon {

class Taddon_kessa_processFiles : public TProcessBase {
 public:
  // Links every line with a reference of 36 characters or more and no link
  // yet; lines with a shorter reference are not touched. Always the empty
  // text: a failure is logged and the lines stay as they were.
  std::string Execute_Bulk() override;
  // The same for one line by its Id; the empty text.
  std::string Fill_link_uuid(const std::string& vid);
  // The CFDI data of one line already linked, by its stored link.
  std::string Fill_uuid(const std::string& vid);
};

}  // namespace brulon
