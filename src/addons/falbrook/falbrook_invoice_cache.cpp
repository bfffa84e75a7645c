/*
 * Load reads one company's invoices into a vector and fills three hash maps that lead from a
 * lower-cased key to a position in it. The Find methods build their key the same way and answer
 * with a pointer into the vector, so such a pointer holds only until the next Load or the end of
 * the cache. MarkInvoice works on the database alone: it reads the stored journal list, asks
 * ListHolds whether the number is there, and writes the row back.
 */
#include "addons/falbrook/falbrook_invoice_cache.h"

#include "base/dataset.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon::falbrook {
namespace {

// The order by Id decides which of several invoices with equal keys is found: the one that sorts
// first.
constexpr std::string_view kSelectInvoices =
    "SELECT [Id], [Company], [Type_Code], [Serie], [Number], [UUID], [Sender_TaxId], [Receptor_TaxId], "
    "[Total_Amount], [Currency_Id], [Currency_Exchange] FROM *database*.[electronic_invoice] "
    "WHERE [Company]='*currentid*' ORDER BY [Id]";

constexpr std::string_view kSelectPolizas =
    "SELECT [xx_polizas] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
constexpr std::string_view kMarkTag = "Taddon_falbrook_processFiles invoice mark";

// Also the key by type code: the texts and the number, joined by a unit separator.
std::string SerieNumberSenderKey(std::string_view serie, int64_t number, std::string_view sender) {
  // The separator keeps neighbouring parts apart: series "A1" with number 2 and series "A" with
  // number 12 would otherwise both begin "a12".
  std::string key = LowerCase(serie);
  key += '\x1f';
  key += std::to_string(number);
  key += '\x1f';
  key += LowerCase(sender);
  return key;
}

}  // namespace

void TInvoiceCache::Load(TZRKUserSession& session, std::string_view company, std::string_view reference) {
  TQuery rows{"electronic_invoice"};
  // The query runs before anything is cleared, so when it throws, the previous company and its
  // rows stay as they were.
  statements::Open(session, rows, kSelectInvoices, reference, company);
  company_ = std::string(company);
  invoices_.clear();
  by_uuid_.clear();
  by_serie_number_sender_.clear();
  by_type_number_sender_.clear();
  invoices_.reserve(rows.RecordCount());
  for (rows.First(); !rows.Eof(); rows.Next()) {
    TCachedInvoice invoice;
    invoice.Id = rows.AsString("Id");
    invoice.Company = rows.AsString("Company");
    invoice.Type_Code = rows.AsString("Type_Code");
    invoice.Serie = rows.AsString("Serie");
    // A NULL number stays unset, distinct from a stored 0, and keeps the row out of both number
    // indexes; its UUID can still find it.
    if (!rows.FieldByName("Number").IsNull()) invoice.Number = rows.AsInteger("Number");
    invoice.UUID = rows.AsString("UUID");
    invoice.Sender_TaxId = rows.AsString("Sender_TaxId");
    invoice.Receptor_TaxId = rows.AsString("Receptor_TaxId");
    invoice.Total_Amount = rows.AsFloat("Total_Amount");
    invoice.Currency_Id = rows.AsString("Currency_Id");
    invoice.Currency_Exchange = rows.AsFloat("Currency_Exchange");
    // The position the row takes at the push_back below, which must therefore stay the only one in
    // each pass.
    const size_t index = invoices_.size();
    // emplace keeps the first: a later duplicate never hides it.
    if (!invoice.UUID.empty()) by_uuid_.emplace(LowerCase(invoice.UUID), index);
    if (invoice.Number) {
      by_serie_number_sender_.emplace(SerieNumberSenderKey(invoice.Serie, *invoice.Number, invoice.Sender_TaxId),
                                      index);
      by_type_number_sender_.emplace(SerieNumberSenderKey(invoice.Type_Code, *invoice.Number, invoice.Sender_TaxId),
                                     index);
    }
    // Moved last, since the keys above are built from its texts.
    invoices_.push_back(std::move(invoice));
  }
}

size_t TInvoiceCache::MemoryBytes() const {
  size_t bytes = invoices_.capacity() * sizeof(TCachedInvoice);
  for (const TCachedInvoice& invoice : invoices_)
    for (const std::string* text : {&invoice.Id, &invoice.Company, &invoice.Type_Code, &invoice.Serie, &invoice.UUID,
                                    &invoice.Sender_TaxId, &invoice.Receptor_TaxId, &invoice.Currency_Id})
      if (text->capacity() > 15) bytes += text->capacity() + 1;  // beyond the small-string buffer
  // With 32-byte strings and 8-byte sizes and pointers a node is 56 bytes, so each index entry
  // counts as 104, however long its key.
  const size_t node = sizeof(std::string) + sizeof(size_t) + 2 * sizeof(void*);
  bytes += (by_uuid_.size() + by_serie_number_sender_.size() + by_type_number_sender_.size()) * (node + 48);
  bytes += (by_uuid_.bucket_count() + by_serie_number_sender_.bucket_count() + by_type_number_sender_.bucket_count()) *
           sizeof(void*);
  return bytes;
}

const TCachedInvoice* TInvoiceCache::FindByUuid(std::string_view uuid) const {
  // An empty UUID finds nothing, because Load does not index one.
  auto it = by_uuid_.find(LowerCase(uuid));
  return it == by_uuid_.end() ? nullptr : &invoices_[it->second];
}

const TCachedInvoice* TInvoiceCache::FindBySerieNumberSender(std::string_view serie, int64_t number,
                                                             std::string_view sender_tax_id) const {
  auto it = by_serie_number_sender_.find(SerieNumberSenderKey(serie, number, sender_tax_id));
  return it == by_serie_number_sender_.end() ? nullptr : &invoices_[it->second];
}

const TCachedInvoice* TInvoiceCache::FindByTypeNumberSender(std::string_view type_code, int64_t number,
                                                            std::string_view sender_tax_id) const {
  auto it = by_type_number_sender_.find(SerieNumberSenderKey(type_code, number, sender_tax_id));
  return it == by_type_number_sender_.end() ? nullptr : &invoices_[it->second];
}

bool ListHolds(std::string_view list, std::string_view number) {
  size_t start = 0;
  // The end itself is a valid start: "112," gives "112" and then an empty item, so an empty number
  // counts as held there.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (Trim(list.substr(start, comma - start)) == number) return true;
    start = comma + 1;
  }
  return false;
}

void MarkInvoice(TZRKUserSession& session, std::string_view invoice_id, std::string_view year,
                 std::string_view month, std::string_view journal_number) {
  TQuery stored{"electronic_invoice"};
  statements::Open(session, stored, kSelectPolizas, kMarkTag, invoice_id);
  // An invoice that is not found starts with an empty list, like one without journals.
  std::string polizas = stored.IsEmpty() ? std::string() : stored.AsString("xx_polizas");
  // The closing comma lets the next number start its own item: "12," and 15 give "12,15,".
  if (!ListHolds(polizas, journal_number)) (polizas += journal_number) += ",";
  // Year and month are written even when the list already holds the number, so they follow the
  // latest call.
  RequireOk(session.UpdateRow("electronic_invoice", invoice_id,
                              {{"xx_anio", Value(year)}, {"xx_mes", Value(month)}, {"xx_polizas", Value(polizas)}}));
}

}  // namespace brulon::falbrook
