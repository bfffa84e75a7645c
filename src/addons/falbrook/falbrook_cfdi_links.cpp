// Links of the company's CFDIs to the imported journals of its outside
// ledger (FLBLinkCfdi). An issued CFDI is found by the reference and customer
// code of its addenda, by the "EM" reference list or by the delivery notes of
// its lines (rules A0101-*); a received one by its folio and vendor with an
// amount or year test, then by the "RE" reference list, whose status 74 or 75
// closes the CFDI on a marker instead of a journal (rules A0102-*).
//
// The rules only search; the links they find are written afterwards by the
// one link operation, which adds a link row once per identity and marks the
// journal's lines with the reference and rule. A record list is read in a
// few statements and searched in memory, and its links and marks are written
// together when it ends: a statement per CFDI would cost more than the rules. Every search and every mark
// stays within the CFDI's own company. A reference is a whole number of up to
// 64 bits: one that is not a number, or is 0, names no journal and is not
// searched (journal "0" would gather whatever carries that number).
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "db/literal_rows.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

using statements::Param;

constexpr std::string_view kLinkTag = "Taddon_falbrook_processFiles CFDI_LinkToGlJournalsImport";
constexpr std::string_view kReceivedTag = "Taddon_falbrook_processFiles CFDI_Recibidos_LinkToGlJournalsImport";

// The CFDIs of a list, read together: the issued ones with the columns the
// rules read; the received ones once per contact of the sender's tax id in
// their company (once without a contact when there is none), contacts in
// order of their Id.
constexpr std::string_view kSelectIssued =
    "SELECT [Id], [Company], [Serie], [Folio], [UUID], [Sender_TaxId], [Receptor_TaxId], [DateTime], [User_Field3], "
    "[User_Field6] FROM *database*.[electronic_invoice] WHERE [Id] IN (*ids*)";
constexpr std::string_view kSelectReceived =
    "SELECT e.[Id], e.[Company], e.[Serie], e.[Folio], e.[Number], e.[UUID], e.[Sender_TaxId], e.[Receptor_TaxId], "
    "e.[Total_Amount], e.[DateTime], c.[Id] AS [Vendor_Id] FROM *database*.[electronic_invoice] e "
    "LEFT JOIN *database*.[contacts_legal_entities] c ON c.[Company]=e.[Company] AND c.[Tax_Id]=e.[Sender_TaxId] "
    "WHERE e.[Id] IN (*ids*) ORDER BY e.[Id], c.[Id]";
constexpr std::string_view kSelectDeliveryNotes =
    "SELECT [Electronic_Invoice_Id], [Line], [Detail_User_Field1] FROM *database*.[electronic_invoice_detail] "
    "WHERE [Electronic_Invoice_Id] IN (*ids*) AND [Detail_User_Field1] IS NOT NULL AND [Detail_User_Field1]<>'' "
    "ORDER BY [Line]";
// The reference-list rows the list's CFDIs can meet: issued ones by UUID or
// by series ("EM"), received ones by sender ("RE").
constexpr std::string_view kSelectIssuedReferences =
    "SELECT [Id], [Tipo], [Serie], [Folio], [UUID], [RfcEmisor], [RfcReceptor], [FechaHora], [Referencia], [Status] "
    "FROM *database*.[xx_refcfdi] WHERE [UUID] IN (*uuids*) OR ([Tipo]='EM' AND [Serie] IN (*series*))";
constexpr std::string_view kSelectReceivedReferences =
    "SELECT [Id], [Tipo], [Serie], [Folio], [UUID], [RfcEmisor], [RfcReceptor], [FechaHora], [Referencia], [Status] "
    "FROM *database*.[xx_refcfdi] WHERE [Tipo]='RE' AND [RfcEmisor] IN (*senders*)";
// A company's imported lines as the rules search them, in order of their Id
// (the first line a search meets); amounts as written, for exact sums.
constexpr std::string_view kSelectLines =
    "SELECT [NumUnidenPol], [Fecha_Poliza], [xx_reference], [xx_customer], [xx_vendor], CONCAT([Debe]) AS [Debe], "
    "CONCAT([Haber]) AS [Haber], CONCAT([xx_ExchangeGL]) AS [Rate] FROM *database*.[gl_journals_import_detail] "
    "WHERE [Company]='*cfdicompany*' ORDER BY [Id]";
constexpr std::string_view kSelectStoredLinks =
    "SELECT [UUID], [NumUnidenPol], [Ln] FROM *database*.[xx_cfdi_link_gl_journals_import] "
    "WHERE [Company]='*cfdicompany*'";
// CFDIs, list rows and marks per statement.
constexpr size_t kChunk = 500;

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

// A text as the database compares it: letter case and trailing blanks ignored.
std::string Key(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text = text.substr(0, end);
  // Most keys are plain ASCII (numbers, codes): folded here without decoding.
  std::string key(text);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return LowerCase(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}
bool SameKey(const std::optional<std::string>& stored, std::string_view key) { return stored && Key(*stored) == key; }

std::optional<std::string> TextOrNull(const TQuery& row, std::string_view column) {
  const Value& value = row.FieldByName(column);
  if (value.IsNull()) return std::nullopt;
  return row.AsString(column);
}
std::optional<TDateTime> DateOrNull(const TQuery& row, std::string_view column) {
  const Value& value = row.FieldByName(column);
  if (value.IsNull()) return std::nullopt;
  return value.AsDateTime();
}

// A decimal number as a whole number of units of 10^-scale, as the database
// computes with it.
struct TDecimal {
  __int128 units = 0;
  int scale = 0;
};

std::optional<TDecimal> ParseDecimal(std::string_view text) {
  TDecimal number;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (text[i] < '0' || text[i] > '9' || number.scale > 30) return std::nullopt;
    number.units = number.units * 10 + (text[i] - '0');
    if (number.units > static_cast<__int128>(1) << 100) return std::nullopt;
    digits = true;
    if (point) ++number.scale;
  }
  if (!digits) return std::nullopt;
  if (negative) number.units = -number.units;
  return number;
}

__int128 PowerOfTen(int exponent) {
  __int128 power = 1;
  while (exponent-- > 0) power *= 10;
  return power;
}

long double Approximate(const TDecimal& number) {
  return static_cast<long double>(number.units) / static_cast<long double>(PowerOfTen(number.scale));
}

// Is amount - total * rate between -1 and 1? Exact while the numbers fit,
// as the database's decimal arithmetic is.
bool WithinOne(const TDecimal& amount, const TDecimal& total, const TDecimal& rate) {
  const __int128 limit = static_cast<__int128>(1) << 62;
  const int scale = std::max(total.scale + rate.scale, amount.scale);
  if (total.units > limit || -total.units > limit || rate.units > limit || -rate.units > limit || scale > 24) {
    const long double difference = Approximate(amount) - Approximate(total) * Approximate(rate);
    return difference >= -1 && difference <= 1;
  }
  const __int128 difference = amount.units * PowerOfTen(scale - amount.scale) -
                              total.units * rate.units * PowerOfTen(scale - total.scale - rate.scale);
  const __int128 one = PowerOfTen(scale);
  return difference >= -one && difference <= one;
}

// An imported line as the rules search it.
struct TIndexedLine {
  std::optional<std::string> journal, reference, customer;
  std::optional<TDateTime> date;
  std::optional<TDecimal> debit, credit, rate;
};

TJournalHit HitOf(const TIndexedLine& line) { return {line.journal.value_or(""), line.date.value_or(0)}; }

// The imported lines of one company, indexed by journal number, reference
// and vendor, each list in order of the lines' Id.
class TJournalIndex {
 public:
  void Load(TZRKUserSession& db, const std::string& company) {
    TQuery rows{"gl_journals_import_detail"};
    statements::Open(db, rows, kSelectLines, kLinkTag, "", {Param("cfdicompany", company)});
    lines_.reserve(rows.RecordCount());
    for (rows.First(); !rows.Eof(); rows.Next()) {
      TIndexedLine& line = lines_.emplace_back();
      line.journal = TextOrNull(rows, "NumUnidenPol");
      line.reference = TextOrNull(rows, "xx_reference");
      line.customer = TextOrNull(rows, "xx_customer");
      line.date = DateOrNull(rows, "Fecha_Poliza");
      line.debit = ParseDecimal(rows.AsString("Debe"));
      line.credit = ParseDecimal(rows.AsString("Haber"));
      line.rate = ParseDecimal(rows.AsString("Rate"));
      const size_t index = lines_.size() - 1;
      if (line.journal) by_journal_[Key(*line.journal)].push_back(index);
      if (line.reference) by_reference_[Key(*line.reference)].push_back(index);
      if (const std::optional<std::string> vendor = TextOrNull(rows, "xx_vendor"))
        by_vendor_[Key(*vendor)].push_back(index);
    }
  }

  // The first line of the journal (of the customer, when one is given).
  std::optional<TJournalHit> Journal(const std::string& journal, const std::string* customer) const {
    for (size_t index : Lines(by_journal_, journal))
      if (!customer || SameKey(lines_[index].customer, Key(*customer))) return HitOf(lines_[index]);
    return std::nullopt;
  }

  // The journals of the lines carrying the reference (of the customer, when
  // one is given) in order of their number, each with its earliest date.
  std::vector<TJournalHit> JournalsOfReference(const std::string& reference, const std::string* customer) const {
    struct TGroup {
      bool null_journal;
      std::string key;
      TJournalHit hit;
      bool dated;
    };
    std::vector<TGroup> groups;
    for (size_t index : Lines(by_reference_, reference)) {
      const TIndexedLine& line = lines_[index];
      if (customer && !SameKey(line.customer, Key(*customer))) continue;
      const std::string key = line.journal ? Key(*line.journal) : "";
      auto group = std::find_if(groups.begin(), groups.end(), [&](const TGroup& g) {
        return g.null_journal == !line.journal && g.key == key;
      });
      if (group == groups.end()) {
        groups.push_back({!line.journal, key, {line.journal.value_or(""), line.date.value_or(0)}, line.date.has_value()});
      } else if (line.date && (!group->dated || *line.date < group->hit.date)) {
        group->hit.date = *line.date;
        group->dated = true;
      }
    }
    std::sort(groups.begin(), groups.end(), [](const TGroup& a, const TGroup& b) {
      if (a.null_journal != b.null_journal) return a.null_journal;
      return a.key < b.key;
    });
    std::vector<TJournalHit> hits;
    for (const TGroup& group : groups) hits.push_back(group.hit);
    return hits;
  }

  // The first line of the vendor that `matches`.
  template <typename Matches>
  std::optional<TJournalHit> FirstOfVendor(const std::string& vendor, Matches matches) const {
    for (size_t index : Lines(by_vendor_, vendor))
      if (matches(lines_[index])) return HitOf(lines_[index]);
    return std::nullopt;
  }

 private:
  using TByKey = std::unordered_map<std::string, std::vector<size_t>>;
  static const std::vector<size_t>& Lines(const TByKey& by, const std::string& text) {
    static const std::vector<size_t> kNone;
    auto it = by.find(Key(text));
    return it == by.end() ? kNone : it->second;
  }

  std::vector<TIndexedLine> lines_;
  TByKey by_journal_, by_reference_, by_vendor_;
};

// Link identities: a CFDI's UUID and journal with the lines linked (0 for a
// link of the whole journal).
class TLinkSet {
 public:
  static std::string Identity(const std::string& uuid, const std::string& journal) {
    return Key(uuid) + '\n' + Key(journal);
  }
  // Is the link there: any link of the CFDI and journal when `line` is 0,
  // else one of that line?
  bool Has(const std::string& identity, int32_t line) const {
    auto it = lines_.find(identity);
    if (it == lines_.end()) return false;
    return line == 0 || std::find(it->second.begin(), it->second.end(), line) != it->second.end();
  }
  void Add(const std::string& identity, int32_t line) { lines_[identity].push_back(line); }
  void Merge(const TLinkSet& other) {
    for (const auto& [identity, lines] : other.lines_)
      lines_[identity].insert(lines_[identity].end(), lines.begin(), lines.end());
  }

 private:
  std::unordered_map<std::string, std::vector<int32_t>> lines_;
};

// A CFDI of a list with the columns its rules read.
struct TLinkCfdi {
  std::string id, company, serie, folio, uuid, sender, receptor, user_field3, user_field6;
  int64_t number = 0;
  double total = 0;
  Value date;
  std::vector<std::optional<std::string>> vendors;  // received: the sender's contacts, nullopt for none
  std::vector<std::pair<int32_t, std::string>> notes;  // issued: the delivery notes by concept line
};

// A row of the reference lists.
struct TReferenceRow {
  std::string id, id_key;
  std::optional<std::string> tipo, serie, folio, uuid, sender, receptor, reference;
  std::optional<TDateTime> moment;
  int64_t status = 0;
};

// A journal's mark: the reference, rule and third value of the last link to it.
struct TMark {
  std::string company, journal, reference, rule, third;
};

}  // namespace

namespace falbrook {

class TCfdiLinkState {
 public:
  explicit TCfdiLinkState(bool keep_for_run) : keep_for_run_(keep_for_run) {}

  bool KeepForRun() const { return keep_for_run_; }
  bool ListOpen() const { return list_open_; }

  // Starts a list with its CFDIs read.
  void Open(TZRKUserSession& db, const std::vector<std::string>& ids, bool received) {
    Close();
    list_open_ = true;
    own_list_ = db.ParametersDatabaseReadAsIs(kSection, "VendorTaxIdsMX610342", "");
    other_list_ = db.ParametersDatabaseReadAsIs(kSection, "VendorTaxIdsMX610130", "");
    Read(db, ids, received);
  }

  // Forgets the list and what it has not written.
  void Close() {
    list_open_ = false;
    issued_.clear();
    received_.clear();
    references_.clear();
    reference_ids_.clear();
    by_uuid_.clear();
    issued_by_serie_.clear();
    received_by_sender_.clear();
    links_.Clear();
    pending_.clear();
    marks_.clear();
    mark_index_.clear();
  }

  // The CFDIs (and what their rules read) not read yet.
  void Read(TZRKUserSession& db, const std::vector<std::string>& ids, bool received) {
    std::vector<std::string> missing;
    auto& cfdis = received ? received_ : issued_;
    for (const std::string& id : ids)
      if (!cfdis.count(Key(id))) missing.push_back(id);
    for (size_t first = 0; first < missing.size(); first += kChunk) {
      const size_t last = std::min(missing.size(), first + kChunk);
      const TSqlParam list = Param("ids", statements::QuotedList(missing.begin() + first, missing.begin() + last));
      std::vector<std::string> uuids, series, senders;
      TQuery rows{"electronic_invoice"};
      statements::Open(db, rows, received ? kSelectReceived : kSelectIssued, received ? kReceivedTag : kLinkTag, "",
                       {list});
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const std::string key = Key(rows.AsString("Id"));
        const bool known = cfdis.count(key) > 0;
        TLinkCfdi& cfdi = cfdis[key];
        if (!known) {
          cfdi.id = rows.AsString("Id");
          cfdi.company = rows.AsString("Company");
          cfdi.serie = rows.AsString("Serie");
          cfdi.folio = rows.AsString("Folio");
          cfdi.uuid = rows.AsString("UUID");
          cfdi.sender = rows.AsString("Sender_TaxId");
          cfdi.receptor = rows.AsString("Receptor_TaxId");
          cfdi.date = rows.FieldByName("DateTime");
          uuids.push_back(cfdi.uuid);
          series.push_back(cfdi.serie);
          senders.push_back(cfdi.sender);
          if (received) {
            cfdi.number = rows.AsInteger("Number");
            cfdi.total = rows.AsFloat("Total_Amount");
          } else {
            cfdi.user_field3 = rows.AsString("User_Field3");
            cfdi.user_field6 = rows.AsString("User_Field6");
          }
        }
        if (received) cfdi.vendors.push_back(TextOrNull(rows, "Vendor_Id"));
      }
      if (uuids.empty()) continue;
      if (!received) {
        TQuery notes{"electronic_invoice_detail"};
        statements::Open(db, notes, kSelectDeliveryNotes, kLinkTag, "", {list});
        for (notes.First(); !notes.Eof(); notes.Next()) {
          auto it = cfdis.find(Key(notes.AsString("Electronic_Invoice_Id")));
          if (it != cfdis.end())
            it->second.notes.emplace_back(static_cast<int32_t>(notes.AsInteger("Line")),
                                          notes.AsString("Detail_User_Field1"));
        }
      }
      ReadReferences(db, received, uuids, series, senders);
    }
  }

  const TLinkCfdi* Cfdi(const std::string& id, bool received) const {
    const auto& cfdis = received ? received_ : issued_;
    auto it = cfdis.find(Key(id));
    return it == cfdis.end() ? nullptr : &it->second;
  }

  // The issued list's rows of the CFDI's UUID or of its series, newest Id first.
  std::vector<const TReferenceRow*> IssuedReferences(const std::string& uuid, const std::string& serie) const {
    std::vector<size_t> rows = Rows(by_uuid_, uuid);
    const std::vector<size_t>& by_serie = Rows(issued_by_serie_, serie);
    rows.insert(rows.end(), by_serie.begin(), by_serie.end());
    return NewestFirst(rows);
  }
  std::vector<const TReferenceRow*> ReceivedReferences(const std::string& sender) const {
    return NewestFirst(Rows(received_by_sender_, sender));
  }

  const std::string& OwnList() const { return own_list_; }
  const std::string& OtherList() const { return other_list_; }

  TJournalIndex& Lines(TZRKUserSession& db, const std::string& company) {
    TCompany& held = companies_[Key(company)];
    if (!held.lines) {
      held.lines = std::make_unique<TJournalIndex>();
      held.lines->Load(db, company);
    }
    return *held.lines;
  }

  // The link operation: the link row unless stored or found before, and the
  // journal's mark (the last link's).
  void Save(TZRKUserSession& db, const std::string& company, const std::string& uuid, TDateTime cfdi_date,
            const std::string& journal, TDateTime journal_date, const std::string& rule,
            const std::string& reference, const std::string& third, int32_t line) {
    const int32_t whole = line > 0 ? line : 0;
    const std::string identity = TLinkSet::Identity(uuid, journal);
    TLinkSet& pending = pending_[Key(company)];
    if (!Stored(db, company).Has(identity, whole) && !pending.Has(identity, whole)) {
      pending.Add(identity, whole);
      std::vector<Value>& row = links_.Append();
      row[0] = Value(db.NewId10());
      row[1] = Value(company);
      row[2] = Value(uuid);
      row[3] = Value::DateTime(cfdi_date);
      if (whole > 0) row[4] = Value(static_cast<int64_t>(whole));
      row[5] = Value(journal);
      row[6] = Value::DateTime(journal_date);
      row[7] = Value(rule);
      row[8] = Value(reference);
      row[9] = Value::DateTime(Now());
    }
    const std::string mark_key = Key(company) + '\n' + Key(journal);
    auto [it, added] = mark_index_.emplace(mark_key, marks_.size());
    if (added) marks_.push_back({company, journal, reference, rule, third});
    else marks_[it->second] = {company, journal, reference, rule, third};
  }

  // Writes the list's links and marks in one transaction; throws when that
  // fails, and nothing stays then.
  void Write(TZRKUserSession& db) {
    if (links_.Empty() && marks_.empty()) return;
    TTransactionGuard unit(db);
    // A link the database takes for one already stored (its collation can
    // equate texts the keys here keep apart) leaves that one as it is.
    if (!links_.Empty()) RequireOk(links_.InsertOrUpdate(db, db.EntityDatabase(), {"Company"}));
    std::map<std::string, std::vector<const TMark*>> by_company;
    for (const TMark& mark : marks_) by_company[mark.company].push_back(&mark);
    // The marks of a company's journals (journal, reference, rule, third),
    // joined as literal rows.
    for (const auto& [company, marks] : by_company) {
      TLiteralRows rows({{"j", false, 50}, {"r"}, {"u"}, {"t"}}, kChunk);
      for (const TMark* mark : marks) rows.Add({mark->journal, mark->reference, mark->rule, mark->third});
      const std::string sql = "UPDATE *database*.[gl_journals_import_detail] g JOIN " + rows.Table() +
                              " m ON g.[NumUnidenPol]=m.[j] SET g.[User_Field1]=m.[r], g.[User_Field2]=m.[u], "
                              "g.[User_Field3]=m.[t] WHERE g.[Company]='*cfdicompany*'";
      for (TSqlParams params : rows.Chunks()) {
        params.push_back(Param("cfdicompany", company));
        statements::Exec(db, sql, params);
      }
    }
    unit.Commit();
    for (auto& [company, pending] : pending_) companies_[company].stored->Merge(pending);
    pending_.clear();
    links_.Clear();
    marks_.clear();
    mark_index_.clear();
  }

 private:
  struct TCompany {
    std::unique_ptr<TJournalIndex> lines;
    std::unique_ptr<TLinkSet> stored;
  };

  TLinkSet& Stored(TZRKUserSession& db, const std::string& company) {
    TCompany& held = companies_[Key(company)];
    if (!held.stored) {
      held.stored = std::make_unique<TLinkSet>();
      TQuery rows{"xx_cfdi_link_gl_journals_import"};
      statements::Open(db, rows, kSelectStoredLinks, kLinkTag, "", {Param("cfdicompany", company)});
      for (rows.First(); !rows.Eof(); rows.Next())
        held.stored->Add(TLinkSet::Identity(rows.AsString("UUID"), rows.AsString("NumUnidenPol")),
                         rows.FieldByName("Ln").IsNull() ? 0 : static_cast<int32_t>(rows.AsInteger("Ln")));
    }
    return *held.stored;
  }

  void ReadReferences(TZRKUserSession& db, bool received, const std::vector<std::string>& uuids,
                      const std::vector<std::string>& series, const std::vector<std::string>& senders) {
    TQuery rows{"xx_refcfdi"};
    if (received)
      statements::Open(db, rows, kSelectReceivedReferences, kReceivedTag, "",
                       {Param("senders", statements::QuotedList(senders.begin(), senders.end()))});
    else
      statements::Open(db, rows, kSelectIssuedReferences, kLinkTag, "",
                       {Param("uuids", statements::QuotedList(uuids.begin(), uuids.end())),
                        Param("series", statements::QuotedList(series.begin(), series.end()))});
    for (rows.First(); !rows.Eof(); rows.Next()) {
      TReferenceRow row;
      row.id = rows.AsString("Id");
      row.id_key = Key(row.id);
      if (!reference_ids_.emplace(row.id, references_.size()).second) continue;
      row.tipo = TextOrNull(rows, "Tipo");
      row.serie = TextOrNull(rows, "Serie");
      row.folio = TextOrNull(rows, "Folio");
      row.uuid = TextOrNull(rows, "UUID");
      row.sender = TextOrNull(rows, "RfcEmisor");
      row.receptor = TextOrNull(rows, "RfcReceptor");
      row.reference = TextOrNull(rows, "Referencia");
      row.moment = DateOrNull(rows, "FechaHora");
      row.status = rows.FieldByName("Status").IsNull() ? 0 : rows.AsInteger("Status");
      const size_t index = references_.size();
      if (row.uuid) by_uuid_[Key(*row.uuid)].push_back(index);
      if (SameKey(row.tipo, "em") && row.serie) issued_by_serie_[Key(*row.serie)].push_back(index);
      if (SameKey(row.tipo, "re") && row.sender) received_by_sender_[Key(*row.sender)].push_back(index);
      references_.push_back(std::move(row));
    }
  }

  using TByKey = std::unordered_map<std::string, std::vector<size_t>>;
  static const std::vector<size_t>& Rows(const TByKey& by, const std::string& text) {
    static const std::vector<size_t> kNone;
    auto it = by.find(Key(text));
    return it == by.end() ? kNone : it->second;
  }
  std::vector<const TReferenceRow*> NewestFirst(std::vector<size_t> rows) const {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<const TReferenceRow*> sorted;
    for (size_t index : rows) sorted.push_back(&references_[index]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TReferenceRow* a, const TReferenceRow* b) { return a->id_key > b->id_key; });
    return sorted;
  }

  bool keep_for_run_;
  bool list_open_ = false;
  std::string own_list_, other_list_;
  std::map<std::string, TCompany> companies_;
  std::unordered_map<std::string, TLinkCfdi> issued_, received_;
  std::vector<TReferenceRow> references_;
  std::unordered_map<std::string, size_t> reference_ids_;
  TByKey by_uuid_, issued_by_serie_, received_by_sender_;
  TTableRows links_{"xx_cfdi_link_gl_journals_import",
                    {"Id", "Company", "UUID", "FechaHora_Cfdi", "Ln", "NumUnidenPol", "NumUnidenPol_Fecha",
                     "Regla_Vinculacion", "Referencia", "FechaHora_Vinculacion"}};
  std::map<std::string, TLinkSet> pending_;
  std::vector<TMark> marks_;
  std::unordered_map<std::string, size_t> mark_index_;
};

void TCfdiLinkStateDeleter::operator()(TCfdiLinkState* state) const { delete state; }

std::unique_ptr<TCfdiLinkState, TCfdiLinkStateDeleter> NewCfdiLinkState(bool keep_for_run) {
  return std::unique_ptr<TCfdiLinkState, TCfdiLinkStateDeleter>(new TCfdiLinkState(keep_for_run));
}

}  // namespace falbrook

namespace {

using falbrook::TCfdiLinkState;

// The issued-CFDI rules A0101-001 to A0101-005b for one CFDI, in order.
class TIssuedRules {
 public:
  TIssuedRules(const TCfdiLinkState& state, const TJournalIndex& lines, const TLinkCfdi& cfdi)
      : state_(state), lines_(lines), cfdi_(cfdi), customer_(Trim(cfdi.user_field6)) {}

  std::vector<TFoundLink> Links() {
    // 1. to 3. The reference of the addenda, else of the issued list.
    std::string reference(Trim(cfdi_.user_field3));
    std::string rule = "A0101-001";
    if (reference.empty()) FromReferenceList(reference, rule);
    // 4. The journal the reference names.
    if (found_.empty() && !reference.empty()) {
      reference = NormalisedReference(reference);
      if (std::optional<TJournalHit> hit = JournalOfCustomer(reference)) Add(*hit, rule, reference, 0);
    }
    // 5. The journals of the customer's lines carrying it.
    if (found_.empty() && !reference.empty() && Searchable(reference))
      for (const TJournalHit& hit : lines_.JournalsOfReference(reference, &customer_))
        Add(hit, "A0101-003", reference, 0);
    // 6. to 9. Otherwise the delivery notes of the concept lines, each alone.
    if (found_.empty()) FromDeliveryNotes();
    return std::move(found_);
  }

 private:
  // Steps 2 and 3: one list row gives the reference; several are each tried
  // as a journal number, and the last stays the reference. The list is read
  // by series and folio (the folio exactly as a 64-bit number) or by UUID,
  // tax ids and day.
  void FromReferenceList(std::string& reference, std::string& rule) {
    const std::string folio(Trim(cfdi_.folio));
    if (folio.empty() || !std::all_of(folio.begin(), folio.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    const std::optional<int64_t> folio_number = ParseInteger(folio);
    const std::string uuid = Key(cfdi_.uuid), sender = Key(cfdi_.sender), receptor = Key(cfdi_.receptor);
    const std::string serie = Key(cfdi_.serie), day = DayText(cfdi_.date.AsDateTime());
    std::vector<std::string> candidates;
    for (const TReferenceRow* row : state_.IssuedReferences(cfdi_.uuid, cfdi_.serie)) {
      const bool by_uuid = SameKey(row->uuid, uuid) && SameKey(row->sender, sender) &&
                           SameKey(row->receptor, receptor) && row->moment && DayText(*row->moment) == day;
      const bool by_folio = folio_number && SameKey(row->tipo, "em") && SameKey(row->serie, serie) && row->folio &&
                            ParseInteger(*row->folio) == folio_number;
      if (by_uuid || by_folio) candidates.push_back(row->reference.value_or(""));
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
    for (const auto& [line, note] : cfdi_.notes) {
      const std::string reference = NormalisedReference(note);
      if (!Searchable(reference)) continue;
      if (std::optional<TJournalHit> hit = JournalOfCustomer(reference)) {
        Add(*hit, "A0101-004", reference, line);
        continue;
      }
      std::vector<TJournalHit> hits = lines_.JournalsOfReference(reference, &customer_);
      std::string rule = "A0101-005";
      if (hits.empty()) {
        hits = lines_.JournalsOfReference(reference, nullptr);
        rule = "A0101-005b";
      }
      for (const TJournalHit& hit : hits) Add(hit, rule, reference, line);
    }
  }

  std::optional<TJournalHit> JournalOfCustomer(const std::string& reference) const {
    if (!Searchable(reference)) return std::nullopt;
    return lines_.Journal(reference, &customer_);
  }

  void Add(const TJournalHit& hit, std::string_view rule, const std::string& reference, int32_t line) {
    found_.push_back({hit, std::string(rule), reference, "", line});
  }

  const TCfdiLinkState& state_;
  const TJournalIndex& lines_;
  const TLinkCfdi& cfdi_;
  std::string customer_;
  std::vector<TFoundLink> found_;
};

// The received-CFDI rules A0102-001 to A0102-005 for one CFDI under one
// vendor code (a contact's number, or "sinVendor"); the first that finds
// something ends them. Amount test: debit or credit within 1 of the CFDI's
// total at the line's rate; a line without a rate (NULL or 0) fails it.
// Year test: the journal of the CFDI's year, the one before or the one after.
class TReceivedRules {
 public:
  TReceivedRules(const TCfdiLinkState& state, const TJournalIndex& lines, const TLinkCfdi& cfdi)
      : state_(state), lines_(lines), cfdi_(cfdi) {}

  std::optional<TFoundLink> Link(std::string vendor) const {
    // The folio reference: the folio, else the number; its length gates the rules.
    std::string folio_reference(Trim(cfdi_.folio));
    if (folio_reference.empty() && cfdi_.number > 0) folio_reference = std::to_string(cfdi_.number);
    const std::string reference = DigitsReference(folio_reference);
    const size_t length = CharacterCount(folio_reference);
    const std::optional<TDecimal> total = ParseDecimal(AmountLiteral(cfdi_.total));
    const int year = DecodeDateTime(cfdi_.date.AsDateTime()).year;

    if (length > 0)
      if (std::optional<TJournalHit> hit = ByReference(vendor, reference, total))
        return Found(*hit, "A0102-001", reference, vendor);
    if (length >= 3 && Searchable(reference))
      if (std::optional<TJournalHit> hit = lines_.FirstOfVendor(vendor, [&](const TIndexedLine& line) {
            return Contains(line, reference) && AmountMatches(line, total);
          }))
        return Found(*hit, "A0102-002", reference, vendor);
    if (length >= 4 && Searchable(reference))
      if (std::optional<TJournalHit> hit = ContainingInYear(vendor, reference, year))
        return Found(*hit, "A0102-003", reference, vendor);
    if (length >= 3) {
      // The vendors booked under one collective code; the code stays for rule A0102-005.
      const std::string tax_id(Trim(cfdi_.sender));
      if (ListHoldsTaxId(state_.OwnList(), tax_id))
        vendor = "MX610342";
      else if (ListHoldsTaxId(state_.OtherList(), tax_id))
        vendor = "MX610130";
      if (Searchable(reference))
        if (std::optional<TJournalHit> hit = ContainingInYear(vendor, reference, year))
          return Found(*hit, "A0102-004", reference, vendor);
    }
    return FromReferenceList(vendor);
  }

 private:
  static bool Contains(const TIndexedLine& line, const std::string& reference) {
    return line.reference && line.reference->find(reference) != std::string::npos;
  }
  static bool AmountMatches(const TIndexedLine& line, const std::optional<TDecimal>& total) {
    if (!total || !line.rate || line.rate->units == 0) return false;
    return (line.credit && WithinOne(*line.credit, *total, *line.rate)) ||
           (line.debit && WithinOne(*line.debit, *total, *line.rate));
  }

  // Rule A0102-001: the line's reference is the folio's number or the series
  // and folio as written. An empty folio or a number 0 is no reference to
  // compare with (an empty series and folio would take every line without one).
  std::optional<TJournalHit> ByReference(const std::string& vendor, const std::string& reference,
                                         const std::optional<TDecimal>& total) const {
    const std::string folio(Trim(cfdi_.folio));
    const std::string serie_folio = folio.empty() ? "" : cfdi_.serie + folio;
    if (!Searchable(reference) && serie_folio.empty()) return std::nullopt;
    const std::string first = Key(Searchable(reference) ? reference : serie_folio);
    const std::string second = Key(serie_folio.empty() ? reference : serie_folio);
    return lines_.FirstOfVendor(vendor, [&](const TIndexedLine& line) {
      return (SameKey(line.reference, first) || SameKey(line.reference, second)) && AmountMatches(line, total);
    });
  }

  std::optional<TJournalHit> ContainingInYear(const std::string& vendor, const std::string& reference,
                                              int year) const {
    return lines_.FirstOfVendor(vendor, [&](const TIndexedLine& line) {
      if (!Contains(line, reference) || !line.date) return false;
      const int line_year = DecodeDateTime(*line.date).year;
      return line_year >= year - 1 && line_year <= year + 1;
    });
  }

  // Rule A0102-005: the received list's row closes the CFDI on a marker
  // (status 74 or 75) or names its journal. The row is the newest of the
  // CFDI's sender and receiver by UUID, or by series, folio (as stored or as
  // a number) and day.
  std::optional<TFoundLink> FromReferenceList(const std::string& vendor) const {
    const TDateTime moment = cfdi_.date.AsDateTime();
    const std::string receptor = Key(cfdi_.receptor), uuid = Key(cfdi_.uuid), serie = Key(cfdi_.serie);
    const std::string folio = Key(cfdi_.folio), day = DayText(moment);
    const std::string folio_number =
        Key(NormalisedReference(cfdi_.folio) == "0" ? cfdi_.folio : NormalisedReference(cfdi_.folio));
    std::string list_reference;
    int64_t status = 0;
    for (const TReferenceRow* row : state_.ReceivedReferences(cfdi_.sender)) {
      if (!SameKey(row->receptor, receptor)) continue;
      const bool by_folio = SameKey(row->serie, serie) &&
                            (SameKey(row->folio, folio) || SameKey(row->folio, folio_number)) && row->moment &&
                            DayText(*row->moment) == day;
      if (!SameKey(row->uuid, uuid) && !by_folio) continue;
      list_reference = row->reference.value_or("");
      status = row->status;
      break;
    }
    if (status == 74) return Found({std::string(kStatus74), moment}, "A0102-005b", std::string(kStatus74), "");
    if (status == 75) return Found({std::string(kStatus75), moment}, "A0102-005c", std::string(kStatus75), "");
    const std::string reference = DigitsReference(list_reference);
    if (!Searchable(reference)) return std::nullopt;
    if (std::optional<TJournalHit> hit = lines_.Journal(reference, nullptr))
      return Found(*hit, "A0102-005", reference, vendor);
    return std::nullopt;
  }

  static TFoundLink Found(TJournalHit hit, std::string_view rule, std::string reference, std::string third) {
    return {std::move(hit), std::string(rule), std::move(reference), std::move(third), 0};
  }

  const TCfdiLinkState& state_;
  const TJournalIndex& lines_;
  const TLinkCfdi& cfdi_;
};

}  // namespace

void Taddon_falbrook_processFiles::BeginCfdiLinkList(const std::vector<std::string>& ids, bool received) {
  if (!link_state_) link_state_ = falbrook::NewCfdiLinkState(false);
  try {
    link_state_->Open(session(), ids, received);
  } catch (...) {
    DropCfdiLinkList();
    throw;
  }
}

void Taddon_falbrook_processFiles::EndCfdiLinkList() {
  if (!link_state_) return;
  struct TDrop {
    Taddon_falbrook_processFiles& addon;
    ~TDrop() { addon.DropCfdiLinkList(); }
  } drop{*this};
  link_state_->Write(session());
}

void Taddon_falbrook_processFiles::DropCfdiLinkList() {
  if (!link_state_) return;
  if (link_state_->KeepForRun())
    link_state_->Close();
  else
    link_state_.reset();
}

void Taddon_falbrook_processFiles::InCfdiLinkList(const std::vector<std::string>& ids, bool received,
                                                  const std::function<void(bool own)>& body) {
  const bool own = !link_state_ || !link_state_->ListOpen();
  if (own) BeginCfdiLinkList(ids, received);
  try {
    body(own);
  } catch (...) {
    if (own) DropCfdiLinkList();
    throw;
  }
  if (own) EndCfdiLinkList();
}

std::string Taddon_falbrook_processFiles::CFDI_Emitidos_LinkToGlJournalsImport(const std::string& vid,
                                                                               const std::string& /*company*/) {
  // Outside a list the call reads its own CFDI and writes what it finds at once.
  InCfdiLinkList({vid}, false, [&](bool own) {
    if (!own) link_state_->Read(session(), {vid}, false);
    const TLinkCfdi* cfdi = link_state_->Cfdi(vid, false);
    if (!cfdi) return;
    const TJournalIndex& lines = link_state_->Lines(session(), cfdi->company);
    for (const TFoundLink& link : TIssuedRules(*link_state_, lines, *cfdi).Links())
      SaveCfdiLinkEmitidos(cfdi->company, cfdi->uuid, cfdi->date.AsDateTime(), link.hit.journal, link.hit.date,
                           link.rule, link.reference, link.third, link.line);
  });
  return "";
}

std::string Taddon_falbrook_processFiles::CFDI_Recibidos_LinkToGlJournalsImport(const std::string& vid,
                                                                                const std::string& /*company*/) {
  InCfdiLinkList({vid}, true, [&](bool own) {
    if (!own) link_state_->Read(session(), {vid}, true);
    const TLinkCfdi* cfdi = link_state_->Cfdi(vid, true);
    if (!cfdi) return;
    const TJournalIndex& lines = link_state_->Lines(session(), cfdi->company);
    const TReceivedRules rules(*link_state_, lines, *cfdi);
    // One try per contact of the sender, until one links the CFDI.
    for (const std::optional<std::string>& contact : cfdi->vendors) {
      const std::optional<TFoundLink> link = rules.Link(contact ? std::string(Trim(*contact)) : std::string(kNoVendor));
      if (!link) continue;
      SaveCfdiLinkRecibidos(cfdi->company, cfdi->uuid, cfdi->date.AsDateTime(), link->hit.journal, link->hit.date,
                            link->rule, link->reference, link->third, link->line);
      break;
    }
  });
  return "";
}

void Taddon_falbrook_processFiles::SaveCfdiLinkEmitidos(const std::string& company, const std::string& uuid,
                                                        TDateTime cfdi_date, const std::string& journal,
                                                        TDateTime journal_date, const std::string& rule,
                                                        const std::string& reference, const std::string& third,
                                                        int32_t line) {
  // Outside a list the link is written at once.
  InCfdiLinkList({}, false, [&](bool) {
    link_state_->Save(session(), company, uuid, cfdi_date, journal, journal_date, rule, reference, third, line);
  });
}

void Taddon_falbrook_processFiles::SaveCfdiLinkRecibidos(const std::string& company, const std::string& uuid,
                                                         TDateTime cfdi_date, const std::string& journal,
                                                         TDateTime journal_date, const std::string& rule,
                                                         const std::string& reference, const std::string& third,
                                                         int32_t line) {
  SaveCfdiLinkEmitidos(company, uuid, cfdi_date, journal, journal_date, rule, reference, third, line);
}

}  // namespace brulon
