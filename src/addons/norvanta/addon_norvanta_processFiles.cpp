/*
 * Turns the Excel workbooks attached to a waiting CreatePIs request into paid purchase invoices,
 * one invoice per sheet row. Execute_Bulk hands each waiting row to CreatePIs, which takes in the
 * attachments, switches the session to the request's company and checks every workbook before
 * anything is created. For each sheet TLookups loads the reference tables once, and TValidation
 * turns the rows into TInvoiceRow values plus a list of faults. One failing workbook stops the
 * whole request; otherwise CreateInvoice writes all rows in one transaction. The session's company
 * and company parameters are shared state, set for the command and restored afterwards.
 */
#include "addons/norvanta/addon_norvanta_processFiles.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/frame/attachment_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kBulkTag = "Taddon_norvanta_processFiles";
constexpr std::string_view kTag = "Taddon_norvanta_processFiles CreatePIs";
constexpr std::string_view kSection = "NORVANTA";

constexpr std::string_view kSelectPending =
    "SELECT * FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Status]=10 AND "
    "[Parameters_0]='CreatePIs' ;";
// This statement and the ones below leave *currentid* and *company* to be filled through the
// session. CreatePIs therefore sets the session's company before any lookup runs.
constexpr std::string_view kSelectRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectConfig =
    "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Company]='*company*'";
// The lookup tables of one workbook, each of the request's company only.
constexpr std::string_view kSelectContacts =
    "SELECT [Id], [Tax_Id], [Name] FROM *database*.[contacts_legal_entities] WHERE [Company]='*company*' ORDER BY [Id]";
// Only the CFDIs a workbook names: a company keeps many.
constexpr std::string_view kSelectCfdis =
    "SELECT [Id], [UUID], [Sender_TaxId], [Currency_Id] FROM *database*.[electronic_invoice] "
    "WHERE [Company]='*company*' AND [UUID] IN (*uuids*) ORDER BY [Id]";
// Bounds the length of the IN list: 1200 UUIDs are read in three queries of 500, 500 and 200.
constexpr size_t kUuidsPerQuery = 500;
constexpr std::string_view kSelectItems =
    "SELECT [Id], [Measurement_Id] FROM *database*.[items] WHERE [Company]='*company*'";
constexpr std::string_view kSelectBusinessUnits =
    "SELECT [Id] FROM *database*.[business_units] WHERE [Company]='*company*'";
constexpr std::string_view kSelectProjects = "SELECT [Id] FROM *database*.[projects] WHERE [Company]='*company*'";
constexpr std::string_view kSelectAccounts =
    "SELECT [Id], [Account] FROM *database*.[gl_accounts] WHERE [Company]='*company*' ORDER BY [Id]";
constexpr std::string_view kSelectBankAccounts =
    "SELECT [Id], [Account_Number], [Bank_Id] FROM *database*.[treasury_our_account] WHERE [Company]='*company*' ORDER BY [Id]";
constexpr std::string_view kSelectCurrencies =
    "SELECT [Id], [Code], [Local_Currency] FROM *database*.[currencies] WHERE [Company]='*company*' ORDER BY [Id]";
// The order decides which rate counts when a day has several: TLookups keeps the first one it
// meets, the earliest of the day and then the lowest Id.
constexpr std::string_view kSelectRates =
    "SELECT [Currency], [Date], [Exchange] FROM *database*.[currencies_exchanges] WHERE [Company]='*company*' "
    "ORDER BY [Date], [Id]";
constexpr std::string_view kSelectTaxes =
    "SELECT [Id], [Tax_Type], [Percentage], [SAT_Impuesto_Id], [SAT_TipoFactor], [SAT_TasaOCuota_ValorMaximo] "
    "FROM *database*.[taxes] WHERE [Company]='*company*'";

constexpr std::string_view kInvalidZip = "Archivo ZIP Inválido...";
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo de Excel ";
constexpr std::string_view kUnknown = "Error desconocido";

// Ids, codes and folios compare as the database compares them: without case.
std::string Key(std::string_view text) { return LowerCase(text); }

// The rows of a lookup table by their key column.
struct TTable {
  // Keys are stored in lower case and looked up in lower case, so "ab-1" in a sheet finds "AB-1"
  // in the database. The row itself keeps the stored spelling.
  std::map<std::string, TDataset::Row> by_key;
  std::map<std::string, size_t> fields;  // lower-cased column name -> place in a row

  // An unknown key and an unknown column both give a null pointer. The pointer leads into the
  // table's own row, so it must not outlive the table.
  const Value* Find(std::string_view key, std::string_view column) const {
    auto row = by_key.find(Key(key));
    auto field = fields.find(Key(column));
    if (row == by_key.end() || field == fields.end()) return nullptr;
    return &row->second.at(field->second);
  }
  bool Has(std::string_view key) const { return by_key.count(Key(key)) != 0; }
  // Missing row, missing column and null value all read as the empty text. Code that must tell an
  // unknown key from an empty column has to ask Has first.
  std::string Text(std::string_view key, std::string_view column) const {
    const Value* value = Find(key, column);
    return value ? NoNullString(*value) : std::string();
  }
};

// Adds the rows of `sql` to the table; the first row of a key stays.
void LoadTable(TZRKUserSession& db, TTable& table, std::string_view sql, std::string_view key_column,
               const TSqlParams& params = {}) {
  TQuery rows{"lookup"};
  statements::Open(db, rows, sql, kTag, "", params);
  // When the CFDIs come in several portions this runs once per portion. The same statement gives
  // the same columns, so the repeated emplace changes nothing.
  for (size_t i = 0; i < rows.FieldCount(); ++i) table.fields.emplace(Key(rows.Field(i).name), i);
  for (size_t i = 0; i < rows.RecordCount(); ++i)
    table.by_key.emplace(Key(NoNullString(rows.ValueAt(i, key_column))), rows.RowAt(i));
}

// What the validation and the creation of one workbook read, once.
struct TLookups {
  // The key column differs by table: accounts go by Account, bank accounts by Account_Number,
  // currencies by Code and CFDIs by UUID, the others by Id. A sheet therefore names an account by
  // its number, and CreateInvoice takes the Id from the row found.
  TTable contacts, cfdis, items, business_units, projects, accounts, bank_accounts, currencies, taxes;
  std::map<std::pair<std::string, int64_t>, std::string> rates;  // (currency Id, day) -> Exchange
  // Stays empty when the company has no such tax; otherwise it becomes the sales tax of each
  // invoice line.
  std::string iva16_id;

  void Load(TZRKUserSession& db, const std::vector<std::string>& uuids) {
    LoadTable(db, contacts, kSelectContacts, "Id");
    // Without UUIDs the loop does not run and the CFDI table stays empty, so the validation
    // reports the CFDI of each row as not loaded.
    for (size_t first = 0; first < uuids.size(); first += kUuidsPerQuery) {
      const size_t last = std::min(uuids.size(), first + kUuidsPerQuery);
      LoadTable(db, cfdis, kSelectCfdis, "UUID",
                {TSqlParam{"*uuids*", statements::QuotedList(uuids.begin() + first, uuids.begin() + last)}});
    }
    LoadTable(db, items, kSelectItems, "Id");
    LoadTable(db, business_units, kSelectBusinessUnits, "Id");
    LoadTable(db, projects, kSelectProjects, "Id");
    LoadTable(db, accounts, kSelectAccounts, "Account");
    LoadTable(db, bank_accounts, kSelectBankAccounts, "Account_Number");
    LoadTable(db, currencies, kSelectCurrencies, "Code");
    LoadTable(db, taxes, kSelectTaxes, "Id");
    // The lowest Id of the company's 16 % IVA rows, as the database would list them.
    for (const auto& [id, row] : taxes.by_key) {
      (void)row;
      if (iva16_id.empty() && UpperCase(taxes.Text(id, "Tax_Type")) == "IVA" && taxes.Find(id, "Percentage") &&
          taxes.Find(id, "Percentage")->AsFloat() == 16)
        iva16_id = taxes.Text(id, "Id");
    }
    TQuery exchange{"currencies_exchanges"};
    statements::Open(db, exchange, kSelectRates, kTag);
    for (size_t i = 0; i < exchange.RecordCount(); ++i) {
      const Value& date = exchange.ValueAt(i, "Date");
      // A rate without a date belongs to no day and cannot be looked up.
      if (date.IsNull()) continue;
      // The time of day is cut off: a date value of 45000.75 is filed under day 45000. The
      // validation floors the document date in the same way; both sides must agree or no rate
      // would be found.
      rates.emplace(std::make_pair(Key(NoNullString(exchange.ValueAt(i, "Currency"))),
                                   static_cast<int64_t>(std::floor(date.AsFloat()))),
                    NoNullString(exchange.ValueAt(i, "Exchange")));
    }
  }
};

// One sheet row as the creation pass writes it.
struct TInvoiceRow {
  // These are the texts of the sheet, not database Ids. CreateInvoice resolves them through the
  // lookups the row was checked against, so the two must stay together.
  std::string contact, uuid, item, business_unit, project, account, payable, bank_account;
  std::string reference, description, payment_type, payment_reference;
  TDateTime date = 0, payment_date = 0;
  // Tells a missing payment date from a date whose value is 0; without it the invoice gets a null
  // Treasury_Date.
  bool has_payment_date = false;
  std::string subtotal, iva, total, payment_amount;  // plain decimal texts
  // An empty amount means there is no retention at all, whereas "0" is a retention of zero and
  // still takes a slot on the line.
  std::string isr_amount, isr_id, vat_retention_amount, vat_retention_id;
  // The rate stays 1 for the local currency; the validation replaces it for the others.
  std::string currency_id, exchange = "1";
};

// The faults of one workbook and the rows it would create.
struct TWorkbookCheck {
  // A row with faults is still added to the rows, so the fault list, not the number of rows, tells
  // whether the workbook may be used.
  std::vector<std::string> faults;
  std::vector<TInvoiceRow> rows;
};

class TValidation {
 public:
  // Both arguments are kept as references and must live as long as the validation.
  TValidation(const TLookups& lookups, const TRegionalFormat& format) : lookups_(lookups), format_(format) {}

  TWorkbookCheck Check(TVirtualTable& sheet) {
    TWorkbookCheck check;
    // Counting starts at 2 because the heading takes the first row of the sheet. The first data
    // row is thus reported as "Renglón 2", the number the user sees in Excel.
    int n = 2;
    for (sheet.First(); !sheet.Eof(); sheet.Next(), ++n) check.rows.push_back(CheckRow(sheet, n, check.faults));
    return check;
  }

 private:
  static std::string Cell(const TVirtualTable& sheet, std::string_view column) {
    // A column the sheet lacks reads like an empty cell. A missing Producto column is therefore
    // reported row by row as an unknown product instead of ending the check.
    return sheet.FieldIndex(column) < 0 ? std::string() : sheet.AsString(column);
  }
  std::string Row(int n) const { return "Renglón " + std::to_string(n) + ": "; }

  // An amount as a plain decimal text; an empty cell is 0.
  std::string Amount(const TVirtualTable& sheet, std::string_view column, int n, std::vector<std::string>& faults) {
    std::string text(Trim(Cell(sheet, column)));
    if (text.empty()) return "0";
    std::optional<std::string> plain = RegionalNumberText(text, format_);
    if (!plain) {
      faults.push_back(Row(n) + std::string(column) + " " + text + " NO es un importe");
      // The zero merely lets the check go on, so the user gets all faults of the sheet in one
      // pass. It cannot reach an invoice, since the fault already blocks the workbook.
      return "0";
    }
    return *plain;
  }

  std::optional<TDateTime> Date(const TVirtualTable& sheet, std::string_view column, int n,
                                std::vector<std::string>& faults) {
    std::string text(Trim(Cell(sheet, column)));
    std::optional<TDateTime> date = ReadRegionalDate(text, format_);
    if (!date) faults.push_back(Row(n) + std::string(column) + " " + text + " NO es una fecha");
    return date;
  }

  TInvoiceRow CheckRow(const TVirtualTable& sheet, int n, std::vector<std::string>& faults) {
    TInvoiceRow row;
    row.contact = Cell(sheet, "Contacto");
    row.uuid = Cell(sheet, "UUID");
    row.item = Cell(sheet, "Producto");
    row.business_unit = Cell(sheet, "U.Negocio");
    row.project = Cell(sheet, "Proyecto");
    row.account = Cell(sheet, "Cuenta");
    row.payable = Cell(sheet, "Cuenta_por_pagar");
    row.bank_account = Cell(sheet, "Cuenta_de_banco");
    row.reference = Cell(sheet, "Referencia");
    row.description = Cell(sheet, "Descripción");
    row.payment_type = Cell(sheet, "Tipo_pago");
    row.payment_reference = Cell(sheet, "Referencia_Pago");

    // An unknown contact has no message of its own: its tax id reads as empty here, and the
    // comparison below reports it as different from the CFDI's sender.
    const std::string tax_id = lookups_.contacts.Text(row.contact, "Tax_Id");
    const bool cfdi_found = lookups_.cfdis.Has(row.uuid);
    if (!cfdi_found) {
      faults.push_back(Row(n) + "CFDI " + row.uuid + " NO se ha cargado");
    } else {
      const std::string sender = lookups_.cfdis.Text(row.uuid, "Sender_TaxId");
      // The tax ids are compared exactly, letter case included, unlike the keys of the lookup
      // tables.
      if (sender != tax_id)
        faults.push_back(Row(n) + "RFC del UUID (" + sender + ")" + row.uuid + " NO Coincide con el RFC del Contacto (" +
                         tax_id + ")");
    }
    if (!lookups_.items.Has(row.item)) faults.push_back(Row(n) + "Producto con número " + row.item + " NO existe");
    if (!lookups_.business_units.Has(row.business_unit))
      faults.push_back(Row(n) + "Unidad de negocio con código " + row.business_unit + " NO existe");
    if (!lookups_.projects.Has(row.project))
      faults.push_back(Row(n) + "Proyecto con código " + row.project + " NO existe");
    if (!lookups_.accounts.Has(row.account)) faults.push_back(Row(n) + "Cuenta " + row.account + " NO existe");
    if (!lookups_.accounts.Has(row.payable))
      faults.push_back(Row(n) + "Cuenta por Pagar " + row.payable + " NO existe");
    if (!lookups_.bank_accounts.Has(row.bank_account))
      faults.push_back(Row(n) + "Cuenta de Banco " + row.bank_account + " NO existe");

    // What the documents take: dates, amounts and the rate of the CFDI's
    // currency on the document date (an invoice at rate 0 is a fault).
    const std::string date_text(Trim(Cell(sheet, "Fecha_Póliza")));
    std::optional<TDateTime> date = Date(sheet, "Fecha_Póliza", n, faults);
    if (date) row.date = *date;
    // The payment date is optional, so the cell is tested before it is read: empty is no fault,
    // but text that is not a date is one. The document date above is required and gets no such
    // test.
    if (!Trim(Cell(sheet, "Fecha_pago")).empty()) {
      std::optional<TDateTime> paid = Date(sheet, "Fecha_pago", n, faults);
      if (paid) {
        row.payment_date = *paid;
        row.has_payment_date = true;
      }
    }
    row.subtotal = Amount(sheet, "Subtotal", n, faults);
    row.iva = Amount(sheet, "IVA", n, faults);
    row.total = Amount(sheet, "Total", n, faults);
    row.payment_amount = Amount(sheet, "Monto_pago", n, faults);
    // The cell decides whether the retention exists. Left empty, amount and id both stay empty and
    // CreateInvoice skips the slot; the VAT retention below follows the same rule.
    if (!Cell(sheet, "ISRMonto").empty()) {
      row.isr_amount = Amount(sheet, "ISRMonto", n, faults);
      row.isr_id = Cell(sheet, "ISRId");
    }
    if (!Cell(sheet, "IVARetMonto").empty()) {
      row.vat_retention_amount = Amount(sheet, "IVARetMonto", n, faults);
      row.vat_retention_id = Cell(sheet, "IVARetId");
    }
    // The currency comes from the CFDI, not from the sheet, so a row without a stored CFDI has
    // none to check; its fault is already noted above.
    if (cfdi_found) {
      // The CFDI's Currency_Id is used as a currency code here, for example "USD". The currencies
      // table turns it into the company's own currency Id, which the rates and the invoice use.
      const std::string code = lookups_.cfdis.Text(row.uuid, "Currency_Id");
      row.currency_id = lookups_.currencies.Text(code, "Id");
      const Value* local = lookups_.currencies.Find(code, "Local_Currency");
      // A code the company does not know gives a null pointer and counts as foreign. Its empty Id
      // then ends in the missing-rate fault below rather than in an invoice at rate 1.
      if (local == nullptr || local->IsNull() || local->AsInteger() != 1) {
        auto rate = date ? lookups_.rates.find({Key(row.currency_id), static_cast<int64_t>(std::floor(*date))})
                         : lookups_.rates.end();
        if (rate == lookups_.rates.end() || row.currency_id.empty()) {
          // Without a readable date there is no day to look up, and that fault is already in the
          // list; a second message about the rate would only repeat it.
          if (date)
            faults.push_back(Row(n) + "Tipo de cambio " + code + " del " + date_text + " NO existe");
        } else {
          row.exchange = rate->second;
        }
      }
    }
    return row;
  }

  const TLookups& lookups_;
  const TRegionalFormat& format_;
};

// Reads a plain decimal text for arithmetic. An empty text gives 0, so a retention that is absent
// adds nothing to a sum.
double Number(std::string_view plain) { return ReadRegionalNumber(plain).value_or(0); }

// The six columns of retention slot `slot` (1 or 2) from tax `tax_id`.
void FillRetentionSlot(TFieldValues& line, int slot, const TLookups& lookups, const std::string& tax_id,
                       const std::string& amount, const std::string& base) {
  // Slot 2 gives the prefix "Document_Tax_Retention2_", which each of the six column names starts
  // with. An id not found among the taxes yields empty SAT texts and a percentage of 0.
  const std::string prefix = "Document_Tax_Retention" + std::to_string(slot) + "_";
  line.emplace_back(prefix + "Id", Value(tax_id));
  line.emplace_back(prefix + "Amount", Value(amount));
  line.emplace_back(prefix + "Base", Value(base));
  line.emplace_back(prefix + "Impuestos", Value(lookups.taxes.Text(tax_id, "SAT_Impuesto_Id")));
  line.emplace_back(prefix + "TipoFactor", Value(lookups.taxes.Text(tax_id, "SAT_TipoFactor")));
  // The rate is taken from SAT_TasaOCuota_ValorMaximo, not from the Percentage column that picks
  // the 16 % IVA.
  line.emplace_back(prefix + "Percentage",
                    Value(Number(lookups.taxes.Text(tax_id, "SAT_TasaOCuota_ValorMaximo"))));
}

void CreateInvoice(TZRKUserSession& db, const std::string& company, const TLookups& lookups, const TInvoiceRow& row,
                   int status) {
  // The Id is drawn before the insert because the detail line stores it in Purchases_Sales_Id to
  // find its invoice.
  const std::string master_id = db.NewId10();
  const int64_t number = TakeNextNumber(db, "next_numbers", "Purchase_Invoice", company);
  const std::string bank_id = lookups.bank_accounts.Text(row.bank_account, "Bank_Id");
  const std::string our_account_id = lookups.bank_accounts.Text(row.bank_account, "Id");
  // The header carries the sum of both retentions: 100 of ISR and 50 of VAT give 150. The total is
  // written as the sheet states it, not recalculated from the parts.
  const double retentions = Number(row.isr_amount) + Number(row.vat_retention_amount);
  // The invoice is stored as already paid: Treasury_Paid is 1, and the treasury columns take the
  // bank account, amount and reference from the sheet. The beneficiary is the contact.
  TFieldValues master = {
      {"Type_Code", Value("PI")},
      {"Number", Value(number)},
      {"DateTime", Value::DateTime(row.date)},
      {"Our_Reference", Value(row.reference)},
      {"Your_Reference", Value(row.reference)},
      {"Description", Value(row.description)},
      {"Customer_Supplier_Contact_Legal_Entity_Id", Value(lookups.contacts.Text(row.contact, "Id"))},
      {"Currency_Id", Value(row.currency_id)},
      {"Currency_Exchange", Value(row.exchange)},
      {"Total_Subtotal", Value(row.subtotal)},
      {"Total_Tax_Sales", Value(row.iva)},
      {"Total_Tax_Retentions", Value(retentions)},
      {"Total_Amount", Value(row.total)},
      {"Treasury_Paid", Value(1)},
      {"Treasury_Type", Value(row.payment_type)},
      {"Treasury_Check_Number", Value(row.payment_reference)},
      {"Treasury_Source_Bank_Id", Value(bank_id)},
      {"Treasury_Source_Bank_Account", Value(lookups.bank_accounts.Text(row.bank_account, "Account_Number"))},
      {"Treasury_Source_Our_Account_Id", Value(our_account_id)},
      {"Treasury_Date", row.has_payment_date ? Value::DateTime(row.payment_date) : Value()},
      {"Treasury_Amount", Value(row.payment_amount)},
      {"Treasury_Beneficiary", Value(lookups.contacts.Text(row.contact, "Name"))},
      {"Treasury_Beneficiary_Tax_Id", Value(lookups.contacts.Text(row.contact, "Tax_Id"))},
      {"GL_Account_Receivable_Payable_Id", Value(lookups.accounts.Text(row.payable, "Id"))},
      {"Status", Value(status)},
      {"Company", Value(company)},
      {"Id", Value(master_id)},
  };
  statements::Insert(db, "purchases_sales_master", master);

  // The whole invoice is one line of quantity 1, which is why unit price and subtotal are the same
  // amount. Item, accounts and CFDI are written from the stored rows, so they carry the database's
  // spelling rather than the sheet's.
  TFieldValues line = {
      {"Line", Value(1)},
      {"Item_Id", Value(lookups.items.Text(row.item, "Id"))},
      {"Description", Value(row.description)},
      {"Measure_Id", Value(lookups.items.Text(row.item, "Measurement_Id"))},
      {"Quantity", Value(1)},
      {"BaseItem_Currency_Id", Value(row.currency_id)},
      {"BaseItem_Currency_Exchange", Value(row.exchange)},
      {"BaseItem_Unit_Cost_Price", Value(row.subtotal)},
      {"Document_Unit_Cost_Price", Value(row.subtotal)},
      {"Document_Subtotal", Value(row.subtotal)},
      {"Local_Unit_Cost_Price", Value(row.subtotal)},
      {"Document_Discount_Amount", Value(0)},
      {"Document_Total_Amount", Value(row.total)},
      {"Document_Tax_Sales1_Id", Value(lookups.iva16_id)},
      {"Document_Tax_Sales1_Amount", Value(row.iva)},
      {"Document_Tax_Sales_Total", Value(row.iva)},
      {"Auxiliary_Account_Id", Value(lookups.accounts.Text(row.account, "Id"))},
      {"Auxiliary_Business_Unit_Id", Value(lookups.business_units.Text(row.business_unit, "Id"))},
      {"Auxiliary_Project_Id", Value(lookups.projects.Text(row.project, "Id"))},
      {"Auxiliary_Contact_Id", Value(lookups.contacts.Text(row.contact, "Id"))},
      {"SAT_Cfdi_UUID", Value(lookups.cfdis.Text(row.uuid, "UUID"))},
      {"SAT_Cfdi_TaxId", Value(lookups.cfdis.Text(row.uuid, "Sender_TaxId"))},
      {"SAT_Cfdi_Id", Value(lookups.cfdis.Text(row.uuid, "Id"))},
      {"Purchases_Sales_Id", Value(master_id)},
      {"Company", Value(company)},
      {"Id", Value(db.NewId10())},
  };
  // The income-tax retention takes slot 1; the VAT retention the next free one.
  int next_slot = 1;
  if (!row.isr_amount.empty()) FillRetentionSlot(line, next_slot++, lookups, row.isr_id, row.isr_amount, row.subtotal);
  if (!row.vat_retention_amount.empty())
    FillRetentionSlot(line, next_slot, lookups, row.vat_retention_id, row.vat_retention_amount, row.subtotal);
  statements::Insert(db, "purchases_sales_detail", line);
}

// The session's company parameters come back when the command ends: the
// add-ons after this one must not see the request company's.
class TEntityParametersKeeper {
 public:
  explicit TEntityParametersKeeper(TZRKUserSession& db) : db_(db), text_(db.ParametersEntity().GetText()) {}
  // Runs on each way out of CreatePIs, early returns and exceptions included.
  ~TEntityParametersKeeper() { db_.ParametersEntitySet(text_); }
  // Copying is barred because each copy would put the old parameters back at its own end, possibly
  // while the command still needs the request's.
  TEntityParametersKeeper(const TEntityParametersKeeper&) = delete;
  TEntityParametersKeeper& operator=(const TEntityParametersKeeper&) = delete;

 private:
  TZRKUserSession& db_;
  std::string text_;
};

}  // namespace

std::string Taddon_norvanta_processFiles::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery pending{"process"};
  const std::string selected = db.OpenDataset(pending, kSelectPending, "", "", kBulkTag);
  if (!IsOkResult(selected)) {
    LogQueueFailure(db, kBulkTag, selected);
    // Without the list there is nothing to work on, so the failed selection is both logged and
    // returned. This is the one case with a non-empty answer; the outcome of single rows is not
    // part of it.
    return selected;
  }
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    // The invoices (or the process log of a refusal) and the row's end stay
    // together or not at all.
    WorkQueueRow(db, id, kTag, [&]() -> std::string {
      try {
        return CreatePIs(id);
      } catch (const std::exception& e) {
        // CreatePIs answers for exceptions inside its own try block; this handler covers what is
        // thrown before it, such as a failure while reading the request.
        return addons::InterruptedAnswer("", e.what());
      }
    });
  }
  return {};
}

std::string Taddon_norvanta_processFiles::CreatePIs(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery request{"process"};
  std::string read = db.OpenDataset(request, kSelectRow, "", vid, kTag);
  if (!IsOkResult(read)) return read;
  // The row can be gone between the selection and this read.
  if (request.IsEmpty()) return "Error";
  const std::string company = request.AsString("Company");

  // Declared before the company switch further down, so it is destroyed after it: the session's
  // company returns first, then its parameters.
  TEntityParametersKeeper keep_parameters(db);
  try {
    addons::TAttachmentIntake intake(db);
    if (!intake.Take(vid, {".XLS", ".XLSX"}, kTag)) return std::string(kInvalidZip);
    if (intake.Workbooks().empty()) return std::string(addons::kNoWorkbooks);

    // The company is the request's in every lookup of this command.
    const std::string session_company = db.CompanyId();
    // From here on *company* means the request's company. The old one is read beforehand and put
    // back by restore_company when the block ends, also after an exception.
    db.SetCompanyId(company);
    struct TRestoreCompany {
      TZRKUserSession& db;
      std::string company;
      ~TRestoreCompany() { db.SetCompanyId(company); }
    } restore_company{db, session_company};

    TQuery config{"legal_entities"};
    statements::Open(db, config, kSelectConfig, kTag);
    // A company without a legal entity row gets empty parameters rather than those of the
    // session's former company, so the reads below use their defaults.
    db.ParametersEntitySet(config.IsEmpty() ? std::string() : config.AsString("Config_File"));
    // The status given to the new invoices, not to the request; "10" is passed as the default when
    // the setting is absent.
    const int status = static_cast<int>(
        statements::WholeNumberOrZero(db.ParametersEntityRead("Norvanta", "addon_processFiles_CreatePIsStatus", "10")));
    const TRegionalFormat format = addons::AddonRegionalFormat(db, kSection);

    struct TChecked {
      std::string entry;
      std::string failure;  // empty when the workbook is clean
      TWorkbookCheck check;
      // Each workbook keeps its own tables until the creation pass, because its rows still refer
      // to them by key and the CFDI table holds just the UUIDs that workbook names.
      std::unique_ptr<TLookups> lookups;
    };
    std::vector<TChecked> workbooks;

    // A failing workbook does not end the loop, so one run reports the state of all of them.
    for (const addons::TIntakeWorkbook& workbook : intake.Workbooks()) {
      TChecked checked;
      checked.entry = workbook.entry_name;
      addons::TAddonSheetLoader loader;
      bool opened = false;
      try {
        opened = loader.ConnectXLS(workbook.path);
      } catch (const std::exception&) {
        // An exception while opening counts the same as a refused file: this workbook gets the
        // message, and the others are still checked.
        opened = false;
      }
      TVirtualTable sheet;
      std::string status_text = opened ? loader.FillDatasetXLS(true, sheet, "", 5)
                                       : std::string(kCannotOpen) + workbook.entry_name;
      if (status_text == "OK") {
        std::vector<std::string> uuids;
        // The UUIDs are gathered first so that Load can ask for exactly those. Repeated ones may
        // stay in the list, since the table keeps one row per key. The pass leaves the sheet at
        // its end; Check moves back to the first row itself.
        for (sheet.First(); !sheet.Eof(); sheet.Next())
          if (sheet.FieldIndex("UUID") >= 0 && !sheet.AsString("UUID").empty()) uuids.push_back(sheet.AsString("UUID"));
        checked.lookups = std::make_unique<TLookups>();
        checked.lookups->Load(db, uuids);
        TValidation validation(*checked.lookups, format);
        checked.check = validation.Check(sheet);
        if (!checked.check.faults.empty()) status_text = std::string(addons::kReviewProcessLog);
      }
      if (status_text != "OK") checked.failure = addons::WorkbookFailure(status_text, workbook.entry_name);
      // The entry has to be moved because it owns its lookups through a unique_ptr, which cannot
      // be copied.
      workbooks.push_back(std::move(checked));
    }

    std::string failures;
    for (const TChecked& checked : workbooks) {
      if (checked.failure.empty()) continue;
      // The fault list is empty for a workbook that could not be opened or read; the reason is
      // then in the failure text alone.
      addons::AttachProcessLog(db, vid, company, checked.check.faults);
      failures += (failures.empty() ? "" : "|") + checked.failure;
    }
    // Leaves before any invoice is made: with three workbooks and a fault in one, none of the
    // three is posted. The user can correct it and send all again without creating duplicates.
    if (!failures.empty()) return failures;

    // One unit spans all workbooks, and Commit is reached after the last row. An exception halfway
    // skips it, so no part of the request remains as a half-finished set.
    TTransactionGuard unit(db);
    for (const TChecked& checked : workbooks)
      for (const TInvoiceRow& row : checked.check.rows) CreateInvoice(db, company, *checked.lookups, row, status);
    unit.Commit();
    return "OK";
  } catch (const addons::EAddonSetting& e) {
    // Handlers are tried in order, so this one has to stand before the general one. A setting
    // problem is returned in its own words, without the wording for an interrupted run.
    return e.what();
  } catch (const std::exception& e) {
    return addons::InterruptedAnswer(kUnknown, e.what());
  }
}

}  // namespace brulon
