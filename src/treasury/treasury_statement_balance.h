#pragma once
// The statement balance upload ("TrsyBalv01"): a bank's movement listing,
// a workbook zipped and attached to a queue row, added to the account's bank
// statement once each. Cell B1 names the account; row 2 holds the headings
// "Fecha Operación", "Referencia", "Cargo", "Abono", "Saldo", "Concepto" and
// "Referencia Ampliada"; every later row that is not blank is a movement,
// known by the key of its date, reference, amounts and balance texts.

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class TVirtualTable;

class TprocessTreasuryStatementsBalance : public TProcessBase {
 public:
  static constexpr std::string_view kProcessType = "TrsyBalv01";

  // Works up to 100 waiting rows, oldest request first; each ends at 70 or 9
  // with its answer. "OK".
  std::string Execute_Bulk() override;
  // One queue row: the attachment, the workbook, the account check; "OK" or
  // the error text.
  std::string TreasuryOpenFileBalance(const std::string& Process_Id);
  // Adds the movements of the loaded sheet (text fields named by the
  // headings) to the statement of account number `Treasury_Account_Number`
  // of company `tCompany`, in one transaction. "OK" or the error text; an
  // error leaves nothing of the file.
  std::string TreasuryUpdateBalance(const std::string& Treasury_Account_Number, TVirtualTable& datasetExcel,
                                    const std::string& tCompany);
};

}  // namespace brulon
