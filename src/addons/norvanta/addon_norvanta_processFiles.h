#pragma once
// The norvanta add-on: workbooks of supplier invoices that are already paid
// (process rows 'Addons' / 'CreatePIs' with a ZIP archive attached) become
// purchase invoices "PI" of one line each, linked to the supplier's CFDI and
// marked as paid from the given bank account.
//
// Every workbook of a request is checked as a whole first; a request whose
// workbooks are all clean is imported in one transaction, so a request that
// fails writes no document and takes no number, and a released retry
// imports nothing twice. Each failed workbook leaves its faults on the row
// as a "ProcessLog.txt" attachment.

#include <string>

#include "db/process_base.h"

namespace brulon {

class Taddon_norvanta_processFiles : public TProcessBase {
 public:
  // Every pending request: 70 when CreatePIs answers "OK", else 9, with its
  // answer and the delivery time. Answers an empty text.
  std::string Execute_Bulk() override;

  // Imports the archive of request `vid`: "OK", "Error" (no such row), the
  // gateway's text, "Archivo ZIP Inválido...", "Error: El archivo ZIP no
  // contiene archivos de Excel", or the failures of its workbooks joined by
  // "|", each naming its workbook. Throws nothing for a failed workbook; an
  // unexpected failure answers "Error desconocido: " + its message.
  std::string CreatePIs(const std::string& vid);
};

}  // namespace brulon
