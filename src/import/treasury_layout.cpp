// The treasury layout: payments and collections from a spreadsheet.
#include <string>

#include "import/process_import_layout.h"

namespace brulon {

std::string TprocessImportLayout::Insert_Treasury(const std::string& vid) {
  return RunIntake(vid, {"TprocessImportLayout Insert_Treasury process", "TprocessImportLayout Insert_GL_Journals attachments",
                         {}, [](TVirtualTable&) { return std::string("OK"); }});
}

}  // namespace brulon
