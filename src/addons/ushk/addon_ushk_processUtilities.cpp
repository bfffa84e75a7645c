/*
 * Turns one queued request for a company and date range into two fixed-width text files, one
 * record per document and one per document line, and attaches each as a zip to the request's row.
 * Execute_Bulk takes the waiting requests and hands each Id to Execute, which checks the request,
 * runs the selects, maps result rows to TInterfaceRow and lets the builders in ushk format them.
 * TInterfaceExport stands between the two: it supplies the exchange rate of each row and gathers
 * messages. Those messages do not stop the files, but they turn the final answer into an error.
 */
#include "addons/ushk/addon_ushk_processUtilities.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "addons/frame/addon_frame.h"
#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace ushk {

namespace {

// Values are hundredths, so 58.00 is held as 5800. Taxes and retentions are without sign; a
// subtotal goes below zero when the tax exceeds the total plus the retentions.
struct TAmounts {
  int64_t dollar_subtotal = 0, peso_subtotal = 0, dollar_tax = 0, peso_tax = 0, dollar_retentions = 0,
          peso_retentions = 0;
};

std::string DocumentText(const TInterfaceRow& row) { return row.type_code + FormatGeneral(row.number); }

// Hundredths, a half going to the even one, without sign.
int64_t Hundredths(double value) { return std::llabs(BankersRound(RoundHalfEven(value, 2) * 100)); }

// The row's own amounts are in its currency, and the other side comes from the rate, taken as
// pesos per dollar. With 1160.00 MXN, tax 160.00 and a rate of 20, the dollar side is 5800 with
// tax 800 and subtotal 5000, and the peso subtotal is 100000.
TAmounts Amounts(const TInterfaceRow& row, double rate) {
  double dollar[3], peso[3];
  const double own[3] = {row.total, row.tax, row.retentions};
  for (int i = 0; i < 3; ++i) {
    if (row.currency == "MXN") {
      // Only peso rows divide by the rate, so only they must stop at zero. Any other row
      // multiplies: with a zero rate its peso amounts become 0 and the run goes on.
      if (rate == 0) throw ENoRate("no rate for " + DocumentText(row));
      peso[i] = own[i];
      dollar[i] = own[i] / rate;
    } else {
      // Everything that is not MXN lands here, an empty currency included, and is taken as a
      // dollar amount.
      dollar[i] = own[i];
      peso[i] = own[i] * rate;
    }
  }
  TAmounts a;
  a.dollar_tax = Hundredths(dollar[1]);
  a.dollar_retentions = Hundredths(dollar[2]);
  // Each amount is rounded before the subtraction, so subtotal plus tax minus retentions gives
  // back the rounded total exactly. Working the subtotal out from unrounded values could leave the
  // record a cent off.
  a.dollar_subtotal = Hundredths(dollar[0]) - a.dollar_tax + a.dollar_retentions;
  a.peso_tax = Hundredths(peso[1]);
  a.peso_retentions = Hundredths(peso[2]);
  a.peso_subtotal = Hundredths(peso[0]) - a.peso_tax + a.peso_retentions;
  return a;
}

// Zero-filled to the field; a negative subtotal keeps its minus sign after
// the zeros. A value with more characters than the field has no place.
std::string Amount(int64_t hundredths, int width, const TInterfaceRow& row) {
  const std::string digits = std::to_string(hundredths);
  // The limit counts characters, a minus sign included: a field of 9 holds at most 999999999,
  // which is 9,999,999.99. One document beyond it ends the whole request, since Execute catches
  // this exception outside its loops.
  if (static_cast<int>(digits.size()) > width) throw EOutOfRange(DocumentText(row));
  return ZeroFillLeft(ZeroFillLeft(digits, width), width);
}

std::string Text(std::string_view value, int width) { return PadRightSpaces(value, width); }
std::string Blanks(int width) { return std::string(width, ' '); }

std::string PartnerCode(const TInterfaceRow& row) { return Text(Trim(row.partner_code), 15); }

// The prefix keeps apart documents of different types that share a number: number 123 is written
// as PR123 for a reception, DN123 for type SS and plain 123 for the rest. The reception flag wins
// over the type.
std::string Number(const TInterfaceRow& row) {
  const std::string prefix = row.reception ? "PR" : row.type_code == "SS" ? "DN" : "";
  return Text(prefix + FormatGeneral(row.number), 15);
}

std::string Line(const TInterfaceRow& row) {
  // Three digits are all the record has for the line. A line outside 0 to 999 ends the request
  // through the same exception as an amount that is too wide.
  if (row.line < 0 || row.line > 999) throw EOutOfRange(DocumentText(row));
  return ZeroFillLeft(std::to_string(row.line), 3);
}

// The dashes go before the padding, so 1100-20-300 becomes 110020300 followed by blanks up to 20.
std::string Account(const TInterfaceRow& row) {
  std::string account;
  for (char c : Trim(row.account))
    if (c != '-') account += c;
  return Text(account, 20);
}

// Hundredths drops the sign of the amounts, so this character carries the direction. Types SC and
// PC start as minus, the others as plus; each further condition flips the result, and two flips
// cancel out. A PC with a negative total therefore comes out as plus, and so does an SC at status
// 75 cancelled on the range's first day.
char Sign(const TInterfaceRow& row, std::string_view begin, bool payables) {
  const bool negative_type = !row.reception && (row.type_code == "SC" || row.type_code == "PC");
  // The cancellation day is compared as text with the request's begin, so both must be YYYYMMDD.
  // The test for an empty day keeps documents that were never cancelled out of the comparison.
  bool invert = row.status == 75 && !row.cancel_day.empty() && row.cancel_day == begin;
  if (payables && row.total < 0) invert = !invert;
  return (negative_type != invert) ? '-' : '+';
}

// Approval day, then due day counted from the document's date rather than its approval: 16
// characters. Only header records use it, because LineRow fills neither the approval nor the
// credit days.
std::string Dates(const TInterfaceRow& row) {
  return DateToYYYYMMDD(row.approved) + DateToYYYYMMDD(row.date + row.credit_days);
}

}  // namespace

// The fields are found by position alone, so a change of any width moves all that follow. With no
// text longer than its field the record has 164 characters and the sign is the 51st.
std::string ReceivablesHeader(const TInterfaceRow& row, double rate, std::string_view begin) {
  const TAmounts a = Amounts(row, rate);
  return "0296" + PartnerCode(row) + Number(row) + Dates(row) + Sign(row, begin, false) +
         Amount(a.dollar_subtotal, 9, row) + Text(row.project, 15) + "00" + Text(row.currency, 4) +
         Amount(a.peso_subtotal, 15, row) + Blanks(20) + Amount(a.dollar_tax, 9, row) + Amount(a.peso_tax, 15, row) +
         Amount(a.dollar_retentions, 9, row) + Amount(a.peso_retentions, 15, row);
}

// There is no field for retentions here, yet they still count: Amounts has added them back into
// the subtotal. The full record has 148 characters.
std::string ReceivablesDetail(const TInterfaceRow& row, double rate, std::string_view begin) {
  const TAmounts a = Amounts(row, rate);
  return "02" + PartnerCode(row) + Number(row) + Line(row) + Sign(row, begin, false) +
         Amount(a.dollar_subtotal, 9, row) + Text(Account(row), 30) + Blanks(30) + Text(row.currency, 4) +
         Amount(a.peso_subtotal, 15, row) + Amount(a.dollar_tax, 9, row) + Amount(a.peso_tax, 15, row);
}

// Retentions come before the tax here, the reverse of ReceivablesHeader, so the two builders
// cannot share their tail. The full record has 155 characters.
std::string PayablesHeader(const TInterfaceRow& row, double rate, std::string_view begin) {
  const TAmounts a = Amounts(row, rate);
  return "0296" + PartnerCode(row) + Number(row) + Blanks(25) + Dates(row) + Sign(row, begin, true) +
         Amount(a.dollar_subtotal, 9, row) + Blanks(3) + Text(row.currency, 4) + Amount(a.peso_subtotal, 15, row) +
         Amount(a.dollar_retentions, 9, row) + Amount(a.peso_retentions, 15, row) + Amount(a.dollar_tax, 9, row) +
         Amount(a.peso_tax, 15, row);
}

// The account appears twice: padded to 30 in the middle and again, 20 wide, as the end of the
// record, which makes 183 characters.
std::string PayablesDetail(const TInterfaceRow& row, double rate, std::string_view begin) {
  const TAmounts a = Amounts(row, rate);
  const std::string account = Account(row);
  return "02" + PartnerCode(row) + Number(row) + Line(row) + Sign(row, begin, true) +
         Amount(a.dollar_subtotal, 9, row) + Text(row.project, 15) + Text(account, 30) + Blanks(30) +
         Text(row.currency, 4) + Amount(a.peso_subtotal, 15, row) + Amount(a.dollar_tax, 9, row) +
         Amount(a.peso_tax, 15, row) + account;
}

}  // namespace ushk

namespace {

using statements::Param;
using ushk::TInterfaceRow;

constexpr std::string_view kTagBulk = "Taddon_ushk_processUtilities Execute_Bulk";
constexpr std::string_view kTag = "Taddon_ushk_processUtilities Execute";
constexpr std::string_view kCommand = "INTERFACE-GP";
constexpr std::string_view kKindError = "Error: Debe indicar el tipo de codumento a procesar (SI/PI)";
constexpr std::string_view kDateError = "Error: Las fechas deben indicarse como AAAAMMDD";

constexpr std::string_view kSelectRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
// Documents cancelled at 72 get their cancellation undone, those of the
// request's company only.
constexpr std::string_view kCleanUp =
    "UPDATE *database*.[purchases_sales_master] SET [Cancel_DateTime]=NULL, [Cancel_User_Id]=NULL "
    "WHERE [Company]='*co*' AND [Cancel_DateTime] IS NOT NULL AND [Status]=72";
// If a company has several USD rows the lowest Id is taken, so that repeated runs use the same
// currency.
constexpr std::string_view kSelectDollar =
    "SELECT [Id] FROM *database*.[currencies] WHERE [Company]='*co*' AND [Code]='USD' ORDER BY [Id] LIMIT 1";
// The half-open range finds a rate stored with any time of the day; the earliest of that day wins,
// and the Id settles ties.
constexpr std::string_view kSelectRate =
    "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Company]='*co*' AND [Currency]='*currency*' "
    "AND [Date]>='*day*' AND [Date]<'*next*' ORDER BY [Date], [Id] LIMIT 1";

// The documents of the request: approved or cancelled in the range, at 70
// to 75, never cancelled on their approval day.
constexpr std::string_view kDocuments =
    " AND m.[Company]='*co*' AND m.[Status] BETWEEN 70 AND 75"
    " AND ((m.[Approve_DateTime]>='*begin*' AND m.[Approve_DateTime]<'*after*')"
    " OR (m.[Cancel_DateTime]>='*begin*' AND m.[Cancel_DateTime]<'*after*'))"
    " AND (m.[Cancel_DateTime] IS NULL OR m.[Approve_DateTime] IS NULL"
    " OR DATE(m.[Cancel_DateTime])<>DATE(m.[Approve_DateTime]))";
// EXISTS rather than a join: a reception with several lines on the account must still give one
// header.
constexpr std::string_view kOnReceptionAccount =
    " AND EXISTS (SELECT 1 FROM *database*.[purchases_sales_detail] rd JOIN *database*.[gl_accounts] ra "
    "ON ra.[Id]=rd.[Auxiliary_Account_Id] WHERE rd.[Purchases_Sales_Id]=m.[Id] AND ra.[Account]='*reception*')";
// The left joins keep a document whose partner, currency or project is missing. The select ends at
// WHERE, so the type condition must be appended first and kDocuments, which opens with AND, after
// it.
constexpr std::string_view kHeaderSelect =
    "SELECT m.[Id], m.[Type_Code], m.[Number], m.[DateTime], m.[Approve_DateTime], m.[Cancel_DateTime], m.[Status], "
    "m.[Total_Amount], m.[Total_Tax_Sales], m.[Total_Tax_Retentions], p.[Description] AS [Project], c.[Code], "
    "cle.[Credit_Net_Days], cle.[User_Field3] FROM *database*.[purchases_sales_master] m "
    "LEFT JOIN *database*.[contacts_legal_entities] cle ON cle.[Id]=m.[Customer_Supplier_Contact_Legal_Entity_Id] "
    "LEFT JOIN *database*.[currencies] c ON c.[Id]=m.[Currency_Id] "
    "LEFT JOIN *database*.[projects] p ON p.[Id]=m.[Project_Id] WHERE ";
// Starting from the document with a left join to its lines returns one row of nulls for a document
// without lines, which Execute reports. Currency and project are those of the line, not of the
// document, so they can differ from the header's.
constexpr std::string_view kLineSelect =
    "SELECT d.[Purchases_Sales_Id], d.[Line], d.[Document_Total_Amount], d.[Document_Tax_Sales_Total], "
    "d.[Document_Tax_Retentions_Total], m.[Type_Code] AS [Master_Type_Code], m.[Number] AS [Master_Number], "
    "m.[DateTime] AS [Master_DateTime], m.[Cancel_DateTime] AS [Master_Cancel_DateTime], "
    "m.[Status] AS [Master_Status], cle.[User_Field3], c.[Code], p.[Description] AS [Project], "
    "a.[Account] AS [Account_Number] FROM *database*.[purchases_sales_master] m "
    "LEFT JOIN *database*.[purchases_sales_detail] d ON d.[Purchases_Sales_Id]=m.[Id] "
    "LEFT JOIN *database*.[contacts_legal_entities] cle ON cle.[Id]=m.[Customer_Supplier_Contact_Legal_Entity_Id] "
    "LEFT JOIN *database*.[currencies] c ON c.[Id]=d.[BaseItem_Currency_Id] "
    "LEFT JOIN *database*.[projects] p ON p.[Id]=d.[Auxiliary_Project_Id] "
    "LEFT JOIN *database*.[gl_accounts] a ON a.[Id]=d.[Auxiliary_Account_Id] WHERE ";
constexpr std::string_view kByNumber = " ORDER BY m.[Number], m.[Id]";
// The Id comes before the line because documents of different types can share a number; without it
// their lines would be interleaved.
constexpr std::string_view kByNumberAndLine = " ORDER BY m.[Number], m.[Id], d.[Line]";

double Number(const TDataset& row, std::string_view column) { return NoNullNumber(row.FieldByName(column)).AsFloat(); }

// A null becomes an empty text, which Sign reads as not cancelled.
std::string DayText(const Value& value) { return value.IsNull() ? std::string() : DateToYYYYMMDD(value.AsDateTime()); }

// Line and account stay at their defaults, as the header builders do not read them.
TInterfaceRow HeaderRow(const TDataset& row) {
  TInterfaceRow r;
  r.type_code = row.AsString("Type_Code");
  r.partner_code = row.AsString("User_Field3");
  r.number = Number(row, "Number");
  r.approved = NoNullNumber(row.FieldByName("Approve_DateTime")).AsDateTime();
  r.date = NoNullNumber(row.FieldByName("DateTime")).AsDateTime();
  r.credit_days = Number(row, "Credit_Net_Days");
  r.project = row.AsString("Project");
  r.currency = row.AsString("Code");
  r.total = Number(row, "Total_Amount");
  r.tax = Number(row, "Total_Tax_Sales");
  r.retentions = Number(row, "Total_Tax_Retentions");
  r.status = static_cast<int>(Number(row, "Status"));
  r.cancel_day = DayText(row.FieldByName("Cancel_DateTime"));
  return r;
}

TInterfaceRow LineRow(const TDataset& row) {
  TInterfaceRow r;
  r.type_code = row.AsString("Master_Type_Code");
  r.partner_code = row.AsString("User_Field3");
  r.number = Number(row, "Master_Number");
  r.date = NoNullNumber(row.FieldByName("Master_DateTime")).AsDateTime();
  r.project = row.AsString("Project");
  r.currency = row.AsString("Code");
  r.total = Number(row, "Document_Total_Amount");
  r.tax = Number(row, "Document_Tax_Sales_Total");
  r.retentions = Number(row, "Document_Tax_Retentions_Total");
  r.status = static_cast<int>(Number(row, "Master_Status"));
  r.cancel_day = DayText(row.FieldByName("Master_Cancel_DateTime"));
  r.line = static_cast<int64_t>(Number(row, "Line"));
  r.account = row.AsString("Account_Number");
  return r;
}

// A date text of eight digits that names a day.
std::optional<TDateTime> RequestDate(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The digit check above guarantees that stoi gets plain digits, so it cannot throw here.
  const auto part = [&](size_t at, size_t n) { return std::stoi(std::string(text.substr(at, n))); };
  return EncodeDate(part(0, 4), part(4, 2), part(6, 2));
}

// One request's run: its rates, read once per day, and the collected text.
class TInterfaceExport {
 public:
  TInterfaceExport(TZRKUserSession& session, std::string company, std::string begin)
      : session_(session), company_(std::move(company)), begin_(std::move(begin)) {}

  using TBuilder = std::string (*)(const TInterfaceRow&, double, std::string_view);

  // Appends the row's record, or for a line row without a line the message
  // that says so.
  void Write(std::string& file, const TInterfaceRow& row, TBuilder build) {
    // This comes before the builder, which may throw: the currency message is then already
    // collected. The record is appended only once it is complete, so a throw leaves no partial
    // record.
    CheckCurrency(row);
    file += build(row, Rate(row.date), begin_);
    file += "\r\n";
  }
  void Note(std::string_view text) { collected_ += text; }
  const std::string& Collected() const { return collected_; }

 private:
  // Looks the rate up by the document's own date, not its approval. A day without a rate is cached
  // as 0, so it is not queried again, while the message is added for each row that needs it.
  double Rate(TDateTime date) {
    const std::string day = DateToYYYYMMDD(date);
    auto found = rates_.find(day);
    if (found == rates_.end()) {
      // The optional tells "not read yet" from "read and not found", so a company without a USD
      // row is asked about only once.
      if (!dollar_) {
        TQuery dollar("currencies");
        statements::Open(session_, dollar, kSelectDollar, kTag, {}, {Param("co", company_)});
        dollar_ = dollar.IsEmpty() ? std::string() : dollar.AsString("Id");
      }
      TQuery rate("currencies_exchanges");
      statements::Open(session_, rate, kSelectRate, kTag, {},
                       {Param("co", company_), Param("currency", *dollar_), Param("day", day),
                        Param("next", DateToYYYYMMDD(DateOf(date) + 1))});
      // Four decimals are kept, so 17.12346 is used as 17.1235 in every conversion of that day.
      found = rates_.emplace(day, rate.IsEmpty() ? 0.0 : RoundHalfEven(Number(rate, "Exchange"), 4)).first;
    }
    if (found->second == 0) collected_ += " Falta tipo de cambio del día " + day;
    return found->second;
  }
  // A third currency would be taken at the dollar rate: the request is
  // flagged, once per document and currency.
  void CheckCurrency(const TInterfaceRow& row) {
    // An empty currency passes without a message and is then treated as dollars by Amounts.
    if (row.currency.empty() || row.currency == "MXN" || row.currency == "USD") return;
    const std::string text = " Moneda no soportada " + row.currency + " " + row.type_code + FormatGeneral(row.number);
    if (flagged_.insert(text).second) collected_ += text;
  }

  TZRKUserSession& session_;
  std::string company_, begin_;
  std::optional<std::string> dollar_;
  std::map<std::string, double> rates_;
  std::set<std::string> flagged_;
  // Each message starts with a blank, so they can be joined as they come. Anything in here makes
  // Execute answer with an error.
  std::string collected_;
};

// The same name serves as the entry inside the zip and as the attachment's name. The text is
// converted to ANSI before it is compressed.
void AttachArchive(TZRKUserSession& session, const std::string& id, const std::string& company,
                   const std::string& name, const std::string& text, const std::string& description) {
  TMemoryStream file(Utf8ToAnsi(text));
  TMemoryStream zip;
  AddStreamToZipStream(file, name, zip);
  const std::string answer = AttachFileToRow(session, id, company, name, zip.Bytes(), nullptr, description);
  // Thrown rather than returned, so that a failure on the first file keeps Execute from attaching
  // the second.
  if (!IsOkResult(answer)) throw std::runtime_error(answer);
}

}  // namespace

// The answer is empty whatever happens: what escapes the loop goes to the log.
std::string Taddon_ushk_processUtilities::Execute_Bulk() {
  TZRKUserSession& db = session();
  try {
    TQuery pending("process");
    TQueueSelection selection;
    selection.process_type = "Addons";
    selection.parameter0 = std::string(kCommand);
    selection.oldest_first = true;
    selection.max_rows = kRequestsPerRun;
    const std::string answer = OpenQueueRows(db, pending, selection, kTagBulk);
    if (!IsOkResult(answer)) throw std::runtime_error(answer);
    // Each request's files, its undone cancellations and its end in one
    // unit: a request whose end is not written leaves nothing and waits; one
    // that fails ends alone and the next requests run.
    for (pending.First(); !pending.Eof(); pending.Next())
      WorkQueueRow(db, pending.AsString("Id"), kComponentName, [&, id = pending.AsString("Id")] { return Execute(id); },
                   TFinishOptions{false, {}});
  } catch (const std::exception& e) {
    LogQueueFailure(db, kComponentName, e.what());
  }
  return {};
}

// Kind and dates are checked before anything is written, so a malformed request changes no
// documents. A request that matches nothing still attaches two empty files and ends as "OK".
std::string Taddon_ushk_processUtilities::Execute(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  TQuery request("process");
  const std::string read = db.OpenDataset(request, kSelectRow, "", CurrentId, kTag);
  if (!IsOkResult(read)) return read;
  if (request.IsEmpty()) return "Error: No recs";
  const std::string kind = request.AsString("Parameters_1");
  const std::string begin = request.AsString("Parameters_2");
  const std::string end = request.AsString("Parameters_3");
  const std::string company = request.AsString("Company");

  const std::string now = TimeToHMS(Now());
  // Hours and minutes are cut out around the separator: an end of 20240131 run at 14:05 gives
  // 202401311405.TXT.
  const std::string stamp = end + now.substr(0, 2) + now.substr(3, 2) + ".TXT";
  if (kind != "SI" && kind != "PI") return std::string(kKindError);
  const std::string header_name = (kind == "SI" ? "ARIHD." : "APIHD.") + stamp;
  const std::string detail_name = (kind == "SI" ? "ARIDT." : "APIDT.") + stamp;
  // The begin is parsed only to validate it; the selects and Sign use its text. The end's day is
  // needed to work out the day after.
  const std::optional<TDateTime> begin_day = RequestDate(begin), end_day = RequestDate(end);
  if (!begin_day || !end_day) return std::string(kDateError);

  TInterfaceExport run(db, company, begin);
  try {
    std::string reception_account, payable_account;
    // Read ahead of the clean-up, so that a setting that cannot be had ends the request before any
    // document is touched.
    if (kind == "PI") {
      reception_account = addons::RequireAddonSetting(db, kSection, "ReceptionAccount");
      payable_account = addons::RequireAddonSetting(db, kSection, "ReceptionPayableAccount");
    }
    // Must precede the selects: kDocuments tests the cancellation date, so clearing it at status
    // 72 decides which documents are found and keeps such a document from being left out as
    // cancelled on its approval day.
    statements::Exec(db, kCleanUp, {Param("co", company)});

    // The upper bound is the day after the end and is exclusive, so the whole last day counts
    // whatever the time. For sales the reception account is empty, and no statement they run
    // mentions it.
    const TSqlParams bound = {Param("co", company), Param("begin", begin),
                              Param("after", DateToYYYYMMDD(*end_day + 1)), Param("reception", reception_account)};
    const std::string types =
        kind == "SI" ? "m.[Type_Code] IN ('SI','SS','SC')" : "m.[Type_Code] IN ('PI','PC')";
    // Receptions are selected apart from the other purchases because they need the account
    // condition and the reception flag.
    const std::string receptions = "m.[Type_Code]='PR'";
    const auto header_build = kind == "SI" ? &ushk::ReceivablesHeader : &ushk::PayablesHeader;
    const auto detail_build = kind == "SI" ? &ushk::ReceivablesDetail : &ushk::PayablesDetail;

    std::string header, detail;
    // One dataset serves all the selects in turn, so each loop must be finished before the next
    // Open.
    TQuery rows("purchases_sales_master");
    statements::Open(db, rows, std::string(kHeaderSelect) + types + std::string(kDocuments) + std::string(kByNumber),
                     kTag, {}, bound);
    for (rows.First(); !rows.Eof(); rows.Next()) run.Write(header, HeaderRow(rows), header_build);
    if (kind == "PI") {
      statements::Open(db, rows,
                       std::string(kHeaderSelect) + receptions + std::string(kDocuments) +
                           std::string(kOnReceptionAccount) + std::string(kByNumber),
                       kTag, {}, bound);
      for (rows.First(); !rows.Eof(); rows.Next()) {
        TInterfaceRow row = HeaderRow(rows);
        // The flag is set by hand because the row mapping does not derive it; without it Number
        // would leave out the PR prefix.
        row.reception = true;
        run.Write(header, row, header_build);
      }
    }

    statements::Open(db, rows,
                     std::string(kLineSelect) + types + std::string(kDocuments) + std::string(kByNumberAndLine), kTag,
                     {}, bound);
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TInterfaceRow row = LineRow(rows);
      // Without this test the row of nulls would be written as a record for a line that does not
      // exist. The document's header is already in the other file, and the note makes the request
      // end as an error.
      if (rows.FieldByName("Purchases_Sales_Id").IsNull()) {
        run.Note(" Documento sin renglones " + row.type_code + FormatGeneral(row.number));
        continue;
      }
      run.Write(detail, row, detail_build);
    }
    if (kind == "PI") {
      // The condition on the account also drops receptions without lines, so this loop needs no
      // test for a missing one.
      statements::Open(db, rows,
                       std::string(kLineSelect) + receptions + std::string(kDocuments) +
                           " AND a.[Account]='*reception*'" + std::string(kByNumberAndLine),
                       kTag, {}, bound);
      for (rows.First(); !rows.Eof(); rows.Next()) {
        TInterfaceRow row = LineRow(rows);
        row.reception = true;
        // Lines are chosen by one account and written with another: the reception account selects
        // them, the payable account goes into the record.
        row.account = payable_account;
        run.Write(detail, row, detail_build);
      }
    }

    // Messages do not hold the files back: both are attached, marked in their description.
    // Exceptions thrown while the records are built leave before this point, so those requests get
    // no files.
    const std::string description = run.Collected().empty() ? std::string() : "***ERROR*** " + run.Collected();
    AttachArchive(db, CurrentId, company, header_name, header, description);
    AttachArchive(db, CurrentId, company, detail_name, detail, description);
  } catch (const ushk::EOutOfRange& e) {
    return "Error: Importe fuera de rango en " + std::string(e.what());
  } catch (const ushk::ENoRate&) {
    // The exception's own text is not needed: Rate has already collected the day without a rate,
    // along with any earlier messages.
    return "Error: " + run.Collected();
  } catch (const addons::EAddonSetting& e) {
    return e.what();
  } catch (const std::exception& e) {
    return addons::InterruptedAnswer("", e.what());
  }
  return run.Collected().empty() ? "OK" : "Error: " + run.Collected();
}

}  // namespace brulon
