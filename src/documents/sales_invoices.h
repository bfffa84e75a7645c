#pragma once
// Posting of sales invoices and credit notes (SI, SC). They become
// electronic invoices before their journals are posted: the process writes
// the CFDI INI text into an electronic_invoice row (Status 10) and the
// invoice waits; the emission has it stamped and moves the invoice to 11
// (or 9); the next run posts its journals and its treasury document. It also
// reverses journals (74) and forwards cancellation requests (15) to the
// electronic invoice.

#include <string>
#include <string_view>

#include "documents/document_posting.h"
#include "documents/sales_invoice_ini.h"

namespace brulon {

class TDataset;

class TProcessSalesInvoices : public TDocumentPostingBase {
 public:
  // The invoices of both batches: pending postings (without an INI builder
  // those in 10 and 14 wait), then cancellation requests.
  std::string Execute_Bulk() override;
  // Posts one invoice; the outcome is its Status and Last_Status.
  std::string Execute(const std::string& CurrentId);

  // Copies a cancellation request (Status 15) to the invoice's first
  // electronic invoice.
  std::string CopyStatusToElectronicInvoice(const std::string& CurrentId);
  // The e-invoice step: folio, INI text, electronic_invoice row. "OK", an
  // error text, or empty when the INI text is empty.
  std::string CreateElectronicInvoice33(const std::string& CurrentId);
  std::string CreateElectronicInvoice40(const std::string& CurrentId);
  // Writes (or leaves, when it is already 10 or later) the electronic_invoice
  // row of (company, unique id). "OK" or "Error: Post electronic_invoice".
  std::string PostElectronicInvoice(std::string UniqueId, const std::string& IniText, const std::string& Company,
                                    const std::string& SourceId, const std::string& TypeCode);

 private:
  std::string CreateElectronicInvoice(const std::string& id, TCfdiIniVersion version);
  bool FailureNotYetOnDocument(const std::string& SourceId);
  void AssignSerieByName(TDataset& document, const std::string& serie_name);
  void AssignFolio(TDataset& document);
  std::string RewriteMailSubject(const std::string& type_code, const std::string& ini_text);
  std::string CloseProject(const TDataset& document);
  TCfdiIniVersion ConfiguredVersion() const;

  bool rewrite_not_built_logged_ = false;
};

// The electronic_invoice Type_Code of a document type ("SI", "SC", "ST").
std::string_view ElectronicInvoiceTypeOf(std::string_view type_code, TCfdiIniVersion version);

}  // namespace brulon
