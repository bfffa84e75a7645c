#pragma once
// The add-on's invoice cache: the electronic invoices of one company held in
// memory, in the database's order, so that a cancellation list or a link rule
// finds a CFDI without a query per line. Only the columns the routines read
// are kept (never the XML), indexed by UUID and by series, number and sender
// tax id, and by type, number and sender tax id, texts without regard to
// case. One cache per company and run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brulon {

class TZRKUserSession;

namespace falbrook {

struct TCachedInvoice {
  std::string Id;
  std::string Company;
  std::string Type_Code;
  std::string Serie;
  std::optional<int64_t> Number;
  std::string UUID;
  std::string Sender_TaxId;
  std::string Receptor_TaxId;
  double Total_Amount = 0;
  std::string Currency_Id;
  double Currency_Exchange = 0;
};

class TInvoiceCache {
 public:
  // Every electronic_invoice row of `company`; throws std::runtime_error
  // when the query fails.
  void Load(TZRKUserSession& session, std::string_view company, std::string_view reference);

  const std::string& Company() const { return company_; }
  size_t Size() const { return invoices_.size(); }
  const std::vector<TCachedInvoice>& Invoices() const { return invoices_; }
  // Bytes held by the rows and the indexes, about.
  size_t MemoryBytes() const;

  // The first invoice in the cache's order with that UUID; nullptr for none.
  const TCachedInvoice* FindByUuid(std::string_view uuid) const;
  // The first with that series, number and sender tax id.
  const TCachedInvoice* FindBySerieNumberSender(std::string_view serie, int64_t number,
                                                std::string_view sender_tax_id) const;
  // The first with that type code, number and sender tax id, whatever its series.
  const TCachedInvoice* FindByTypeNumberSender(std::string_view type_code, int64_t number,
                                               std::string_view sender_tax_id) const;

 private:
  std::string company_;
  std::vector<TCachedInvoice> invoices_;
  std::unordered_map<std::string, size_t> by_uuid_;
  std::unordered_map<std::string, size_t> by_serie_number_sender_;
  std::unordered_map<std::string, size_t> by_type_number_sender_;
};

// Is `number` one of the comma-separated journal numbers of `list` (an
// invoice's xx_polizas)? Whole items compare, so 12 is not in "112,".
bool ListHolds(std::string_view list, std::string_view number);

// The invoice mark of a CFDI tied to a journal: the journal's year and month,
// and its number with a comma appended to xx_polizas unless the list holds it
// already. Reads the stored list afresh (the cache does not keep it); throws
// std::runtime_error when the read or the write fails.
void MarkInvoice(TZRKUserSession& session, std::string_view invoice_id, std::string_view year,
                 std::string_view month, std::string_view journal_number);

}  // namespace falbrook
}  // namespace brulon
