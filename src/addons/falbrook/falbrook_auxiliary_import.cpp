// The outside ledger's auxiliary (one line per posting) into the imported
// journals: a gl_journals_import_master row per workbook and a
// gl_journals_import_detail row per sheet line, each line linked to the
// company's electronic invoice of its document number. A workbook is one
// unit with its invoice marks, inside the unit of the row's end: a failed
// one leaves nothing, and a retry never stores a batch twice.
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "addons/frame/addon_intake.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "office/spreadsheet_workbook.h"

namespace brulon {

namespace {

// Names the row's unit and the intake; the loader's queries and a failed workbook's log line go
// under kTag.
constexpr std::string_view kRowTag = "Taddon_falbrook_processFiles Xls_LoadAndFill_GlJournalsImport";
constexpr std::string_view kTag = "Taddon_falbrook_processFiles Insert Auxiliary";
constexpr std::string_view kSelectCompany = "SELECT * FROM *database*.[legal_entities] where [Id]='*currentid*';";
constexpr std::string_view kSelectAccounts =
    "SELECT [Id], [User_Field1], [User_Field2] FROM *database*.[gl_accounts] where company ='*currentid*'";
constexpr std::string_view kSelectPostingKeys =
    "SELECT [Id], [Credito] FROM *database*.[xx_posting_keys] where company ='*currentid*'";
// Only the queue row's company's invoices and contacts: another company's
// document of the same number is none of this batch's business.
constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [UUID], [Sender_TaxId], [Receptor_TaxId], [Total_Amount], [Currency_Id], [Currency_Exchange], "
    "[xx_polizas] FROM *database*.[electronic_invoice] WHERE [Unique_Id]='*currentid*' AND [Company]='*rowcompany*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContact =
    "SELECT [Tax_Id], [Role_Supplier_Creditor] FROM *database*.[contacts_legal_entities] "
    "WHERE [Id]='*currentid*' AND [Company]='*rowcompany*'";

// The values index kHeaders, `column_` and the cells of a line alike, so a new header needs its
// name at the same place in kHeaders and must stand before kHeaderCount, which sizes the three
// arrays.
enum THeaderKey {
  kType, kDocumentNo, kPostingDate, kText, kAccount, kClearingDoc, kClearing, kAmountLocal, kAmountLocal2,
  kLocalCurrency2, kTransactionCode, kVendor, kReference, kCustomer, kYearMonth, kAssignment, kTax, kPostingKey,
  kCurrency, kExchangeRate, kHeaderCount
};

// In lower case because ReadHeaders lowers and trims the sheet's text before it compares; a
// capital letter here would match no header.
constexpr std::string_view kHeaders[kHeaderCount] = {
    "type", "documentno", "pstng date", "text", "g/l", "clrng doc.", "clearing", "amount in local cur.",
    "amount in loc.curr.2", "lcur2", "transaction code", "vendor", "reference", "customer", "year/month",
    "assignment", "tx", "pk", "curr.", "eff.ex.rate"};

// Plain text columns and the header each is copied from.
constexpr std::pair<std::string_view, THeaderKey> kTextColumns[] = {
    {"Tipo_Poliza", kType},         {"NumUnidenPol", kDocumentNo},   {"Numcta", kAccount},
    {"xx_ClrngDoc", kClearingDoc},  {"xx_LCur2", kLocalCurrency2},   {"xx_TransactionCode", kTransactionCode},
    {"xx_vendor", kVendor},         {"xx_reference", kReference},    {"xx_customer", kCustomer},
    {"xx_assignment", kAssignment}, {"xx_tax", kTax},                {"xx_Curr", kCurrency}};

// The fields stay text: Linked compares them with "0" and "1" and takes an empty one as "0".
struct TAccountFlags {
  std::string user_field1, user_field2;
};

// An electronic invoice found for a document number, and the marks the
// workbook's lines leave on it.
struct TInvoiceLink {
  // Stays false when the query found nothing; the entry is kept all the same, so later lines of
  // that number do not ask again.
  bool found = false;
  std::string id;
  Value uuid, rfc, total, currency, exchange;
  // `polizas` is a list with a comma after each added number: "4711," becomes "4711,14711,". Year
  // and month are those of the last line read for the invoice.
  std::string polizas, year, month;
  bool marked = false;
};

// What is kept of a vendor's contact; a vendor without one is remembered too, with `found` false.
struct TContact {
  bool found = false;
  std::string tax_id;
  int64_t supplier_role = 0;
};

// Either step can give nothing: the text is no number in the regional format, or TCurrency cannot
// read it. The callers take nothing as zero.
std::optional<TCurrency> RegionalAmount(std::string_view text, const TRegionalFormat& format) {
  std::optional<std::string> number = RegionalNumberText(text, format);
  return number ? TCurrency::FromText(*number) : std::nullopt;
}

TCurrency Absolute(TCurrency value) { return value < TCurrency() ? -value : value; }

class TAuxiliaryLoader {
 public:
  // Serves the workbooks of one queue row in turn. ReadReferenceTables must succeed before the
  // first LoadWorkbook, or accounts count as unflagged and posting keys as unknown.
  TAuxiliaryLoader(TZRKUserSession& db, const TQuery& row, std::string company_tax_id, TRegionalFormat format)
      : db_(db),
        company_(row.AsString("Company")),
        batch_(row.AsString("Parameters_2")),
        description_(row.AsString("Parameters_3")),
        company_tax_id_(std::move(company_tax_id)),
        format_(format) {}

  // The company's accounts and posting keys, once per queue row. "OK" or the failure's text.
  std::string ReadReferenceTables() {
    TQuery accounts{"gl_accounts"};
    std::string result = db_.OpenDataset(accounts, kSelectAccounts, "", company_, kTag);
    if (!IsOkResult(result)) return result;
    // Ids are lowered here and at look-up, so letter case does not matter; of two ids that differ
    // in case alone, emplace keeps the first read.
    for (accounts.First(); !accounts.Eof(); accounts.Next())
      accounts_.emplace(LowerCase(accounts.AsString("Id")),
                        TAccountFlags{accounts.AsString("User_Field1"), accounts.AsString("User_Field2")});
    TQuery keys{"xx_posting_keys"};
    result = db_.OpenDataset(keys, kSelectPostingKeys, "", company_, kTag);
    if (!IsOkResult(result)) return result;
    // Credito 0 is a debit key for AddLine and Linked, and an empty one counts as 0.
    for (keys.First(); !keys.Eof(); keys.Next())
      posting_keys_.emplace(LowerCase(keys.AsString("Id")), keys.FieldByName("Credito").IsNull() ? 0
                                                                                             : keys.AsInteger("Credito"));
    return "OK";
  }

  // One workbook, whole or not at all; `row_counter` is the sheet row
  // reached (1 while the headers are read). Throws on any failure.
  void LoadWorkbook(const std::filesystem::path& file, int& row_counter) {
    row_counter = 1;
    // The marks belong to one workbook's unit. If they were kept, the next workbook would write
    // marks of one that was undone. Accounts, posting keys and contacts are only read, so they
    // stay.
    invoices_.clear();
    TTransactionGuard unit(db_);
    // The detail lines carry this id as Id_Batch, which ties them to the master row.
    const std::string batch_id = db_.NewId10();
    RequireOk(db_.InsertRow("gl_journals_import_master", {{"Batch", Value(batch_)},
                                                          {"Description", Value(description_)},
                                                          {"Company", Value(company_)},
                                                          {"Id", Value(batch_id)}}));
    TXlsWorkbook workbook = TXlsWorkbook::Open(file);
    workbook.SetActiveSheet(1);
    ReadHeaders(workbook);
    TTableRows rows("gl_journals_import_detail", Columns());
    // Sheets of one archive may have different headers, so the insert's columns and their
    // positions are built anew for each workbook, after ReadHeaders.
    column_index_.clear();
    for (size_t i = 0; i < rows.Columns().size(); ++i) column_index_.emplace(rows.Columns()[i], i);
    row_counter = 2;
    int first_row = row_counter;  // the sheet row of the first line not yet written
    // A sheet without a "g/l" header stores its master row and no lines. Otherwise the first blank
    // account cell ends the sheet, whatever stands below it.
    if (column_[kAccount] > 0) {
      for (; !Trim(workbook.CellText(row_counter, column_[kAccount])).empty(); ++row_counter) {
        AddLine(workbook, row_counter, rows, batch_id);
        // Bounds the size of one insert. Lines start at sheet row 2, so the 2000th is row 2001:
        // Flush gets `first_row` 2 and the next block begins at 2002.
        if (rows.Rows().size() >= kRowsPerInsert) {
          Flush(rows, first_row, row_counter);
          first_row = row_counter + 1;
        }
      }
    }
    // Writes the remaining lines. `row_counter` is already past the last one, so Flush has to be
    // told where the block began.
    Flush(rows, first_row, row_counter);
    // Done after the lines, so that an invoice named by many of them is updated once, and before
    // the commit, so that marks and lines stand or fall together.
    for (const auto& [number, invoice] : invoices_)
      if (invoice.marked)
        RequireOk(db_.UpdateRow("electronic_invoice", invoice.id, {{"xx_anio", Value(invoice.year)},
                                                                   {"xx_mes", Value(invoice.month)},
                                                                   {"xx_polizas", Value(invoice.polizas)}}));
    unit.Commit();
  }

 private:
  static constexpr size_t kRowsPerInsert = 2000;

  // Writes the lines kept since sheet row `first_row`. When the database
  // refuses them, the lines are tried one by one so that `row_counter` names
  // the refused line; the workbook's transaction undoes them all anyway.
  void Flush(TTableRows& rows, int first_row, int& row_counter) {
    const std::string result = rows.Insert(db_, db_.EntityDatabase());
    if (!IsOkResult(result)) {
      TTableRows single(rows.Table(), rows.Columns());
      for (size_t i = 0; i < rows.Rows().size(); ++i) {
        single.Clear();
        single.Append() = rows.Rows()[i];
        const std::string line_result = single.Insert(db_, db_.EntityDatabase());
        if (!IsOkResult(line_result)) {
          // A block that starts at sheet row 2002 and has its third line refused gives i = 2 and
          // reports row 2004.
          row_counter = first_row + static_cast<int>(i);
          throw std::runtime_error(line_result);
        }
      }
      // Reached when each line goes in alone though the block did not; `row_counter` then keeps
      // the row the scan had reached.
      throw std::runtime_error(result);
    }
    rows.Clear();
  }

  void ReadHeaders(const TXlsWorkbook& workbook) {
    // The same loader reads one workbook after another, so the columns of the sheet before must be
    // forgotten.
    for (int& column : column_) column = 0;
    for (int col = 1;; ++col) {
      const std::string header = LowerCase(Trim(workbook.CellText(1, col)));
      // Headers are read up to the first blank cell of row 1; one to the right of a gap is not
      // seen.
      if (header.empty()) break;
      for (int key = 0; key < kHeaderCount; ++key)
        if (kHeaders[key] == header) column_[key] = col;  // the right-most one counts
    }
  }

  bool Has(THeaderKey key) const { return column_[key] > 0; }

  // The columns this sheet fills, in a fixed order.
  std::vector<std::string> Columns() const {
    // AddLine fills these four on each line. The others are listed under the same Has conditions
    // that AddLine tests before it sets them, so the two methods must change together.
    std::vector<std::string> columns = {"Id", "Id_Batch", "Company", "Status"};
    for (const auto& [column, key] : kTextColumns)
      if (Has(key)) columns.emplace_back(column);
    if (Has(kYearMonth)) columns.insert(columns.end(), {"Anio", "Mes"});
    if (Has(kPostingDate)) columns.emplace_back("Fecha_Poliza");
    if (Has(kText)) columns.insert(columns.end(), {"Concepto_Poliza", "Concepto_Transaccion"});
    if (Has(kClearing)) columns.emplace_back("xx_Clearing");
    if (Has(kAmountLocal2)) columns.emplace_back("xx_AmountLCurr2");
    if (Has(kExchangeRate)) columns.emplace_back("xx_ExchangeGL");
    if (Has(kAmountLocal)) columns.insert(columns.end(), {"Debe", "Haber", "xx_Post_Key"});
    if (Has(kDocumentNo))
      columns.insert(columns.end(), {"UUID_CFDI", "RFC_CFDI", "MontoTotal_CFDI", "Moneda_CFDI", "TipCamb_CFDI",
                                     "NumFactExt", "TaxID_Ext", "MontoTotal_Ext", "Moneda_Ext", "TipCamb_Ext"});
    return columns;
  }

  // Turns one sheet row into one entry of `rows`, which Flush writes later. The period is cut
  // before LinkInvoice is called, because the invoice's marks need the year and month.
  void AddLine(const TXlsWorkbook& workbook, int sheet_row, TTableRows& rows, const std::string& batch_id) {
    std::string cells[kHeaderCount];
    // Cells of missing headers stay empty, so the code below may read them without asking.
    for (int key = 0; key < kHeaderCount; ++key)
      if (column_[key] > 0) cells[key] = workbook.CellText(sheet_row, column_[key]);
    std::vector<Value>& line = rows.Append();
    // Does not test whether the column was found: it may be called only with names that Columns()
    // listed for this sheet.
    auto set = [&](std::string_view column, Value value) { line[column_index_.find(column)->second] = std::move(value); };

    const std::string& posting_key = cells[kPostingKey];
    std::string year, month;
    if (Has(kYearMonth)) {
      const std::string& period = cells[kYearMonth];
      // The year is the first four characters and the month the two after the separator: "2024/03"
      // gives "2024" and "03", "2024/3" is padded to "03", and "2024" alone leaves the month
      // empty.
      year = Trim(period.substr(0, std::min<size_t>(4, period.size())));
      month = period.size() > 5 ? std::string(Trim(period.substr(5, 2))) : std::string();
      if (month.size() == 1) month = "0" + month;
      set("Anio", Value(year));
      set("Mes", Value(month));
    }
    for (const auto& [column, key] : kTextColumns)
      if (Has(key)) set(column, Value(cells[key]));
    if (Has(kDocumentNo)) LinkInvoice(cells, year, month, set);
    if (Has(kPostingDate)) {
      // A date such as 31.12.2024 becomes 31/12/2024 before it is read. A text that is still no
      // date leaves Fecha_Poliza empty and does not fail the line.
      std::string date = cells[kPostingDate];
      for (char& c : date)
        if (c == '.') c = '/';
      std::optional<TDateTime> moment = ReadRegionalDate(Trim(date), format_);
      set("Fecha_Poliza", moment ? Value::DateTime(*moment) : Value());
    }
    if (Has(kText)) {
      const std::string description = cells[kText].empty() ? "..." : cells[kText];
      set("Concepto_Poliza", Value(description));
      set("Concepto_Transaccion", Value(description));
    }
    if (Has(kClearing)) {
      std::optional<TDateTime> moment = ReadRegionalDate(Trim(cells[kClearing]), format_);
      set("xx_Clearing", moment ? Value::DateTime(*moment) : Value());
    }
    if (Has(kAmountLocal)) {
      // A posting key missing from the company's table leaves Debe, Haber and xx_Post_Key unset;
      // the line is stored all the same.
      const auto key = posting_keys_.find(LowerCase(posting_key));
      if (key != posting_keys_.end()) {
        // Credito chooses the side, and the credit side turns the sign: 100 under a key of 0 gives
        // Debe 100 and Haber 0, while -100 under a credit key gives Debe 0 and Haber 100. An
        // unreadable amount counts as 0.
        const TCurrency amount = RegionalAmount(cells[kAmountLocal], format_).value_or(TCurrency());
        set("Debe", Value(key->second == 0 ? amount : TCurrency()));
        set("Haber", Value(key->second == 0 ? TCurrency() : -amount));
        set("xx_Post_Key", Value(statements::WholeNumberOrZero(posting_key)));
      }
    }
    if (Has(kAmountLocal2))
      set("xx_AmountLCurr2", Value(RegionalAmount(cells[kAmountLocal2], format_).value_or(TCurrency())));
    // The rate column is a number: a text that is none leaves it empty.
    if (Has(kExchangeRate) && !cells[kExchangeRate].empty())
      if (std::optional<std::string> rate = RegionalNumberText(cells[kExchangeRate], format_))
        set("xx_ExchangeGL", Value(*rate));
    set("Id_Batch", Value(batch_id));
    set("Company", Value(company_));
    set("Status", Value(0));
    set("Id", Value(db_.NewId10()));
  }

  // Finds the line's invoice by document number, notes the marks LoadWorkbook writes at the end,
  // and copies the invoice's data into the line where Linked allows it. `set` is AddLine's lambda,
  // hence the template. ForeignInvoice runs whether or not an invoice was found.
  template <typename TSet>
  void LinkInvoice(const std::string (&cells)[kHeaderCount], const std::string& year, const std::string& month,
                   TSet& set) {
    const std::string& number = cells[kDocumentNo];
    const std::string& account = cells[kAccount];
    // `fresh` is true just for the first line of a number in the workbook, so later lines reuse
    // the answer, a miss included.
    auto [entry, fresh] = invoices_.try_emplace(number);
    TInvoiceLink& invoice = entry->second;
    if (fresh) {
      TQuery found{"electronic_invoice"};
      statements::Open(db_, found, kSelectInvoice, kTag, number, {statements::Param("rowcompany", company_)});
      if (!found.IsEmpty()) {
        invoice.found = true;
        invoice.id = found.AsString("Id");
        invoice.uuid = found.FieldByName("UUID");
        const std::string sender = found.AsString("Sender_TaxId");
        // The tax id of the other party: the receiver when the company itself is the sender, else
        // the sender.
        invoice.rfc = sender == company_tax_id_ ? found.FieldByName("Receptor_TaxId") : Value(sender);
        invoice.total = found.FieldByName("Total_Amount");
        invoice.currency = found.FieldByName("Currency_Id");
        invoice.exchange = found.FieldByName("Currency_Exchange");
        invoice.polizas = found.AsString("xx_polizas");
      }
    }
    if (invoice.found) {
      // The invoice is marked even when Linked then keeps its data off the line. Each line
      // overwrites year and month, so the last one decides what is written.
      invoice.marked = true;
      invoice.year = year;
      invoice.month = month;
      // Whole numbers: 4711 is not 14711.
      if (!falbrook::ListHolds(invoice.polizas, number)) invoice.polizas += number + ",";
      if (Linked(account, cells[kPostingKey])) {
        set("UUID_CFDI", invoice.uuid);
        set("RFC_CFDI", invoice.rfc);
        set("MontoTotal_CFDI", invoice.total);
        set("Moneda_CFDI", invoice.currency);
        set("TipCamb_CFDI", invoice.exchange);
      }
    }
    ForeignInvoice(cells, set);
  }

  // An account flagged "1"/"0" keeps its lines unlinked; one flagged "1"/"1"
  // only its debit lines.
  bool Linked(const std::string& account, const std::string& posting_key) const {
    const auto flags = accounts_.find(LowerCase(account));
    // An account missing from gl_accounts counts as unflagged and is linked.
    if (flags == accounts_.end()) return true;
    const std::string uf1 = flags->second.user_field1.empty() ? "0" : flags->second.user_field1;
    const std::string uf2 = flags->second.user_field2.empty() ? "0" : flags->second.user_field2;
    if (uf1 != "1") return true;
    if (uf2 == "0") return false;
    if (uf2 == "1") {
      // A debit key stays unlinked. A credit key or one missing from the table falls through to
      // the link, as does a second flag other than "0" or "1".
      const auto key = posting_keys_.find(LowerCase(posting_key));
      if (key != posting_keys_.end() && key->second == 0) return false;
    }
    return true;
  }

  // Fills the five foreign-invoice columns when the vendor's contact has role 3 and the account is
  // one of two; other lines leave them unset. It is reached through LinkInvoice, so the sheet has
  // a document number and Columns() has listed the names set here.
  template <typename TSet>
  void ForeignInvoice(const std::string (&cells)[kHeaderCount], TSet& set) {
    const std::string& vendor = cells[kVendor];
    // Contacts are kept for the whole queue row, misses too, so a later workbook asks no more for
    // a vendor already looked up. Without a vendor column the key is empty and no query runs.
    auto [entry, fresh] = contacts_.try_emplace(vendor);
    TContact& contact = entry->second;
    if (fresh && Has(kVendor)) {
      TQuery found{"contacts_legal_entities"};
      statements::Open(db_, found, kSelectContact, kTag, vendor, {statements::Param("rowcompany", company_)});
      if (!found.IsEmpty()) {
        contact.found = true;
        contact.tax_id = found.AsString("Tax_Id");
        const Value& role = found.FieldByName("Role_Supplier_Creditor");
        contact.supplier_role = role.IsNull() ? 0 : role.AsInteger();
      }
    }
    const std::string& account = cells[kAccount];
    // The account is compared as the cell's exact text; surrounding spaces make it a different
    // account.
    if (!contact.found || contact.supplier_role != 3 || (account != "440010" && account != "440310")) return;
    set("NumFactExt", Value(cells[kReference]));
    set("TaxID_Ext", Value(contact.tax_id));
    // The posting's sign is dropped, so debit and credit postings store the same amount.
    const TCurrency local = Absolute(RegionalAmount(cells[kAmountLocal], format_).value_or(TCurrency()));
    // Outside MXN the amount and its currency come from the second local amount and its currency
    // column, and the rate is the quotient of the two: 1750 local against 100 foreign gives 17.5.
    if (cells[kCurrency] != "MXN") {
      const TCurrency foreign = Absolute(RegionalAmount(cells[kAmountLocal2], format_).value_or(TCurrency()));
      set("MontoTotal_Ext", Value(foreign));
      set("Moneda_Ext", Value(cells[kLocalCurrency2]));
      TCurrency rate;
      try {
        // A zero divisor throws; caught here, it costs the line its rate, where an exception
        // passed on would undo the whole workbook.
        rate = local / foreign;
      } catch (const std::domain_error&) {
        rate = TCurrency();  // a zero or unreadable foreign amount
      }
      set("TipCamb_Ext", Value(rate));
    } else {
      set("MontoTotal_Ext", Value(local));
      set("Moneda_Ext", Value("MXN"));
      set("TipCamb_Ext", Value(TCurrency::FromRaw(1'0000)));
    }
  }

  // Held by reference: the session must outlive the loader.
  TZRKUserSession& db_;
  std::string company_, batch_, description_, company_tax_id_;
  TRegionalFormat format_;
  std::unordered_map<std::string, TAccountFlags> accounts_;
  std::unordered_map<std::string, int64_t> posting_keys_;
  // Keyed by document number and filled for one workbook, unlike the contacts below.
  std::map<std::string, TInvoiceLink> invoices_;
  std::unordered_map<std::string, TContact> contacts_;
  // Sheet column of each header, counted from 1; 0 when the sheet lacks it.
  int column_[kHeaderCount] = {};
  std::map<std::string, size_t, std::less<>> column_index_;  // the sheet's columns among the rows'
};

}  // namespace

// Reads the row, the company's tax id and the archive, then the reference tables, and loads the
// workbooks one by one. The row is ended through the TRowEnd that each way out returns, not by a
// write of its own.
std::string Taddon_falbrook_processFiles::Xls_LoadAndFill_GlJournalsImport(const std::string& vid) {
  TZRKUserSession& db = session();
  // The batches and the row's end are one unit: a retry never stores a
  // workbook twice.
  return falbrook::WorkOwnRow(db, vid, kRowTag, [&]() -> falbrook::TRowEnd {
    using falbrook::TRowEnd;
    // Intake and loader are made inside the work, so a unit that runs again starts with empty
    // caches and counters.
    TAddonIntake intake(db, kRowTag);
    if (!intake.ReadRow(vid)) return TRowEnd::Waits("Error: No recs");

    TQuery legal_entity{"legal_entities"};
    const std::string company = intake.Row().AsString("Company");
    std::string outcome = db.OpenDataset(legal_entity, kSelectCompany, "", company, "");
    if (!IsOkResult(outcome)) return TRowEnd::Finish(outcome + " Ln. 1");
    // Without a legal entity the tax id is empty, and LinkInvoice then takes a named sender as the
    // other party.
    const std::string company_tax_id = legal_entity.IsEmpty() ? "" : legal_entity.AsString("Tax_Id");

    // No archive waits at 10 for the next run; a hostile entry fails the row.
    if (std::optional<TRowEnd> refused = falbrook::UnpackSpreadsheets(intake, vid, {".XLS", ".XLSX"})) return *refused;

    TAuxiliaryLoader loader(db, intake.Row(), company_tax_id, RegionalFormat());
    outcome = loader.ReadReferenceTables();
    if (!IsOkResult(outcome)) return TRowEnd::Finish(outcome + " Ln. 1");
    // Every failed workbook is reported, not only the last.
    std::string failures;
    // A workbook that fails is undone alone and the next one is still tried. The good ones stay
    // stored even though the row then ends at 9.
    for (const TIntakeEntry& entry : intake.Entries()) {
      int row_counter = 1;
      try {
        loader.LoadWorkbook(entry.file, row_counter);
      } catch (const std::exception& error) {
        WriteLog(std::string(kTag) + ": " + entry.name + ": " + error.what());
        // `row_counter` was passed by reference, so it still holds the row reached. Two failed
        // workbooks give, for example, "Error Ln. 1|Error Ln. 57".
        failures += (failures.empty() ? "" : "|") + std::string("Error Ln. ") + std::to_string(row_counter);
      }
    }
    return TRowEnd::Finish(failures.empty() ? std::string("OK") : failures);
  });
}

}  // namespace brulon
