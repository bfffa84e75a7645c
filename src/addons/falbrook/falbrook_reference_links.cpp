// Links of the reconciliation chain that work line by line over the invoice
// cache: received CFDIs by the vendor's folio or by the clearing document,
// issued CFDIs by remission number, and the transfer node of vendor
// payments. Every read is limited to the company of the line at hand, so a
// journal or contact number that another company also uses is never touched,
// and each line is one unit of work: a failure half-way leaves it as it was.
#include <stdexcept>

#include "addons/falbrook/falbrook_addon.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kReceptionTag =
    "Taddon_falbrook_processFiles Cta 440010 / 440310 CFDI_Update_UniqueID_Reception";
constexpr std::string_view kJournalTag = "Taddon_falbrook_processFiles CFDI_Update_UniqueID_Reception";
constexpr std::string_view kClearingTag = "Taddon_falbrook_processFiles EI";
constexpr std::string_view kPartsLineTag = "Taddon_falbrook_processFiles CFDI_Update_Parts ta 400010 451010 704100";
constexpr std::string_view kPartsTag = "Taddon_falbrook_processFiles CFDI_Update_Parts";
constexpr std::string_view kBanksTag = "Taddon_falbrook_processFiles CFDI_Update_Banks 440010 - 569380,382,390,502";

constexpr std::string_view kNoLine = "Error: No recs";
constexpr std::string_view kNoVoucher = "Falta Comprobante ";
constexpr std::string_view kIncomeReceived = "ECfdi33InR";
constexpr std::string_view kExpenseReceived = "ECfdi33EgR";

// The line with its vendor; a contact of another company is no vendor of it.
constexpr std::string_view kSelectReceptionLine =
    "SELECT jd.[Id], jd.[xx_reference], jd.[Tipo_Poliza], jd.[NumUnidenPol], jd.[xx_ClrngDoc], jd.[Anio], "
    "jd.[Mes], jd.[UUID_CFDI], jd.[RFC_CFDI], jd.[MontoTotal_CFDI], jd.[Moneda_CFDI], jd.[TipCamb_CFDI], "
    "co.[Name], co.[Tax_Id] FROM *database*.[gl_journals_import_detail] jd "
    "LEFT JOIN *database*.[contacts_legal_entities] co ON co.[Id]=jd.[xx_vendor] AND co.[Company]=jd.[Company] "
    "WHERE jd.[Id]='*currentid*' AND jd.[Company]='*linecompany*'";
// A journal is its type and number as stored: "00123" is not journal 123.
constexpr std::string_view kSelectJournal =
    "SELECT [Id], [UUID_CFDI], [TipCamb_CFDI] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*linecompany*' AND [NumUnidenPol]='*currentid*' AND COALESCE([Tipo_Poliza],'')='*type*' "
    "ORDER BY [Id]";
constexpr std::string_view kSelectOwnLine =
    "SELECT [Id], [UUID_CFDI], [TipCamb_CFDI] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Id]='*currentid*' AND [Company]='*linecompany*'";
constexpr std::string_view kSelectClearingDocument =
    "SELECT [Id], [UUID_CFDI] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*linecompany*' AND [NumUnidenPol]='*currentid*' ORDER BY [Id]";

constexpr std::string_view kSelectPartsLine =
    "SELECT [Id], [xx_reference], [NumUnidenPol], [Anio], [Mes], [UUID_CFDI] "
    "FROM *database*.[gl_journals_import_detail] WHERE [Id]='*currentid*' AND [Company]='*linecompany*'";
// The first issued CFDI whose concept lines carry the remission.
constexpr std::string_view kSelectRemission =
    "SELECT ei.[UUID] FROM *database*.[electronic_invoice_detail] eid "
    "LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id]=eid.[Electronic_Invoice_Id] "
    "WHERE eid.[Company]='*linecompany*' AND eid.[Detail_User_Field1]='*currentid*' "
    "ORDER BY eid.[Electronic_Invoice_Id], eid.[Id] LIMIT 1";

constexpr std::string_view kSelectPaymentLine =
    "SELECT [Id], [xx_vendor], [Haber], [RFC_CFDI], [xx_ClrngDoc], [xx_ExchangeGL], [xx_AmountLCurr2], [xx_Curr] "
    "FROM *database*.[gl_journals_import_detail] WHERE [Id]='*currentid*' AND [Company]='*linecompany*'";
constexpr std::string_view kSelectVendor =
    "SELECT [Name], [Treasury_Beneficiary_Bank_Account], [Treasury_Beneficiary_Bank_Id], [Country], [Company] "
    "FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*' AND [Company]='*linecompany*'";
// The clearing document's first line on one of the company's own bank accounts, with that account.
constexpr std::string_view kSelectBankLine =
    "SELECT jd.[Id], jd.[Fecha_Poliza], jd.[Haber], jd.[xx_ExchangeGL], jd.[xx_AmountLCurr2], jd.[xx_Curr], "
    "ta.[Account_Number], ta.[Bank_Id] FROM *database*.[gl_journals_import_detail] jd "
    "JOIN *database*.[treasury_our_account] ta ON ta.[Id]=jd.[Numcta] AND ta.[Company]='*linecompany*' "
    "WHERE jd.[Company]='*linecompany*' AND jd.[NumUnidenPol]='*currentid*' ORDER BY jd.[Id] LIMIT 1";

constexpr std::string_view kVendorWithoutTransferKey = "VendorWithoutTransfer";
constexpr std::string_view kVendorWithoutTransferDefault = "MX620026";

const TCurrency kRateOne = TCurrency::FromRaw(1'0000);

TSqlParams LineCompany(std::string_view company) { return {statements::Param("linecompany", company)}; }

// A line read by Id within its company: the gateway's text when the read
// fails, "Error: No recs" when there is no such line, else "OK".
std::string ReadLine(TZRKUserSession& db, TQuery& line, std::string_view sql, std::string_view tag,
                     const std::string& vid, const std::string& company) {
  const std::string result = db.OpenDataset(line, sql, "", vid, tag, LineCompany(company));
  if (!IsOkResult(result)) return result;
  return line.IsEmpty() ? std::string(kNoLine) : "OK";
}

// An exchange rate that is empty or 0 counts as 1.
TCurrency RateOrOne(double rate) { return rate == 0 ? kRateOne : TCurrency::FromDouble(rate); }
TCurrency RateOrOne(const Value& rate) { return rate.IsNull() ? kRateOne : RateOrOne(rate.AsFloat()); }

// The own CFDI columns of a line that has none yet.
TFieldValues CfdiColumns(const falbrook::TCachedInvoice& invoice, const std::string& tax_id) {
  return {{"UUID_CFDI", Value(invoice.UUID)},
          {"RFC_CFDI", Value(tax_id)},
          {"MontoTotal_CFDI", Value(TCurrency::FromDouble(invoice.Total_Amount))},
          {"Moneda_CFDI", Value(invoice.Currency_Id)},
          {"TipCamb_CFDI", Value(RateOrOne(invoice.Currency_Exchange))}};
}

// A document row, or a failure: the linking of the line must not count as done without it.
void AddDocumentRow(Taddon_falbrook_processFiles& addon, const std::string& line_id, const std::string& uuid,
                    const std::string& tax_id, TCurrency total, const std::string& currency, TCurrency rate) {
  if (addon.CFDI_Update_transaction(line_id, uuid, tax_id, total, currency, rate, "") != "OK")
    throw std::runtime_error("Error: the CFDI rows of line " + line_id + " cannot be read");
}

void Remark(TZRKUserSession& db, const std::string& line_id, const std::string& remark) {
  // The column is a message column: the session cuts the text to its size.
  RequireOk(db.UpdateRow("gl_journals_import_detail", line_id, {{"xx_Observaciones", Value(remark)}}));
}

// Reference mode: the vendor's received CFDI whose folio is the line's reference.
void LinkByReference(Taddon_falbrook_processFiles& addon, TZRKUserSession& db, const TQuery& line,
                     const std::string& company) {
  const std::string line_id = line.AsString("Id");
  const std::string vendor_tax_id = line.AsString("Tax_Id");
  const int64_t folio = Taddon_falbrook_processFiles::CFDI_Folio(line.AsString("xx_reference"));
  // A reference without a number names no CFDI: folio 0 is searched for nowhere.
  const falbrook::TCachedInvoice* invoice = nullptr;
  if (folio != 0) {
    const falbrook::TInvoiceCache& cache = addon.InvoiceCache(company);
    invoice = cache.FindByTypeNumberSender(kIncomeReceived, folio, vendor_tax_id);
    if (!invoice) invoice = cache.FindByTypeNumberSender(kExpenseReceived, folio, vendor_tax_id);
  }
  if (!invoice) {
    Remark(db, line_id,
           std::string(kNoVoucher) + std::to_string(folio) + " " + std::string(Trim(vendor_tax_id)) + " - " +
               std::string(Trim(line.AsString("Name"))));
    return;
  }

  const std::string number = line.AsString("NumUnidenPol");
  TQuery journal{"gl_journals_import_detail"};
  const std::string_view tag = invoice->Type_Code == kIncomeReceived ? kJournalTag : kClearingTag;
  if (number.empty()) {
    // Without a journal number the line is a journal of its own, not one
    // with every other line that lacks a number.
    statements::Open(db, journal, kSelectOwnLine, tag, line_id, LineCompany(company));
  } else {
    TSqlParams params = LineCompany(company);
    params.push_back(statements::Param("type", line.AsString("Tipo_Poliza")));
    statements::Open(db, journal, kSelectJournal, tag, number, params);
  }
  falbrook::MarkInvoice(db, invoice->Id, line.AsString("Anio"), line.AsString("Mes"), number);
  const TCurrency total = TCurrency::FromDouble(invoice->Total_Amount);
  for (journal.First(); !journal.Eof(); journal.Next()) {
    const std::string id = journal.AsString("Id");
    const std::string uuid = journal.AsString("UUID_CFDI");
    if (uuid.empty())
      RequireOk(db.UpdateRow("gl_journals_import_detail", id, CfdiColumns(*invoice, invoice->Sender_TaxId)));
    else if (!SameText(uuid, invoice->UUID))  // the same CFDI in other letters is no further one
      AddDocumentRow(addon, id, invoice->UUID, vendor_tax_id, total, invoice->Currency_Id,
                     RateOrOne(journal.FieldByName("TipCamb_CFDI")));
  }
}

// Clearing mode: the line's CFDI to the lines of the document that cleared it.
void LinkByClearing(Taddon_falbrook_processFiles& addon, TZRKUserSession& db, const TQuery& line,
                    const std::string& company) {
  const std::string clearing_document = line.AsString("xx_ClrngDoc");
  const std::string uuid = line.AsString("UUID_CFDI");
  if (clearing_document.empty() || clearing_document == line.AsString("NumUnidenPol") || uuid.empty()) return;

  const falbrook::TCachedInvoice* invoice = addon.InvoiceCache(company).FindByUuid(uuid);
  if (invoice) falbrook::MarkInvoice(db, invoice->Id, line.AsString("Anio"), line.AsString("Mes"), clearing_document);
  // A CFDI that is not in the cache lends its document rows the line's own values.
  const std::string tax_id = invoice ? invoice->Sender_TaxId : line.AsString("RFC_CFDI");
  const TCurrency total = invoice ? TCurrency::FromDouble(invoice->Total_Amount)
                                  : NoNullNumber(line.FieldByName("MontoTotal_CFDI")).AsCurrency();
  const std::string currency = invoice ? invoice->Currency_Id : line.AsString("Moneda_CFDI");
  const TCurrency rate = invoice ? RateOrOne(invoice->Currency_Exchange) : RateOrOne(line.FieldByName("TipCamb_CFDI"));

  TQuery lines{"gl_journals_import_detail"};
  statements::Open(db, lines, kSelectClearingDocument, kClearingTag, clearing_document, LineCompany(company));
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string id = lines.AsString("Id");
    const std::string own_uuid = lines.AsString("UUID_CFDI");
    if (own_uuid.empty())
      RequireOk(db.UpdateRow("gl_journals_import_detail", id,
                             {{"UUID_CFDI", Value(uuid)},
                              {"RFC_CFDI", line.FieldByName("RFC_CFDI")},
                              {"MontoTotal_CFDI", NoNullNumber(line.FieldByName("MontoTotal_CFDI"))},
                              {"Moneda_CFDI", line.FieldByName("Moneda_CFDI")},
                              {"TipCamb_CFDI", line.FieldByName("TipCamb_CFDI")}}));
    else if (!SameText(own_uuid, uuid))
      AddDocumentRow(addon, id, uuid, tax_id, total, currency, rate);
  }
}

// Monto_Transfer and TipCamb_Transfer of one line: a line booked in another
// currency (a rate above 1) pays its second-currency amount at that rate.
void TransferAmount(const TQuery& line, TFieldValues& columns) {
  const Value& rate = line.FieldByName("xx_ExchangeGL");
  const bool foreign = !rate.IsNull() && rate.AsFloat() > 1;
  TCurrency amount = foreign ? NoNullNumber(line.FieldByName("xx_AmountLCurr2")).AsCurrency()
                             : NoNullNumber(line.FieldByName("Haber")).AsCurrency();
  if (foreign && amount < TCurrency()) amount = -amount;
  columns.emplace_back("Monto_Transfer", Value(amount));
  columns.emplace_back("Moneda_Transfer", line.FieldByName("xx_Curr"));
  columns.emplace_back("TipCamb_Transfer", foreign ? rate : Value(kRateOne));
}

}  // namespace

std::string Taddon_falbrook_processFiles::CFDI_Update_UniqueID_Reception(const std::string& vid,
                                                                         const std::string& company,
                                                                         const std::string& clearing) {
  TZRKUserSession& db = session();
  std::string answer = "OK";
  RunUnitOfWork(db, [&] {
    TQuery line{"gl_journals_import_detail"};
    answer = ReadLine(db, line, kSelectReceptionLine, kReceptionTag, vid, company);
    if (!IsOkResult(answer)) return;
    if (clearing == "0")
      LinkByReference(*this, db, line, company);
    else
      LinkByClearing(*this, db, line, company);
  });
  return answer;
}

std::string Taddon_falbrook_processFiles::CFDI_Update_Parts(const std::string& vid, const std::string& company) {
  TZRKUserSession& db = session();
  std::string answer = "OK";
  RunUnitOfWork(db, [&] {
    TQuery line{"gl_journals_import_detail"};
    answer = ReadLine(db, line, kSelectPartsLine, kPartsLineTag, vid, company);
    if (!IsOkResult(answer)) return;
    // The remission keeps all 64 bits: a cut number would name another one.
    const int64_t remission = CFDI_Folio(line.AsString("xx_reference"));
    std::string uuid;
    bool found = false;
    if (remission != 0) {
      TQuery rows{"electronic_invoice_detail"};
      statements::Open(db, rows, kSelectRemission, kPartsTag, std::to_string(remission), LineCompany(company));
      found = !rows.IsEmpty();
      if (found) uuid = rows.AsString("UUID");
    }
    if (!found) {
      Remark(db, vid, "Remisión " + std::to_string(remission) + " no tiene CFDI");
      return;
    }
    const falbrook::TCachedInvoice* invoice = uuid.empty() ? nullptr : InvoiceCache(company).FindByUuid(uuid);
    if (!invoice) return;

    falbrook::MarkInvoice(db, invoice->Id, line.AsString("Anio"), line.AsString("Mes"), line.AsString("NumUnidenPol"));
    const std::string own_uuid = line.AsString("UUID_CFDI");
    if (own_uuid.empty())
      RequireOk(db.UpdateRow("gl_journals_import_detail", vid, CfdiColumns(*invoice, invoice->Receptor_TaxId)));
    else if (!SameText(own_uuid, invoice->UUID))
      AddDocumentRow(*this, vid, invoice->UUID, invoice->Receptor_TaxId, TCurrency::FromDouble(invoice->Total_Amount),
                     invoice->Currency_Id, RateOrOne(invoice->Currency_Exchange));
  });
  return answer;
}

std::string Taddon_falbrook_processFiles::CFDI_Update_Banks(const std::string& vid, const std::string& company) {
  TZRKUserSession& db = session();
  // 1. The payable line.
  TQuery line{"gl_journals_import_detail"};
  std::string answer = ReadLine(db, line, kSelectPaymentLine, kBanksTag, vid, company);
  if (!IsOkResult(answer)) return answer;
  const std::string vendor_id = line.AsString("xx_vendor");
  const std::string clearing_document = line.AsString("xx_ClrngDoc");
  // 2. The vendor, a contact of the line's company.
  TQuery vendor{"contacts_legal_entities"};
  answer = db.OpenDataset(vendor, kSelectVendor, "", vendor_id, kBanksTag, LineCompany(company));
  if (!IsOkResult(answer) || vendor.IsEmpty() || clearing_document.empty()) return answer;
  // 3. and 4. The first bank line of the clearing document, with its own bank account.
  TQuery bank{"gl_journals_import_detail"};
  answer = db.OpenDataset(bank, kSelectBankLine, "", clearing_document, kBanksTag, LineCompany(company));
  if (!IsOkResult(answer) || bank.IsEmpty()) return answer;
  // 5. One vendor is paid without a transfer node.
  const std::string excluded(
      Trim(db.ParametersDatabaseReadAsIs(falbrook::kSection, kVendorWithoutTransferKey, kVendorWithoutTransferDefault)));
  if (vendor_id == excluded) return "OK";

  // 6. The node on both lines, together.
  TFieldValues shared{{"CtaOri_Transfer", bank.FieldByName("Account_Number")},
                      {"BancoOriNal_Transfer", bank.FieldByName("Bank_Id")},
                      {"BancoOriExt_Transfer", Value("")},
                      {"CtaDest_Transfer", vendor.FieldByName("Treasury_Beneficiary_Bank_Account")},
                      {vendor.AsString("Country") == "MX" ? "BancoDestNal_Transfer" : "BancoDestExt_Transfer",
                       vendor.FieldByName("Treasury_Beneficiary_Bank_Id")},
                      {"Fecha_Transfer", bank.FieldByName("Fecha_Poliza")},
                      {"Benef_Transfer", vendor.FieldByName("Name")},
                      {"RFC_Transfer", line.FieldByName("RFC_CFDI")}};
  RunUnitOfWork(db, [&] {
    for (const TQuery* own : {&line, &bank}) {
      TFieldValues columns = shared;
      TransferAmount(*own, columns);
      RequireOk(db.UpdateRow("gl_journals_import_detail", own->AsString("Id"), columns));
    }
  });
  return "OK";
}

}  // namespace brulon
