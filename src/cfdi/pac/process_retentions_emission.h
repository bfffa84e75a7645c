#pragma once
// The queue of retention receipts ('ECfdiRet' electronic invoices): Status
// 10 is built, sealed and stamped through the company's PAC, 15 cancelled
// through the entity's; outcomes go to the row and to its retention
// document, connection failures are retried, and a stamped receipt is
// delivered when a PDF of it waits in the temporary folder.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TDataset;
class TMemIniFile;
class TPACRespuestaTimbrado;

class TProcessCfdiRetentionsPaymentsEmission : public TProcessBase {
 public:
  // Up to 100 due rows in Status 10, 11 or 15, by Unique_Id; "OK" or the
  // failed outcomes, each after "|".
  std::string Execute_Bulk() override;
  // One row; its outcome ("OK", "OK Cancel" or an error text).
  std::string Execute(const std::string& CurrentId);
  // The receipt with its addenda; empty (deliver the receipt) as a
  // retention receipt carries none.
  std::string CreateAddenda(const std::string& myAddendaCFDI, const TMemIniFile& myAddendaIni);

 private:
  // The stamped road: the stamped state saved first, then the descriptive
  // columns and the delivery; a failure after the first save is the outcome.
  std::string Stamped(const std::string& id, const TDataset& row, const TMemIniFile& ini,
                      const TPACRespuestaTimbrado& answer, const std::string& entity_key);
  // Delivers the receipt when its PDF waits in the temporary folder.
  void Deliver(const std::string& id, const std::string& company, const std::string& name, const std::string& xml);
};

}  // namespace brulon
