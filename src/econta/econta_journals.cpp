// The journal-entries document (PolizasPeriodo 1.3) of a company's month:
// every posted journal a Poliza, every line a Transaccion, and under each
// line its receipts and payments.
#include "econta/econta_journals.h"

#include <exception>
#include <map>
#include <stdexcept>
#include <vector>

#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "econta/econta_document.h"
#include "econta/econta_schema.h"
#include "econta/polizas_binding.h"

namespace brulon {

using econta::TEContaRequest;
using econta::TJournalObserver;
using statements::Param;
using namespace polizas13;

namespace {

constexpr std::string_view kTag = "TprocessSATeConta1_3.CreateXMLPolizas";

// The filter's text, an account number, goes in as *currentid*; the Id that comes back is what the
// journal lines store in their Account column.
constexpr std::string_view kSelectAccountFilter =
    "SELECT Id FROM *database*.gl_accounts WHERE Account = '*currentid*' AND Company = '*econtacompany*'";
// Same pattern for a contact, looked up by Tax_Id; the Id found is compared with the lines'
// Contact column.
constexpr std::string_view kSelectContactFilter =
    "SELECT Id FROM *database*.contacts_legal_entities WHERE Tax_Id = '*currentid*' AND Company = '*econtacompany*'";
// The month is compared with two text spellings, both supplied by MonthTextParams. Status 70 is
// the posted state. The text ends in a space because the optional line filter or the ordering is
// appended directly to it.
constexpr std::string_view kSelectJournals =
    "SELECT * FROM *database*.gl_journals_master WHERE Company = '*econtacompany*' AND Year = '*econtayear*' "
    "AND Month IN ('*econtamonthshort*', '*econtamonthtwo*') AND Status = 70 ";
// Selects whole journals, not lines: a journal qualifies when at least one of its lines matches,
// and kSelectLines then reads all of its lines, including those of other accounts or contacts.
// Adding 0 makes the month text a number, so '03' compares as 3.
constexpr std::string_view kJournalsWithLinesOf =
    "AND Id IN (SELECT DISTINCT Id_Journal FROM *database*.gl_journals_detail WHERE *filtercolumn* = '*filterid*' "
    "AND Company = '*econtacompany*' AND Month = ('*econtamonth*' + 0) AND Year = *econtayear*) ";
// Kept apart so that it can follow the optional filter; an AND after ORDER BY would not be valid
// SQL.
constexpr std::string_view kJournalsOrder = "ORDER BY Type_Doc, Number";
// The electronic invoice of a line's UUID: the first row with that UUID.
constexpr std::string_view kSelectLines =
    "SELECT jd.*, a.Account AS Number_Account, a.Description AS Description_account, "
    "(SELECT ei.Currency_Id FROM *database*.electronic_invoice ei WHERE ei.UUID = jd.SAT_Cfdi_UUID LIMIT 1) "
    "AS Invoice_Currency_Id, "
    "(SELECT ei.Currency_Exchange FROM *database*.electronic_invoice ei WHERE ei.UUID = jd.SAT_Cfdi_UUID LIMIT 1) "
    "AS Invoice_Currency_Exchange "
    "FROM *database*.gl_journals_detail jd LEFT JOIN *database*.gl_accounts a ON jd.Account = a.Id "
    "WHERE jd.Id_Journal = '*currentid*' ORDER BY jd.Line";
// The receipts and payments of all lines of a journal, read once per journal.
constexpr std::string_view kSelectDocuments =
    "SELECT d.* FROM *database*.gl_journals_detail_documents d "
    "JOIN *database*.gl_journals_detail jd ON jd.Id = d.Id_Detail WHERE jd.Id_Journal = '*currentid*' "
    "ORDER BY d.Id_Detail, d.Id";
// The join reaches the payments through the journal's lines, so one query serves the whole
// journal. Ordering by Id within a line fixes the order of the payment elements between runs.
constexpr std::string_view kSelectPayments =
    "SELECT p.* FROM *database*.gl_journals_detail_payments p "
    "JOIN *database*.gl_journals_detail jd ON jd.Id = p.Id_Detail WHERE jd.Id_Journal = '*currentid*' "
    "ORDER BY p.Id_Detail, p.Id";

// Serves both as the reason written to the queue row and as the returned text.
constexpr std::string_view kBadRequestType = "Error:Tipo de Solicitud Inválido. Valores permitidos AF,FC,DE,CO.";
constexpr std::string_view kNoJournals = "No fue posible abrir la tabla gl_journals";

// Settings read once per request and shared by all its journals. They decide how journals are
// numbered and described and how currencies and rates are written.
struct TSettings {
  // When set, NumUnIdenPol takes the journal's Reference in place of its Number.
  bool number_is_reference = false;
  // When set, the Reference goes in front of the journal's description in Concepto.
  bool include_reference = false;
  // When set, the line's own dollar rate replaces the rates of its receipts and payments, except
  // on the items built from the journal's treasury columns.
  bool rate_from_usd = false;
  // Lists of codes that stand for pesos and for dollars. They are searched with a lower-cased
  // code, so the entries have to be in lower case to match.
  std::string mxn, usd;
};

// The rows of `rows` by their Id_Detail, in the order the database gave them.
std::map<std::string, std::vector<size_t>> RowsByLine(const TDataset& rows) {
  // Holds row numbers rather than copies, so the map is of use only together with the dataset it
  // was built from. Rows 0, 1 and 2 with Id_Detail 7, 7 and 9 give 7 -> {0, 1} and 9 -> {2}. A
  // line without rows has no entry.
  std::map<std::string, std::vector<size_t>> by_line;
  for (size_t i = 0; i < rows.RecordCount(); ++i) by_line[NoNullString(rows.ValueAt(i, "Id_Detail"))].push_back(i);
  return by_line;
}

// Writes the lines of one journal. It holds references to the settings and to the journals
// dataset, and reads treasury columns from whatever row that dataset stands on, so it must be used
// before the dataset moves on. The only state it carries is the dollar rate of the line being
// written.
class TJournalWriter {
 public:
  TJournalWriter(const TSettings& settings, const TDataset& journal) : settings_(settings), journal_(journal) {}

  // A line and its children, kind by kind in the schema's order: a line
  // whose rows mix receipts and payments stays valid.
  void WriteLine(const TXMLPolizas_Poliza& poliza, const TDataset& lines, const TDataset& documents,
                 const std::vector<size_t>& line_documents, const TDataset& payments,
                 const std::vector<size_t>& line_payments) {
    // The line is read from the current row of `lines`, while documents and payments are reached
    // by row number; their own cursors are not moved here.
    TXMLPolizas_Poliza_Transaccion line = poliza.Add();
    line.Set_NumCta(lines.AsString("Number_Account"));
    line.Set_DesCta(lines.AsString("Description_account"));
    line.Set_Concepto(Concept(lines.AsString("Description")));
    line.Set_Debe(econta::AmountText(econta::NumberOf(lines.FieldByName("Debit"))));
    line.Set_Haber(econta::AmountText(econta::NumberOf(lines.FieldByName("Credit"))));
    // Has to be set before the first child item, because Override reads it. Setting it on every
    // line keeps the rate of the previous line from leaking into this one.
    usd_rate_ = RateMoney(econta::NumberOf(lines.FieldByName("Source_Currency_Exchange_USD_To_Local")));
    // These four helpers read one field of a row by number. The text forms go through
    // NoNullString, so a single empty() test can decide whether an element or an optional
    // attribute is written.
    auto document = [&](size_t i, std::string_view field) { return NoNullString(documents.ValueAt(i, field)); };
    auto payment = [&](size_t i, std::string_view field) { return NoNullString(payments.ValueAt(i, field)); };
    auto document_number = [&](size_t i, std::string_view field) {
      return econta::NumberOf(documents.ValueAt(i, field));
    };
    auto payment_number = [&](size_t i, std::string_view field) { return econta::NumberOf(payments.ValueAt(i, field)); };

    // CompNal: the line's own, then its documents'.
    if (const std::string uuid = lines.AsString("SAT_Cfdi_UUID"); !uuid.empty()) {
      auto item = line.Get_CompNal().Add();
      item.Set_UUID_CFDI(uuid);
      item.Set_RFC(lines.AsString("SAT_Cfdi_TaxId"));
      item.Set_MontoTotal(econta::AmountText(econta::NumberOf(lines.FieldByName("SAT_Cfdi_Amount"))));
      // Currency and rate come from the invoice found by UUID, not from the line. When no invoice
      // has that UUID both columns are NULL.
      item.Set_Moneda(Currency(lines.AsString("Invoice_Currency_Id")));
      const double rate = econta::NumberOf(lines.FieldByName("Invoice_Currency_Exchange"));
      // A rate of 0 stands for no rate and is written as 1. A stored 17.2500 comes out as 17.25.
      item.Set_TipCamb(rate == 0 ? "1" : RateMoney(rate));
      // Must come after Set_TipCamb, since it overwrites the same attribute when the dollar rate
      // setting is on.
      Override(item);
    }
    // The document rows are walked three times, once per kind of receipt. Each pass tests its own
    // key column, so one row that has both a UUID and a foreign invoice number yields two
    // elements, each in its place.
    for (size_t i : line_documents) {
      if (document(i, "SAT_Cfdi_UUID").empty()) continue;
      auto item = line.Get_CompNal().Add();
      item.Set_UUID_CFDI(document(i, "SAT_Cfdi_UUID"));
      item.Set_RFC(document(i, "SAT_Cfdi_TaxId"));
      item.Set_MontoTotal(econta::AmountText(document_number(i, "SAT_Cfdi_Amount")));
      item.Set_Moneda(Currency(document(i, "SAT_Cfdi_Currency")));
      item.Set_TipCamb(RateMoney(document_number(i, "SAT_Cfdi_Exchange")));
      Override(item);
    }
    for (size_t i : line_documents) {
      // The folio number is the key of this kind: 0 means that the row holds no such receipt.
      const int64_t folio = NoNullNumber(documents.ValueAt(i, "CFD_CBB_Number")).AsInteger();
      if (folio == 0) continue;
      auto item = line.Get_CompNalOtr().Add();
      if (!document(i, "CFD_CBB_Serie").empty()) item.Set_CFD_CBB_Serie(document(i, "CFD_CBB_Serie"));
      item.Set_CFD_CBB_NumFol(static_cast<int32_t>(folio));
      item.Set_MontoTotal(econta::AmountText(document_number(i, "CFD_CBB_Amount")));
      item.Set_RFC(document(i, "CFD_CBB_TaxId"));
      // Written as stored, without the peso and dollar lists, and left out when empty rather than
      // defaulting to MXN.
      if (!document(i, "CFD_CBB_Currency").empty()) item.Set_Moneda(document(i, "CFD_CBB_Currency"));
      item.Set_TipCamb(RateMoney(document_number(i, "CFD_CBB_Exchange")));
      Override(item);
    }
    // Third pass, keyed by the foreign invoice number. The tax id is optional, and an empty
    // currency becomes MXN through Currency.
    for (size_t i : line_documents) {
      if (document(i, "Foreign_Invoice_Number").empty()) continue;
      auto item = line.Get_CompExt().Add();
      item.Set_NumFactExt(document(i, "Foreign_Invoice_Number"));
      if (!document(i, "Foreign_TaxId").empty()) item.Set_TaxID(document(i, "Foreign_TaxId"));
      item.Set_MontoTotal(econta::AmountText(document_number(i, "Foreign_Amount")));
      item.Set_Moneda(Currency(document(i, "Foreign_Currency")));
      item.Set_TipCamb(RateMoney(document_number(i, "Foreign_Exchange")));
      Override(item);
    }

    // Cheque: the journal's own treasury columns, then the line's payments.
    const std::string treasury = journal_.AsString("Treasury_Type");
    if (treasury == "Ch") {
      auto item = line.Get_Cheque().Add();
      item.Set_Num(journal_.AsString("Treasury_Check_Number"));
      item.Set_BanEmisNal(journal_.AsString("Treasury_Source_Bank_Id"));
      item.Set_CtaOri(journal_.AsString("Treasury_Source_Bank_Account"));
      item.Set_Fecha(econta::DateText(journal_.FieldByName("Treasury_Date")));
      item.Set_Benef(journal_.AsString("Treasury_Beneficiary"));
      item.Set_RFC(journal_.AsString("Treasury_Beneficiary_Tax_Id"));
      item.Set_Monto(econta::AmountText(econta::NumberOf(journal_.FieldByName("Treasury_Amount"))));
      // Treasury amounts are stated in pesos at a fixed rate. Override is not called here, so the
      // dollar rate setting does not change them.
      item.Set_Moneda("MXN");
      item.Set_TipCamb("1.0");
    }
    // Payment rows are walked once per kind, as the documents are: a row with a check number and
    // an origin account gives both a Cheque and a Transferencia.
    for (size_t i : line_payments) {
      if (payment(i, "Check_Number").empty()) continue;
      auto item = line.Get_Cheque().Add();
      item.Set_Num(payment(i, "Check_Number"));
      if (!payment(i, "Check_National_Bank_Issuer").empty())
        item.Set_BanEmisNal(payment(i, "Check_National_Bank_Issuer"));
      if (!payment(i, "Check_Foreign_Bank_Issuer").empty())
        item.Set_BanEmisExt(payment(i, "Check_Foreign_Bank_Issuer"));
      item.Set_CtaOri(payment(i, "Check_Origin_Account"));
      // The date is passed as the database value, not as text from the payment helper, because
      // DateText does the formatting.
      item.Set_Fecha(econta::DateText(payments.ValueAt(i, "Check_Date")));
      item.Set_Benef(payment(i, "Check_Beneficiary"));
      item.Set_RFC(payment(i, "Check_TaxId"));
      item.Set_Monto(econta::AmountText(payment_number(i, "Check_Amount")));
      if (!payment(i, "Check_Currency").empty()) item.Set_Moneda(payment(i, "Check_Currency"));
      item.Set_TipCamb(RateMoney(payment_number(i, "Check_Exchange")));
      Override(item);
    }

    // Transferencia: likewise.
    if (treasury == "Tr") {
      auto item = line.Get_Transferencia().Add();
      item.Set_CtaOri(journal_.AsString("Treasury_Source_Bank_Account"));
      item.Set_BancoOriNal(journal_.AsString("Treasury_Source_Bank_Id"));
      item.Set_CtaDest(journal_.AsString("Treasury_Beneficiary_Bank_Account"));
      item.Set_BancoDestNal(journal_.AsString("Treasury_Beneficiary_Bank_Id"));
      item.Set_Fecha(econta::DateText(journal_.FieldByName("Treasury_Date")));
      item.Set_Benef(journal_.AsString("Treasury_Beneficiary"));
      item.Set_RFC(journal_.AsString("Treasury_Beneficiary_Tax_Id"));
      item.Set_Monto(econta::AmountText(econta::NumberOf(journal_.FieldByName("Treasury_Amount"))));
      item.Set_Moneda("MXN");
      item.Set_TipCamb("1.0");
    }
    for (size_t i : line_payments) {
      // The origin account is the key of a transfer: a row without one produces no Transferencia,
      // even if its other transfer columns are filled.
      if (payment(i, "Transfer_Origin_Account").empty()) continue;
      auto item = line.Get_Transferencia().Add();
      item.Set_CtaOri(payment(i, "Transfer_Origin_Account"));
      // National and foreign banks are separate attributes, each written only when its column has
      // a value; origin and destination are decided independently.
      if (!payment(i, "Transfer_National_Bank_Issuer").empty())
        item.Set_BancoOriNal(payment(i, "Transfer_National_Bank_Issuer"));
      if (!payment(i, "Transfer_Foreign_Bank_Issuer").empty())
        item.Set_BancoOriExt(payment(i, "Transfer_Foreign_Bank_Issuer"));
      item.Set_CtaDest(payment(i, "Transfer_Target_Account"));
      if (!payment(i, "Transfer_National_Bank_Destination").empty())
        item.Set_BancoDestNal(payment(i, "Transfer_National_Bank_Destination"));
      if (!payment(i, "Transfer_Foreign_Bank_Destination").empty())
        item.Set_BancoDestExt(payment(i, "Transfer_Foreign_Bank_Destination"));
      item.Set_Fecha(econta::DateText(payments.ValueAt(i, "Transfer_Date")));
      item.Set_Benef(payment(i, "Transfer_Beneficiary"));
      item.Set_RFC(payment(i, "Transfer_TaxId"));
      item.Set_Monto(econta::AmountText(payment_number(i, "Transfer_Amount")));
      if (!payment(i, "Transfer_Currency").empty()) item.Set_Moneda(payment(i, "Transfer_Currency"));
      item.Set_TipCamb(RateMoney(payment_number(i, "Transfer_Exchange")));
      Override(item);
    }

    // Rows that name another payment method, written last to keep the order of the kinds.
    for (size_t i : line_payments) {
      if (payment(i, "Other_Payment").empty()) continue;
      auto item = line.Get_OtrMetodoPago().Add();
      item.Set_MetPagoPol(payment(i, "Other_Payment"));
      item.Set_Fecha(econta::DateText(payments.ValueAt(i, "Other_Date")));
      item.Set_Benef(payment(i, "Other_Beneficiary"));
      item.Set_RFC(payment(i, "Other_TaxId"));
      item.Set_Monto(econta::AmountText(payment_number(i, "Other_Amount")));
      // An empty currency becomes MXN here, whereas cheques and transfers leave the attribute out.
      item.Set_Moneda(Currency(payment(i, "Other_Currency")));
      const Value& rate = payments.ValueAt(i, "Other_Exchange");
      // A NULL rate leaves TipCamb out, while a stored 0 is still written. With the dollar rate
      // setting on, Override adds the attribute even for a NULL rate.
      if (!rate.IsNull()) item.Set_TipCamb(econta::RateText(econta::NumberOf(rate)));
      Override(item);
    }
  }

  // Gives a text that is never empty: blanks are trimmed, and a text of nothing but spaces becomes
  // three dots. Public because the journal's own Concepto uses it as well as the lines.
  static std::string Concept(std::string_view text) {
    std::string trimmed(Trim(text));
    return trimmed.empty() ? "..." : trimmed;
  }

 private:
  // A rate in the money form (four decimals at most, no trailing zeros),
  // which always fits the schema's five decimals.
  static std::string RateMoney(double value) { return TCurrency::FromDouble(value).ToText(); }

  // The currency code rule: a code found in the peso list reads MXN, one
  // found in the dollar list USD (which wins), an empty code MXN.
  std::string Currency(const std::string& code) const {
    // This return must come first. An empty string is found at position 0 of every string, even an
    // empty one, so the tests below would turn a missing currency into USD.
    if (code.empty()) return "MXN";
    const std::string lower = LowerCase(code);
    // A code found in neither list is returned unchanged and in its own case, so EUR stays EUR
    // when the lists do not contain it.
    std::string result = code;
    // The match is a plain substring search. With a peso list of "mn,pesos" the code MN is lowered
    // to mn, found at position 0, and written as MXN.
    if (settings_.mxn.find(lower) != std::string::npos) result = "MXN";
    if (settings_.usd.find(lower) != std::string::npos) result = "USD";
    return result;
  }

  // A template because the receipt and payment elements are different binding types that share
  // only Set_TipCamb. The setter has to be callable on a const item.
  template <class Item>
  void Override(const Item& item) const {
    if (settings_.rate_from_usd) item.Set_TipCamb(usd_rate_);
  }

  const TSettings& settings_;
  const TDataset& journal_;
  // Rate of the current line, already formatted; it has no meaning before WriteLine sets it.
  std::string usd_rate_;
};

}  // namespace

// Reads the request, refuses a wrong kind, resolves the filters, selects the journals, builds the
// document tree and saves it. Errors while building are caught and become the outcome, so that
// CloseRequest still ends the request. An exception raised before the try block leaves this
// function and is the caller's to handle.
std::string econta::CreateXMLPolizas(TZRKUserSession& db, const std::string& vid,
                                     const TJournalObserver& observer) {
  TEContaRequest request;
  if (!econta::ReadEContaRequest(db, vid, request)) return "Error: No recs";

  // 1. The kind of request.
  const std::string request_type = UpperCase(request.Parameter(2));
  // The parameter is upper-cased first, so "af" is accepted and appears in the document as AF.
  if (request_type != "AF" && request_type != "FC" && request_type != "DE" && request_type != "CO") {
    TFinishOptions options;
    options.record_delivery_time = false;
    const std::string finished = FinishQueueRow(db, vid, kBadRequestType, options);
    // If the refusal cannot be written to the row, the request has not ended, so this is raised
    // instead of returning as if it had.
    if (!IsOkResult(finished)) throw std::runtime_error(finished);
    return std::string(kBadRequestType);
  }
  const std::string number_text = request.Parameter(3);
  const std::string account = request.Parameter(4);
  const std::string contact = request.Parameter(5);

  // 2. The company, its settings and the filters.
  TQuery entity;
  statements::Open(db, entity, "SELECT * FROM *database*.[legal_entities] where [Id]='*currentid*';", kTag,
                   request.company);
  // The configuration file has to be set before the ParametersEntityRead calls below, which read
  // the company's own settings. A company that was not found gives an empty name.
  db.ParametersEntitySet(entity.IsEmpty() ? "" : entity.AsString("Config_File"));
  TSettings settings;
  // The comparison is exact: anything but "true" counts as off, including "True". The database
  // settings use "on" and "off" instead.
  settings.number_is_reference = db.ParametersEntityRead(econta::kSettingsSection, "GLNumberYourReference", "false") == "true";
  settings.include_reference = db.ParametersDatabaseRead("eConta", "includeReference", "off") == "on";
  settings.rate_from_usd = db.ParametersEntityRead(econta::kSettingsSection, "TipCambFromUSDToLocal", "false") == "true";
  settings.mxn = db.ParametersDatabaseRead("Currencies", "MXN", "");
  settings.usd = db.ParametersDatabaseRead("Currencies", "USD", "");

  econta::TCloseRequest close;
  close.delivery_file = false;
  std::string progress;
  // Captures progress by reference, so the message shows its value at the time of the failure,
  // normally the number of the journal being written.
  close.on_error = [&progress](const std::string& message) {
    return "Error al generar las Pólizas " + progress + " " + message;
  };
  // A filter must name exactly one row of the company: otherwise the request
  // ends here rather than sending the whole month.
  auto filter_id = [&](std::string_view sql, const std::string& value, std::string_view what,
                       std::string& id) -> std::string {
    TQuery rows;
    // The value fills *currentid* in both filter queries; the company parameter keeps a match in
    // another company from counting.
    std::string answer = db.OpenDataset(rows, sql, "", value, kTag, {Param("econtacompany", request.company)});
    if (!IsOkResult(answer)) return answer;
    // No row and several rows are both refused, with different words: 0 rows give "no existe", 2
    // rows give "está repetido".
    if (rows.RecordCount() != 1)
      return "Error: " + std::string(what) + " " + value + (rows.IsEmpty() ? " no existe" : " está repetido") +
             " en la empresa";
    id = rows.AsString("Id");
    return "OK";
  };
  std::string account_id, contact_id;
  std::string outcome = "OK";
  // The contact is looked up only if the account filter passed or was not given, so the first
  // error is the one reported.
  if (!account.empty()) outcome = filter_id(kSelectAccountFilter, account, "La cuenta", account_id);
  if (IsOkResult(outcome) && !contact.empty())
    outcome = filter_id(kSelectContactFilter, contact, "El contacto con RFC", contact_id);
  // Ends the request with the filter's message before any journal is read.
  if (!IsOkResult(outcome)) {
    close.outcome = outcome;
    return econta::CloseRequest(db, request, std::move(close));
  }
  const std::string tax_id = entity.IsEmpty() ? "" : entity.AsString("Tax_Id");
  close.base_name = econta::FileBaseName(tax_id, request.year, request.month, "PL");

  // 3. The journals.
  std::string sql(kSelectJournals);
  TSqlParams params{Param("econtamonth", request.month), Param("econtayear", std::to_string(request.year)),
                    Param("econtacompany", request.company)};
  for (TSqlParam& month : MonthTextParams(request.month)) params.push_back(std::move(month));
  // With both filters given, both must resolve, but the contact alone selects the journals.
  if (!contact_id.empty() || !account_id.empty()) {
    sql += kJournalsWithLinesOf;
    params.push_back(Param("filterid", contact_id.empty() ? account_id : contact_id));
    // A column name, not a value, so it is passed as an Identifier. The placeholder is spelled
    // here with its asterisks, while Param takes the bare name.
    params.push_back(TSqlParam{"*filtercolumn*", contact_id.empty() ? "Account" : "Contact",
                               TSqlParamKind::Identifier, false});
  }
  sql += kJournalsOrder;
  TQuery journals;
  if (!IsOkResult(db.OpenDataset(journals, sql, "", "", kTag, params))) return std::string(kNoJournals);

  // Declared outside the try because close.saved points to it and CloseRequest runs after the
  // block has ended.
  econta::TSavedDocument saved;
  try {
    // 4. Header.
    TXMLPolizas root = NewPolizas();
    econta::WriteSchemaAttributes(root, kNamespace, "PolizasPeriodo_1_3.xsd", false);
    root.Set_Version("1.3");
    root.Set_RFC(tax_id);
    root.Set_Mes(request.month);
    root.Set_Anio(static_cast<int32_t>(request.year));
    root.Set_TipoSolicitud(request_type);
    // Optional attributes go only with a value: the schema refuses an empty one.
    if (!number_text.empty()) {
      // The number goes in one of two attributes according to the kind: AF and FC carry it as
      // NumOrden, DE and CO as NumTramite.
      if (request_type == "AF" || request_type == "FC")
        root.Set_NumOrden(number_text);
      else
        root.Set_NumTramite(number_text);
    }

    // 5, 6. Journals and their lines.
    const std::string total = std::to_string(journals.RecordCount());
    int count = 0;
    for (journals.First(); !journals.Eof(); journals.Next()) {
      TXMLPolizas_Poliza poliza = root.Add();
      ++count;
      // Every hundredth journal updates the row: 250 journals write 100/250 and 200/250. The
      // observer then hears of that journal twice, here and in the ordinary call below.
      if (count % 100 == 0) {
        econta::WriteProgress(db, vid, std::to_string(count) + "/" + total);
        Notify(observer, count, 0, true);
      }
      // Does two jobs: it names the journal in an error message and is the default NumUnIdenPol,
      // so it must be set before either use.
      progress = std::to_string(NoNullNumber(journals.FieldByName("Number")).AsInteger());
      Notify(observer, count, 0, false);
      poliza.Set_NumUnIdenPol(settings.number_is_reference ? journals.AsString("Reference") : progress);
      poliza.Set_Fecha(econta::DateText(journals.FieldByName("Date")));
      const std::string description = journals.AsString("Description");
      // With the reference included and both texts empty, the joined text is a single space, which
      // Concept turns into three dots.
      poliza.Set_Concepto(TJournalWriter::Concept(
          settings.include_reference ? journals.AsString("Reference") + " " + description : description));

      const std::string journal_id = journals.AsString("Id");
      TQuery lines, documents, payments;
      statements::Open(db, lines, kSelectLines, kTag, journal_id);
      statements::Open(db, documents, kSelectDocuments, kTag, journal_id);
      statements::Open(db, payments, kSelectPayments, kTag, journal_id);
      const auto documents_of = RowsByLine(documents);
      const auto payments_of = RowsByLine(payments);
      // An empty list that can be passed by reference for a line without rows; both sides of the
      // conditionals below are then the same type and nothing is copied.
      static const std::vector<size_t> kNone;
      // Created anew for each journal, while the dataset stands on that journal's row.
      TJournalWriter writer(settings, journals);
      for (lines.First(); !lines.Eof(); lines.Next()) {
        // The maps are keyed by Id_Detail as text, so the line's Id is read as text to match.
        const std::string line_id = lines.AsString("Id");
        auto d = documents_of.find(line_id);
        auto p = payments_of.find(line_id);
        writer.WriteLine(poliza, lines, documents, d == documents_of.end() ? kNone : d->second, payments,
                         p == payments_of.end() ? kNone : p->second);
      }
    }
    progress = "Termino todo el proceso";
    // From here on a failure, for instance while saving, is reported with this text instead of the
    // last journal's number.
    progress = "Se ejecutaron Frees";

    // 8, 9. The file as the root serialises, default namespace kept.
    saved = econta::SaveDocumentFile(db, root.XML(), false);
    // Set only after the save succeeded, so a failed build leaves no document for CloseRequest to
    // take up from here.
    close.saved = &saved;
    close.schema = econta::kPolizasSchema;
    close.outcome = "OK";
  } catch (const std::exception& e) {
    close.outcome = econta::FailedOutcome(db, close, e);
  }
  // Success and failure while building meet here. The request is moved in, so close must not be
  // used afterwards.
  return econta::CloseRequest(db, request, std::move(close));
}

}  // namespace brulon
