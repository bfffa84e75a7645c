#pragma once
// TProcessCFDIs copies the data of stored CFDI XML (electronic_invoice.XML)
// into the invoice tables, and takes ZIP archives of CFDI files from the
// queue ("CFDI_Ins" rows) into the server's in-box for validation.
//
// The tax extraction rewrites an invoice's SubTotal, tax totals and header
// texts and rebuilds its electronic_invoice_detail lines, all in one
// transaction: a failure leaves the old values and lines.

#include <string>
#include <string_view>

#include "db/process_base.h"

namespace brulon {

class ISheetWriter;

class TProcessCFDIs : public TProcessBase {
 public:
  static constexpr std::string_view kProcessType = "CFDI_Ins";
  static constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";

  // Works every "CFDI_Ins" row in Status 10 through CFDI_Insert; each row
  // carries its own outcome. Always the empty text.
  std::string Execute_Bulk() override;
  // One queue row: the first attachment is a ZIP whose first entry is the
  // uploaded ZIP; its .XML and .PDF entries go to the company's VerifyCFDI
  // folder of the in-box. The row ends at 70 with "OK " or at 9 with the
  // reason. Answers "Error: No recs" when the row is missing,
  // "Archivo ZIP Inválido..." for an archive that is none, else the empty text.
  std::string CFDI_Insert(const std::string& vid);

  // CFDI 3.3 / 4.0 of a stamped invoice (Status 70 or more): "OK", or the
  // empty text when the invoice is not stamped or its XML is not a document
  // of the version. Database failures raise.
  std::string CFDIs_Update_Taxes_33(const std::string& AId);
  std::string CFDIs_Update_Taxes_40(const std::string& AId);
  // CFD 2.0/2.2 and CFDI 3.0/3.2, whatever the invoice's Status: "OK" or
  // "Error:" + the reason, with nothing written.
  std::string CFDIs_Update_Taxes_32(const std::string& AId);

  // Complement extractors: each copies its complement of the stored CFDI
  // `AId` into its tables once (an invoice whose rows exist gets none
  // again), appends its marker to Sat_Complemento when the complement is
  // found ("|ecc11" fuel, "|vales" meal vouchers) and sets Status_Process
  // to 0. `result` is set only for a missing invoice row; otherwise it keeps
  // what the caller put in. A value that does not convert or a failed
  // statement undoes the call's rows and raises.
  void CFDIs_Update_ComplementoGasolina(const std::string& AId, std::string& result);
  void CFDIs_Update_ComplementoValesdeDespensa(const std::string& AId, std::string& result);

  // The related CFDIs (CfdiRelacionados of a 3.3 document) of the invoice
  // `AId` replace its electronic_invoice_cfdis_relacionados rows in one
  // transaction: "OK", the missing-row error, or "Error:" + the reason with
  // the old rows kept.
  std::string CFDIs_Update_CFDIs_Relacionados(const std::string& AId);
  // The monthly batch of the process row `vid` (kind, year, month): "OK" or
  // the errors of its invoices joined with "|"; no mark 50 outlives it.
  std::string CFDIs_Update_Relacionados_Bulk(const std::string& vid);

  // Payments complements 1.0 (of the XML read as CFDI 3.3) and 2.0 (read
  // as CFDI 4.0): each call replaces the invoice's payment rows in one
  // transaction. `result` is set only for a missing invoice row; a failure
  // raises, leaving the old rows. The batch answers "OK" or "|" + each
  // failure; every row it selected leaves marker 50.
  void CFDIs_Update_ComplementoPago(const std::string& AId, std::string& result);
  void CFDIs_Update_ComplementoPago20(const std::string& AId, std::string& result);
  std::string CFDIs_Update_ComplementoPago_Bulk(const std::string& vid);

  // Lays a validation result (JSON: object `Cfdi` with the document's six
  // identifiers, array `Nodes` of validated nodes) out on the current sheet
  // of `LXls`: title, identifiers in rows 2-7, node table from row 9. The
  // workbook is left unsaved. Raises when the text is not such an object.
  void CFDIs_Create_Validation_Excel(const std::string& JsonStr, ISheetWriter& LXls);

  // Name of the component, used in the reference tags of the tax queries.
  std::string Name;

 private:
  std::string PaymentsTag() const;
};

}  // namespace brulon
