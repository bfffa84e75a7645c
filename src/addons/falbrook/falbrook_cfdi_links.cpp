// Links of the company's CFDIs to the imported journals of its outside
// ledger (FLBLinkCfdi). An issued CFDI is found by the reference and customer
// code of its addenda, by the "EM" reference list or by the delivery notes of
// its lines (rules A0101-*); a received one by its folio and vendor with an
// amount or year test, then by the "RE" reference list, whose status 74 or 75
// closes the CFDI on a marker instead of a journal (rules A0102-*).
//
// The rules only search; the links they find are written afterwards by the
// one link operation, which adds a link row once per identity and marks the
// journal's lines with the reference and rule. Every search and every mark
// stays within the CFDI's own company. A reference is a whole number of up to
// 64 bits: one that is not a number, or is 0, names no journal and is not
// searched (journal "0" would gather whatever carries that number).
#include <algorithm>
#include <optional>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {

namespace {

using statements::Param;

constexpr std::string_view kLinkTag = "Taddon_falbrook_processFiles CFDI_LinkToGlJournalsImport";
constexpr std::string_view kReceivedTag = "Taddon_falbrook_processFiles CFDI_Recibidos_LinkToGlJournalsImport";

constexpr std::string_view kSelectIssued =
    "SELECT [Id], [Company], [Serie], [Folio], [UUID], [Sender_TaxId], [Receptor_TaxId], [DateTime], [User_Field3], "
    "[User_Field6] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
// The received CFDI once per contact of its sender's tax id in its company,
// once without a contact when there is none.
constexpr std::string_view kSelectReceived =
    "SELECT e.[Id], e.[Company], e.[Serie], e.[Folio], e.[Number], e.[UUID], e.[Sender_TaxId], e.[Receptor_TaxId], "
    "e.[Total_Amount], e.[DateTime], c.[Id] AS [Vendor_Id] FROM *database*.[electronic_invoice] e "
    "LEFT JOIN *database*.[contacts_legal_entities] c ON c.[Company]=e.[Company] AND c.[Tax_Id]=e.[Sender_TaxId] "
    "WHERE e.[Id]='*currentid*' ORDER BY c.[Id]";

// Issued-list rows by series and folio (the folio compared as a number here
// and exactly as a 64-bit number afterwards) or by UUID, tax ids and day;
// By_UUID says which alternative a row met.
constexpr std::string_view kSelectIssuedReferences =
    "SELECT [Id], [Folio], [Referencia], ([UUID]='*uuid*' AND [RfcEmisor]='*sender*' AND [RfcReceptor]='*receptor*' "
    "AND DATE([FechaHora])='*day*') AS [By_UUID] FROM *database*.[xx_refcfdi] "
    "WHERE ('*byfolio*'='1' AND [Tipo]='EM' AND [Serie]='*serie*' AND [Folio]=*folio*) "
    "OR ([UUID]='*uuid*' AND [RfcEmisor]='*sender*' AND [RfcReceptor]='*receptor*' AND DATE([FechaHora])='*day*') "
    "ORDER BY [Id] DESC";
constexpr std::string_view kSelectDeliveryNotes =
    "SELECT [Line], [Detail_User_Field1] FROM *database*.[electronic_invoice_detail] "
    "WHERE [Electronic_Invoice_Id]='*currentid*' AND [Detail_User_Field1] IS NOT NULL AND [Detail_User_Field1]<>'' "
    "ORDER BY [Line]";

// The searches of the issued-CFDI rules: a journal by its number, or the
// journals of the lines carrying a reference (one row per journal).
constexpr std::string_view kSelectJournalOfCustomer =
    "SELECT [NumUnidenPol], [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [NumUnidenPol]='*reference*' AND [xx_customer]='*customer*' LIMIT 1";
constexpr std::string_view kSelectJournalsOfCustomerLines =
    "SELECT [NumUnidenPol], MIN([Fecha_Poliza]) AS [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [xx_reference]='*reference*' AND [xx_customer]='*customer*' "
    "GROUP BY [NumUnidenPol] ORDER BY [NumUnidenPol]";
constexpr std::string_view kSelectJournalsOfLines =
    "SELECT [NumUnidenPol], MIN([Fecha_Poliza]) AS [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [xx_reference]='*reference*' "
    "GROUP BY [NumUnidenPol] ORDER BY [NumUnidenPol]";

// The searches of the received-CFDI rules, each the first line of the
// vendor that passes. Amount test: debit or credit within 1 of the CFDI's
// total at the line's rate; a line without a rate (NULL or 0) fails it.
// Year test: the journal of the CFDI's year, the one before or the one after.
constexpr std::string_view kSelectVendorLineByReference =
    "SELECT [NumUnidenPol], [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [xx_vendor]='*vendor*' "
    "AND ([xx_reference]='*reference*' OR [xx_reference]='*seriefolio*') AND [xx_ExchangeGL]<>0 "
    "AND ([Haber] - *total* * [xx_ExchangeGL] BETWEEN -1 AND 1 OR [Debe] - *total* * [xx_ExchangeGL] BETWEEN -1 AND 1) "
    "LIMIT 1";
constexpr std::string_view kSelectVendorLineContainingAmount =
    "SELECT [NumUnidenPol], [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [xx_vendor]='*vendor*' AND [xx_reference] LIKE '%*reference*%' "
    "AND [xx_ExchangeGL]<>0 "
    "AND ([Haber] - *total* * [xx_ExchangeGL] BETWEEN -1 AND 1 OR [Debe] - *total* * [xx_ExchangeGL] BETWEEN -1 AND 1) "
    "LIMIT 1";
constexpr std::string_view kSelectVendorLineContainingYear =
    "SELECT [NumUnidenPol], [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [xx_vendor]='*vendor*' AND [xx_reference] LIKE '%*reference*%' "
    "AND YEAR([Fecha_Poliza]) BETWEEN *year* - 1 AND *year* + 1 LIMIT 1";
constexpr std::string_view kSelectJournal =
    "SELECT [NumUnidenPol], [Fecha_Poliza] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' AND [NumUnidenPol]='*reference*' LIMIT 1";
// Received-list rows of the CFDI: by UUID, or by series, folio (as stored or
// as a number) and day.
constexpr std::string_view kSelectReceivedReference =
    "SELECT [Referencia], [Status] FROM *database*.[xx_refcfdi] "
    "WHERE [Tipo]='RE' AND [RfcEmisor]='*sender*' AND [RfcReceptor]='*receptor*' AND ([UUID]='*uuid*' "
    "OR ([Serie]='*serie*' AND ([Folio]='*folio*' OR [Folio]='*folionumber*') AND DATE([FechaHora])='*day*')) "
    "ORDER BY [Id] DESC LIMIT 1";

// The link operation: a link is written once per company, CFDI, journal and
// line (any line when none is given), checked and added in one statement.
constexpr std::string_view kInsertLink =
    "INSERT INTO *database*.[xx_cfdi_link_gl_journals_import] ([Id], [Company], [UUID], [FechaHora_Cfdi], [Ln], "
    "[NumUnidenPol], [NumUnidenPol_Fecha], [Regla_Vinculacion], [Referencia], [FechaHora_Vinculacion]) "
    "SELECT '*id*', '*cfdicompany*', '*uuid*', '*cfdidate*', NULLIF(*line*, 0), '*journal*', '*journaldate*', "
    "'*rule*', '*reference*', '*now*' FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM "
    "*database*.[xx_cfdi_link_gl_journals_import] WHERE [Company]='*cfdicompany*' AND [UUID]='*uuid*' "
    "AND [NumUnidenPol]='*journal*' AND (*line*=0 OR [Ln]=*line*))";
constexpr std::string_view kMarkJournalLines =
    "UPDATE *database*.[gl_journals_import_detail] SET [User_Field1]='*reference*', [User_Field2]='*rule*', "
    "[User_Field3]='*third*' WHERE [Company]='*cfdicompany*' AND [NumUnidenPol]='*journal*'";

constexpr std::string_view kNoVendor = "sinVendor";
constexpr std::string_view kStatus74 = "Status74";
constexpr std::string_view kStatus75 = "Status75";

// A journal a search found: its number and the date of its line (the zero
// date-time when the line has none).
struct TJournalHit {
  std::string journal;
  TDateTime date = 0;
};

// A link a rule found, to be written by the link operation.
struct TFoundLink {
  TJournalHit hit;
  std::string rule, reference, third;
  int32_t line = 0;
};

// A text read as a signed 64-bit whole number and written back in decimal
// digits; "0" for any other text.
std::string NormalisedReference(std::string_view text) { return std::to_string(ParseInteger(text).value_or(0)); }

// The decimal digits of a text as one whole number without leading zeros;
// "0" when it has none or they do not fit 64 bits.
std::string DigitsReference(std::string_view text) {
  return NormalisedReference(Taddon_falbrook_processFiles::StripNonNumeric(text));
}

bool Searchable(std::string_view reference) { return !reference.empty() && reference != "0"; }

// Is the tax id one of the comma-separated items of the list (items trimmed,
// letter case ignored)? An empty tax id is in no list.
bool ListHoldsTaxId(std::string_view list, std::string_view tax_id) {
  if (tax_id.empty()) return false;
  for (const std::string& item : SplitByDelimiters(list, ","))
    if (SameText(Trim(item), tax_id)) return true;
  return false;
}

// The shortest plain decimal text of an amount, as a numeric literal.
std::string AmountLiteral(double amount) {
  std::string text = FormatGeneral(amount);
  return text.find('E') == std::string::npos ? text : FormatFixed(amount, 6);
}

std::string DayText(TDateTime moment) { return DateTimeToText(DateOf(moment)).substr(0, 10); }

// Journal searches within one company. A statement the database refuses
// finds nothing: one bad rule must not keep the others from linking.
class TJournalSearch {
 public:
  TJournalSearch(TZRKUserSession& db, std::string company, std::string_view tag)
      : db_(db), company_(std::move(company)), tag_(tag) {}

  std::vector<TJournalHit> Find(std::string_view sql, TSqlParams params) const {
    params.push_back(Param("cfdicompany", company_));
    TQuery lines{"gl_journals_import_detail"};
    std::vector<TJournalHit> hits;
    if (!IsOkResult(db_.OpenDataset(lines, sql, "", "", tag_, params))) return hits;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const Value& date = lines.FieldByName("Fecha_Poliza");
      hits.push_back({lines.AsString("NumUnidenPol"), date.IsNull() ? 0 : date.AsDateTime()});
    }
    return hits;
  }

  std::optional<TJournalHit> First(std::string_view sql, TSqlParams params) const {
    std::vector<TJournalHit> hits = Find(sql, std::move(params));
    if (hits.empty()) return std::nullopt;
    return hits.front();
  }

 private:
  TZRKUserSession& db_;
  std::string company_;
  std::string_view tag_;
};

// The issued-CFDI rules A0101-001 to A0101-005b for one CFDI, in order.
class TIssuedRules {
 public:
  TIssuedRules(TZRKUserSession& db, const TQuery& cfdi)
      : db_(db),
        cfdi_(cfdi),
        search_(db, cfdi.AsString("Company"), kLinkTag),
        customer_(Trim(cfdi.AsString("User_Field6"))) {}

  std::vector<TFoundLink> Links() {
    // 1. to 3. The reference of the addenda, else of the issued list.
    std::string reference(Trim(cfdi_.AsString("User_Field3")));
    std::string rule = "A0101-001";
    if (reference.empty()) FromReferenceList(reference, rule);
    // 4. The journal the reference names.
    if (found_.empty() && !reference.empty()) {
      reference = NormalisedReference(reference);
      if (std::optional<TJournalHit> hit = JournalOfCustomer(reference)) Add(*hit, rule, reference, 0);
    }
    // 5. The journals of the customer's lines carrying it.
    if (found_.empty() && !reference.empty() && Searchable(reference))
      for (const TJournalHit& hit : search_.Find(kSelectJournalsOfCustomerLines, CustomerParams(reference)))
        Add(hit, "A0101-003", reference, 0);
    // 6. to 9. Otherwise the delivery notes of the concept lines, each alone.
    if (found_.empty()) FromDeliveryNotes();
    return std::move(found_);
  }

 private:
  // Steps 2 and 3: one list row gives the reference; several are each tried
  // as a journal number, and the last stays the reference.
  void FromReferenceList(std::string& reference, std::string& rule) {
    const std::string folio(Trim(cfdi_.AsString("Folio")));
    if (folio.empty() || !std::all_of(folio.begin(), folio.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    const std::optional<int64_t> folio_number = ParseInteger(folio);
    TQuery rows{"xx_refcfdi"};
    // A list query the database refuses finds nothing, as the journal searches.
    const std::string opened = db_.OpenDataset(
        rows, kSelectIssuedReferences, "", "", kLinkTag,
        {Param("byfolio", folio_number ? "1" : "0"), Param("folio", std::to_string(folio_number.value_or(0))),
         Param("serie", cfdi_.AsString("Serie")), Param("uuid", cfdi_.AsString("UUID")),
         Param("sender", cfdi_.AsString("Sender_TaxId")), Param("receptor", cfdi_.AsString("Receptor_TaxId")),
         Param("day", DayText(cfdi_.FieldByName("DateTime").AsDateTime()))});
    if (!IsOkResult(opened)) return;
    std::vector<std::string> candidates;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      // The numeric comparison of SQL also takes "15abc" or "1.5e1" for 15.
      const bool by_uuid = !rows.FieldByName("By_UUID").IsNull() && rows.AsInteger("By_UUID") != 0;
      if (by_uuid || ParseInteger(rows.AsString("Folio")) == folio_number)
        candidates.push_back(rows.AsString("Referencia"));
    }
    if (candidates.size() == 1) {
      reference = candidates.front();
      rule = "A0101-002";
    } else if (candidates.size() > 1) {
      rule = "A0101-002B";
      for (const std::string& candidate : candidates) {
        reference = NormalisedReference(candidate);
        if (std::optional<TJournalHit> hit = JournalOfCustomer(reference)) Add(*hit, rule, reference, 0);
      }
    }
  }

  void FromDeliveryNotes() {
    TQuery notes{"electronic_invoice_detail"};
    statements::Open(db_, notes, kSelectDeliveryNotes, kLinkTag, cfdi_.AsString("Id"));
    for (notes.First(); !notes.Eof(); notes.Next()) {
      const std::string reference = NormalisedReference(notes.AsString("Detail_User_Field1"));
      if (!Searchable(reference)) continue;
      const int32_t line = static_cast<int32_t>(notes.AsInteger("Line"));
      if (std::optional<TJournalHit> hit = JournalOfCustomer(reference)) {
        Add(*hit, "A0101-004", reference, line);
        continue;
      }
      std::vector<TJournalHit> hits = search_.Find(kSelectJournalsOfCustomerLines, CustomerParams(reference));
      std::string rule = "A0101-005";
      if (hits.empty()) {
        hits = search_.Find(kSelectJournalsOfLines, {Param("reference", reference)});
        rule = "A0101-005b";
      }
      for (const TJournalHit& hit : hits) Add(hit, rule, reference, line);
    }
  }

  std::optional<TJournalHit> JournalOfCustomer(const std::string& reference) const {
    if (!Searchable(reference)) return std::nullopt;
    return search_.First(kSelectJournalOfCustomer, CustomerParams(reference));
  }

  TSqlParams CustomerParams(const std::string& reference) const {
    return {Param("reference", reference), Param("customer", customer_)};
  }

  void Add(const TJournalHit& hit, std::string_view rule, const std::string& reference, int32_t line) {
    found_.push_back({hit, std::string(rule), reference, "", line});
  }

  TZRKUserSession& db_;
  const TQuery& cfdi_;
  TJournalSearch search_;
  std::string customer_;
  std::vector<TFoundLink> found_;
};

// The received-CFDI rules A0102-001 to A0102-005 for one CFDI under one
// vendor code (a contact's number, or "sinVendor"); the first that finds
// something ends them.
class TReceivedRules {
 public:
  TReceivedRules(TZRKUserSession& db, const TQuery& cfdi, std::string own_list, std::string other_list)
      : db_(db),
        cfdi_(cfdi),
        search_(db, cfdi.AsString("Company"), kReceivedTag),
        list_610342_(std::move(own_list)),
        list_610130_(std::move(other_list)) {}

  std::optional<TFoundLink> Link(std::string vendor) const {
    // The folio reference: the folio, else the number; its length gates the rules.
    std::string folio_reference(Trim(cfdi_.AsString("Folio")));
    if (folio_reference.empty() && cfdi_.AsInteger("Number") > 0)
      folio_reference = std::to_string(cfdi_.AsInteger("Number"));
    const std::string reference = DigitsReference(folio_reference);
    const size_t length = CharacterCount(folio_reference);
    const std::string total = AmountLiteral(cfdi_.AsFloat("Total_Amount"));
    const std::string year = std::to_string(DecodeDateTime(cfdi_.FieldByName("DateTime").AsDateTime()).year);

    if (length > 0)
      if (std::optional<TJournalHit> hit = ByReference(vendor, reference, total))
        return Found(*hit, "A0102-001", reference, vendor);
    if (length >= 3 && Searchable(reference))
      if (std::optional<TJournalHit> hit =
              search_.First(kSelectVendorLineContainingAmount,
                            {Param("vendor", vendor), Param("reference", reference), Param("total", total)}))
        return Found(*hit, "A0102-002", reference, vendor);
    if (length >= 4 && Searchable(reference))
      if (std::optional<TJournalHit> hit = ContainingInYear(vendor, reference, year))
        return Found(*hit, "A0102-003", reference, vendor);
    if (length >= 3) {
      // The vendors booked under one collective code; the code stays for rule A0102-005.
      const std::string tax_id(Trim(cfdi_.AsString("Sender_TaxId")));
      if (ListHoldsTaxId(list_610342_, tax_id))
        vendor = "MX610342";
      else if (ListHoldsTaxId(list_610130_, tax_id))
        vendor = "MX610130";
      if (Searchable(reference))
        if (std::optional<TJournalHit> hit = ContainingInYear(vendor, reference, year))
          return Found(*hit, "A0102-004", reference, vendor);
    }
    return FromReferenceList(vendor);
  }

 private:
  // Rule A0102-001: the line's reference is the folio's number or the series
  // and folio as written. An empty folio or a number 0 is no reference to
  // compare with (an empty series and folio would take every line without one).
  std::optional<TJournalHit> ByReference(const std::string& vendor, const std::string& reference,
                                         const std::string& total) const {
    const std::string folio(Trim(cfdi_.AsString("Folio")));
    const std::string serie_folio = folio.empty() ? "" : cfdi_.AsString("Serie") + folio;
    if (!Searchable(reference) && serie_folio.empty()) return std::nullopt;
    return search_.First(kSelectVendorLineByReference,
                         {Param("vendor", vendor), Param("reference", Searchable(reference) ? reference : serie_folio),
                          Param("seriefolio", serie_folio.empty() ? reference : serie_folio), Param("total", total)});
  }

  std::optional<TJournalHit> ContainingInYear(const std::string& vendor, const std::string& reference,
                                              const std::string& year) const {
    return search_.First(kSelectVendorLineContainingYear,
                         {Param("vendor", vendor), Param("reference", reference), Param("year", year)});
  }

  // Rule A0102-005: the received list's row closes the CFDI on a marker
  // (status 74 or 75) or names its journal.
  std::optional<TFoundLink> FromReferenceList(const std::string& vendor) const {
    const std::string folio = cfdi_.AsString("Folio");
    const TDateTime moment = cfdi_.FieldByName("DateTime").AsDateTime();
    TQuery rows{"xx_refcfdi"};
    const std::string opened = db_.OpenDataset(
        rows, kSelectReceivedReference, "", "", kReceivedTag,
        {Param("sender", cfdi_.AsString("Sender_TaxId")), Param("receptor", cfdi_.AsString("Receptor_TaxId")),
         Param("uuid", cfdi_.AsString("UUID")), Param("serie", cfdi_.AsString("Serie")), Param("folio", folio),
         Param("folionumber", NormalisedReference(folio) == "0" ? folio : NormalisedReference(folio)),
         Param("day", DayText(moment))});
    std::string list_reference;
    int64_t status = 0;
    if (IsOkResult(opened) && !rows.IsEmpty()) {
      list_reference = rows.AsString("Referencia");
      status = rows.FieldByName("Status").IsNull() ? 0 : rows.AsInteger("Status");
    }
    if (status == 74) return Found({std::string(kStatus74), moment}, "A0102-005b", std::string(kStatus74), "");
    if (status == 75) return Found({std::string(kStatus75), moment}, "A0102-005c", std::string(kStatus75), "");
    const std::string reference = DigitsReference(list_reference);
    if (!Searchable(reference)) return std::nullopt;
    if (std::optional<TJournalHit> hit = search_.First(kSelectJournal, {Param("reference", reference)}))
      return Found(*hit, "A0102-005", reference, vendor);
    return std::nullopt;
  }

  static TFoundLink Found(TJournalHit hit, std::string_view rule, std::string reference, std::string third) {
    return {std::move(hit), std::string(rule), std::move(reference), std::move(third), 0};
  }

  TZRKUserSession& db_;
  const TQuery& cfdi_;
  TJournalSearch search_;
  std::string list_610342_, list_610130_;
};

}  // namespace

std::string Taddon_falbrook_processFiles::CFDI_Emitidos_LinkToGlJournalsImport(const std::string& vid,
                                                                               const std::string& /*company*/) {
  TZRKUserSession& db = session();
  TQuery cfdi{"electronic_invoice"};
  statements::Open(db, cfdi, kSelectIssued, kLinkTag, vid);
  if (cfdi.IsEmpty()) return "";
  for (const TFoundLink& link : TIssuedRules(db, cfdi).Links())
    SaveCfdiLinkEmitidos(cfdi.AsString("Company"), cfdi.AsString("UUID"), cfdi.FieldByName("DateTime").AsDateTime(),
                         link.hit.journal, link.hit.date, link.rule, link.reference, link.third, link.line);
  return "";
}

std::string Taddon_falbrook_processFiles::CFDI_Recibidos_LinkToGlJournalsImport(const std::string& vid,
                                                                                const std::string& /*company*/) {
  TZRKUserSession& db = session();
  TQuery cfdi{"electronic_invoice"};
  statements::Open(db, cfdi, kSelectReceived, kReceivedTag, vid);
  const TReceivedRules rules(db, cfdi, db.ParametersDatabaseReadAsIs(falbrook::kSection, "VendorTaxIdsMX610342", ""),
                             db.ParametersDatabaseReadAsIs(falbrook::kSection, "VendorTaxIdsMX610130", ""));
  // One try per contact of the sender, until one links the CFDI.
  for (cfdi.First(); !cfdi.Eof(); cfdi.Next()) {
    const std::string vendor(Trim(cfdi.AsString("Vendor_Id")));
    const std::optional<TFoundLink> link =
        rules.Link(cfdi.FieldByName("Vendor_Id").IsNull() ? std::string(kNoVendor) : vendor);
    if (!link) continue;
    SaveCfdiLinkRecibidos(cfdi.AsString("Company"), cfdi.AsString("UUID"), cfdi.FieldByName("DateTime").AsDateTime(),
                          link->hit.journal, link->hit.date, link->rule, link->reference, link->third, link->line);
    break;
  }
  return "";
}

void Taddon_falbrook_processFiles::SaveCfdiLinkEmitidos(const std::string& company, const std::string& uuid,
                                                        TDateTime cfdi_date, const std::string& journal,
                                                        TDateTime journal_date, const std::string& rule,
                                                        const std::string& reference, const std::string& third,
                                                        int32_t line) {
  TZRKUserSession& db = session();
  // 1. and 2. The link row, unless the company's CFDI and journal (and line, when given) have one.
  const std::string line_text = std::to_string(line > 0 ? line : 0);
  statements::Exec(db, kInsertLink,
                   {Param("id", db.NewId10()), Param("cfdicompany", company), Param("uuid", uuid),
                    Param("cfdidate", DateTimeToSqlText(cfdi_date)), Param("line", line_text),
                    Param("journal", journal), Param("journaldate", DateTimeToSqlText(journal_date)),
                    Param("rule", rule), Param("reference", reference), Param("now", DateTimeToSqlText(Now()))});
  // 3. The journal's lines of the company carry the latest link's reference and rule.
  statements::Exec(db, kMarkJournalLines,
                   {Param("reference", reference), Param("rule", rule), Param("third", third),
                    Param("cfdicompany", company), Param("journal", journal)});
}

void Taddon_falbrook_processFiles::SaveCfdiLinkRecibidos(const std::string& company, const std::string& uuid,
                                                         TDateTime cfdi_date, const std::string& journal,
                                                         TDateTime journal_date, const std::string& rule,
                                                         const std::string& reference, const std::string& third,
                                                         int32_t line) {
  SaveCfdiLinkEmitidos(company, uuid, cfdi_date, journal, journal_date, rule, reference, third, line);
}

}  // namespace brulon
