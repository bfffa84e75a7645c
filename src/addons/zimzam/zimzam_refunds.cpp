// Command "LinkRefunds": a sheet of employee expense refunds booked into
// purchase invoices whose supplier is the employee, one transaction per
// booked row, each invoice approved after its row.
//
// An invoice's lines and totals are cleared the first time a run books
// into it; every later row of the run appends after its last line, so a
// group split by another row, or a repeated invoice number, keeps every
// part of it.
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/zimzam/addon_Zimzam_processUtilities.h"
#include "addons/zimzam/smb/zimzam_settings.h"
#include "addons/zimzam/zimzam_sheet.h"
#include "base/character_cuts.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities LinkRefunds";

// Columns handed to LoadReportSheet as required. ReadRow also reads "impuesto", "withholding
// income tax" and "tasa ret isr", which are not listed here: a sheet without them is read as if
// those cells were blank.
constexpr std::string_view kRequired[] = {
    "Invoice_batch", "Invoice_Number",   "Supplier_Number",  "Invoice_Date",      "Description",
    "Line_Amount",   "Debit_Account",    "Invoice_currency", "deductible amount", "deductible vat",
    "non-deductible amount"};

// Setting values read once per run, before the sheet is loaded, and written as they stand into
// each line or header the run books.
struct TRefundSettings {
  std::string currency, payable_account, business_unit, vat16, vat0, vat_exempt, deductible_group,
      non_deductible_group;
};

// One refund row after reading and lookups.
struct TRefundRow {
  // The row number used in log messages, not an index into the sheet.
  int n = 0;
  // After ReadRow, employee, cost_center, account, item and retention_tax hold the Id of the
  // record found, not the code from the sheet. retention_tax stays empty when the row has no
  // withholding rate; the other four must be filled or the row is refused.
  std::string batch, invoice_number, description, employee, cost_center, account, item, retention_tax, vat_kind;
  TDateTime date = 0;
  double deductible = 0, deductible_vat = 0, non_deductible = 0, withholding = 0;
};

// What the CFDI path adds to the lines.
struct TCfdiData {
  std::string uuid, einvoice_id, sender_tax_id, issuer;
};

// An invoice this run has booked into: its last line and its totals.
struct TBookedInvoice {
  // Zero means no line yet, so the first line booked gets number 1. The count and the totals carry
  // on across rows of the same run, which is how a later row appends instead of starting over.
  int last_line = 0;
  double subtotal = 0, tax = 0, total = 0;
};

// Tells the two booking paths apart. For these two words, in any letter case, the invoice is found
// by its number; any other batch text is taken as a CFDI UUID.
bool Special(std::string_view batch) {
  const std::string lower = zimzam::AsciiLower(batch);
  return lower == "trabajador" || lower == "extranjero";
}

// Writes at most 15 significant digits and no trailing zeros, so a rate of 10.00 becomes "10" and
// 1.25 stays "1.25". The text is used both in the tax lookup and in the message when that lookup
// finds nothing.
std::string ShortestNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Ties go to the even digit at four decimals: 0.03125 becomes 0.0312, while 0.09375 becomes
// 0.0938.
double Round4(double value) { return RoundHalfEven(value, 4); }

class TRefundBooking {
 public:
  TRefundBooking(TZRKUserSession& db, std::string process_id, std::string company, TRefundSettings settings,
                 TRegionalFormat format)
      : db_(db),
        process_id_(std::move(process_id)),
        company_(std::move(company)),
        settings_(std::move(settings)),
        format_(format) {}

  // Every row of the sheet; an exception ends the walk with `Line()` naming
  // the row.
  void Walk(TVirtualTable& sheet) {
    // The counter is raised before use, so the first data row is reported as 2, with the heading
    // row counted as 1.
    int n = 1;
    for (sheet.First(); !sheet.Eof(); sheet.Next()) {
      line_ = ++n;
      std::map<std::string, std::string> cells;
      // Cells are keyed by trimmed, lower-case column name, so the spelling of a heading may
      // differ in case or outer spaces. The keys ReadRow asks for must therefore be lower case. If
      // two headings become equal, the cell further right wins.
      for (size_t i = 0; i < sheet.FieldCount(); ++i)
        cells[zimzam::AsciiLower(Trim(sheet.Field(i).name))] = NoNullString(sheet.FieldByIndex(i));
      std::optional<TRefundRow> row = ReadRow(n, cells);
      // The batch is tested only after ReadRow, so a row without one is still checked: it can log
      // messages, and an unreadable date or number in it still ends the walk.
      if (!row || row->batch.empty()) continue;
      const std::optional<std::string> invoice =
          Special(row->batch) ? LinkRefundToReferencePI(*row) : LinkRefundToCfdiPI(*row);
      // No invoice means the row was refused or was already done, so there is nothing to approve
      // and the walk goes on with the next row.
      if (!invoice) continue;
      TakeCompanyToken(db_, company_);
      // The row's transaction is already committed here. An exception from the approval ends the
      // walk but leaves the lines just booked in place.
      IServicePS(db_.RestClient()).DocumentApprove(*invoice);
    }
  }

  const std::vector<std::string>& Log() const { return log_; }
  // Still valid after Walk has thrown, because the number is stored before the row is read. It is
  // 0 if the walk failed before reaching a row.
  int Line() const { return line_; }

 private:
  std::string Prefix(int n) const { return "Renglón " + std::to_string(n) + "-"; }

  // Finds a record of this company by one column and returns its Id, or an empty string when there
  // is none; with several matches the lowest Id wins. The text in `more` is joined into the SQL as
  // it is, so values belong in `extra` behind a placeholder, as the tax lookup does with *rate*.
  std::string IdBy(std::string_view table, std::string_view column, const std::string& value,
                   std::string_view more = {}, const TSqlParams& extra = {}) {
    TQuery found{"lookup"};
    TSqlParams params = {statements::Param("row_company", company_), statements::Param("key", value),
                         TSqlParam{"*table*", std::string(table), TSqlParamKind::Table},
                         TSqlParam{"*column*", std::string(column), TSqlParamKind::Identifier}};
    params.insert(params.end(), extra.begin(), extra.end());
    statements::Open(db_, found,
                     "SELECT [Id] FROM *database*.[*table*] WHERE [Company]='*row_company*' AND [*column*]='*key*'" +
                         std::string(more) + " ORDER BY [Id]",
                     kTag, {}, params);
    return found.IsEmpty() ? std::string() : found.AsString("Id");
  }

  // A blank cell counts as 0, which is also what a missing optional column gives. Text that can't
  // be read in the configured regional format throws, and that stops the whole walk instead of
  // refusing just this row.
  double Number(const std::string& text, std::string_view column) {
    if (Trim(text).empty()) return 0;
    std::optional<double> value = ReadRegionalNumber(Trim(text), format_);
    if (!value) throw std::runtime_error(std::string(column) + " no es un número: " + text);
    return *value;
  }

  // The row's values, or nullopt when a check failed (its messages logged).
  std::optional<TRefundRow> ReadRow(int n, std::map<std::string, std::string>& cells) {
    TRefundRow row;
    row.n = n;
    bool passes = true;
    // Records a message and lets the checks go on, so one pass reports everything wrong with the
    // row. Unlike the throws for a bad date or number, it does not stop the rows after it.
    auto fail = [&](const std::string& message) {
      log_.push_back(Prefix(n) + message);
      passes = false;
    };
    row.batch = std::string(Trim(cells["invoice_batch"]));
    row.invoice_number = std::string(Trim(cells["invoice_number"]));
    row.description = cells["description"];
    row.vat_kind = cells["impuesto"];
    const std::string date = cells["invoice_date"];
    // Reads digits by position: "2024-03-09" gives 2024, 3 and 9 from offsets 0, 5 and 8. The
    // separators are not looked at, and anything after the tenth character is ignored. The size
    // test keeps substr from throwing its own exception on a short text, so the user sees the
    // message with the date instead.
    auto part = [&](size_t from, size_t length) {
      const std::string text = date.size() > from ? date.substr(from, length) : std::string();
      std::optional<int64_t> value = ParseInteger(text);
      if (!value) throw std::runtime_error("Invoice_Date no es una fecha: " + date);
      return static_cast<int>(*value);
    };
    std::optional<TDateTime> when = EncodeDate(part(0, 4), part(5, 2), part(8, 2));
    if (!when) throw std::runtime_error("Invoice_Date no es una fecha: " + date);
    row.date = *when;
    row.deductible = Round4(Number(cells["deductible amount"], "deductible amount"));
    row.deductible_vat = Round4(Number(cells["deductible vat"], "deductible vat"));
    row.non_deductible = Round4(Number(cells["non-deductible amount"], "non-deductible amount"));
    row.withholding = Number(cells["withholding income tax"], "withholding income tax");
    const double rate = Number(cells["tasa ret isr"], "tasa ret isr");

    // The lookup uses the number without its "E", since Payroll_Employee is matched against what
    // is left. An empty remainder is reported as a missing employee without asking the database.
    const std::string employee(Trim(zimzam::Without(cells["supplier_number"], "E")));
    if (employee.empty()) {
      fail("Falta empleado en el archivo");
    } else {
      row.employee = IdBy("contacts_legal_entities", "Payroll_Employee", employee);
      if (row.employee.empty()) fail("Empleado no existe:" + employee);
    }
    const std::string& debit = cells["debit_account"];
    auto slice = [&](size_t from, size_t length) { return std::string(MiddleCharacters(debit, from, length)); };
    // The debit account is cut at fixed positions into cost center, account and item, of 8, 10 and
    // 4 characters. A text that is shifted by one character gives other codes, and a short one
    // gives empty parts, which are refused below without a lookup.
    const std::string cost_center = slice(5, 8), account = slice(14, 10), item = slice(29, 4);
    row.cost_center = cost_center.empty() ? std::string() : IdBy("cost_centers", "Code", cost_center);
    if (row.cost_center.empty()) fail("Centro de costos no existe:" + cost_center);
    row.account = account.empty() ? std::string() : IdBy("gl_accounts", "Account", account);
    if (row.account.empty()) fail("Cuenta contable no existe:" + account);
    row.item = item.empty() ? std::string() : IdBy("items", "Item_Number", item);
    if (row.item.empty()) fail("Producto no existe: " + item);
    // A rate must match the Percentage of an ISRRET tax of the company, even if the amount
    // withheld is 0. An amount withheld without a rate is refused, because its line would have no
    // retention tax to name.
    if (rate != 0) {
      row.retention_tax = IdBy("taxes", "Tax_Type", "ISRRET", " AND [Percentage]='*rate*'",
                               {statements::Param("rate", ShortestNumber(rate))});
      if (row.retention_tax.empty()) fail("Tasa de Retenciòn no existe:" + ShortestNumber(rate));
    } else if (row.withholding != 0) {
      fail("Retención sin tasa");
    }
    // Lines of this kind get no tax fields, yet their total is still computed with VAT and
    // withholding. Requiring both to be 0 keeps that total equal to the deductible amount.
    if (zimzam::AsciiLower(row.vat_kind) == "no aplica" && (row.deductible_vat != 0 || row.withholding != 0))
      fail("Impuesto no aplica con IVA o retención");
    if (!passes) return std::nullopt;
    return row;
  }

  // The first booking of this run into `invoice` clears its lines.
  TBookedInvoice& Booked(const std::string& invoice, bool& first) {
    // Must be called inside the row's transaction, so that the delete is undone together with the
    // inserts that follow it. A rollback does not remove the map entry, but the exception behind
    // it ends the walk, so the entry is not used again. The returned reference stays valid when
    // other invoices are added, as std::map does not move its elements.
    auto [it, inserted] = booked_.try_emplace(invoice);
    first = inserted;
    if (inserted)
      statements::Exec(db_, "DELETE FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id]='*pi*'",
                       {statements::Param("pi", invoice)});
    return it->second;
  }

  // Books the row into the invoice that already has a line with this UUID, the lowest invoice Id
  // if there are several. No such line only refuses the row, while a missing electronic invoice or
  // sender tax id throws. These checks come before the transaction, so a refused row changes
  // nothing.
  std::optional<std::string> LinkRefundToCfdiPI(const TRefundRow& row) {
    TQuery lines{"purchases_sales_detail"};
    statements::Open(db_, lines,
                     "SELECT [Purchases_Sales_Id] FROM *database*.[purchases_sales_detail] WHERE "
                     "[SAT_Cfdi_UUID]='*key*' AND [Company]='*row_company*' ORDER BY [Purchases_Sales_Id], [Line], [Id]",
                     kTag, {}, {statements::Param("row_company", company_), statements::Param("key", row.batch)});
    if (lines.IsEmpty()) {
      log_.push_back(Prefix(row.n) + "Falta CFDI:" + row.batch);
      return std::nullopt;
    }
    const std::string invoice = lines.AsString("Purchases_Sales_Id");
    if (Closed(row, invoice)) return std::nullopt;
    TQuery cfdi{"electronic_invoice"};
    statements::Open(db_, cfdi,
                     "SELECT [Id], [Sender_TaxId] FROM *database*.[electronic_invoice] WHERE [UUID]='*key*' AND "
                     "[Company]='*row_company*' ORDER BY [Id]",
                     kTag, {}, {statements::Param("row_company", company_), statements::Param("key", row.batch)});
    if (cfdi.IsEmpty() || cfdi.FieldByName("Id").IsNull() || cfdi.FieldByName("Sender_TaxId").IsNull())
      throw std::runtime_error("CFDI no existe: " + row.batch);
    TCfdiData data{row.batch, cfdi.AsString("Id"), cfdi.AsString("Sender_TaxId"), {}};
    data.issuer = IdBy("contacts_legal_entities", "Tax_Id", data.sender_tax_id);

    // The first booking deletes the very lines the search above relied on. AddRefundLines writes
    // the same UUID on the new ones, so a later row with this UUID finds the invoice again.
    TTransactionGuard unit(db_);
    bool first = false;
    TBookedInvoice& booked = Booked(invoice, first);
    // Written again for each row, so the last row booked into an invoice decides its reference and
    // supplier. The date and business unit of the header are not touched on this path.
    TFieldValues header = {{"Our_Reference", Value(row.invoice_number)},
                           {"Customer_Supplier_Contact_Legal_Entity_Id", Value(row.employee)},
                           {"Description", Value("Reembolso")},
                           {"GL_Account_Receivable_Payable_Id", Value(settings_.payable_account)},
                           {"Status", Value(0)}};
    if (first) {
      header.emplace_back("Currency_Id", Value(settings_.currency));
      header.emplace_back("Currency_Exchange", Value(1));
      // Marks the invoice as booked by this queue row. Closed compares this field to recognize
      // work done in an earlier cycle.
      header.emplace_back("User_Field6", Value(process_id_));
    }
    AddRefundLines(invoice, booked, row, &data, header);
    unit.Commit();
    return invoice;
  }

  // An invoice at 70 to 74 is closed: the row is refused.
  bool Closed(const TRefundRow& row, const std::string& invoice) {
    TQuery master{"purchases_sales_master"};
    statements::Open(db_, master,
                     "SELECT [Status], [Number], [User_Field6] FROM *database*.[purchases_sales_master] "
                     "WHERE [Id]='*currentid*'",
                     kTag, invoice);
    if (master.IsEmpty()) throw std::runtime_error("PI no existe: " + invoice);
    // A null status counts as 0, that is, open.
    const int64_t status = master.FieldByName("Status").IsNull() ? 0 : master.AsInteger("Status");
    // The lower bound is included and the upper is not: 70 and 74 are closed, while 69 and 75 let
    // the row through.
    if (status < QueueStatus::Done || status >= QueueStatus::Reversed) return false;
    // Booked by this row in an earlier cycle whose end was not written, and
    // posted since: the row's work is done, nothing to refuse.
    if (master.AsString("User_Field6") == process_id_) return true;
    log_.push_back(Prefix(row.n) + "PI cerrada:" + master.AsString("Number") + " No se puede modificar");
    return true;
  }

  // Looks for a PI of the company with this reference number and creates one if none fits. The
  // header written at the end stores the number in Our_Reference, so the next row with the same
  // number finds the invoice made here instead of creating another.
  std::optional<std::string> LinkRefundToReferencePI(const TRefundRow& row) {
    TQuery invoices{"purchases_sales_master"};
    statements::Open(db_, invoices,
                     "SELECT m.[Id], (SELECT COUNT(*) FROM *database*.[purchases_sales_detail] d WHERE "
                     "d.[Purchases_Sales_Id] = m.[Id] AND d.[SAT_Cfdi_UUID] IS NOT NULL) AS Cfdi_Lines FROM "
                     "*database*.[purchases_sales_master] m WHERE m.[Our_Reference]='*key*' AND m.[Type_Code]='PI' AND "
                     "m.[Company]='*row_company*' ORDER BY m.[Number], m.[Id]",
                     kTag, {},
                     {statements::Param("row_company", company_), statements::Param("key", row.invoice_number)});
    std::string invoice;
    // Takes the first invoice by number that has no line with a CFDI UUID. Invoices with such
    // lines are passed over, since a first booking would delete them. Lines added on this path
    // carry no UUID, so an invoice booked here still qualifies for later rows.
    for (invoices.First(); !invoices.Eof() && invoice.empty(); invoices.Next())
      if (invoices.AsInteger("Cfdi_Lines") == 0) invoice = invoices.AsString("Id");
    if (!invoice.empty() && Closed(row, invoice)) return std::nullopt;

    TTransactionGuard unit(db_);
    if (invoice.empty()) {
      invoice = db_.NewId10();
      const int64_t number = TakeNextNumber(db_, "next_numbers", "Purchase_Invoice", company_);
      // Only a bare header goes in now. It has to exist before AddRefundLines, which fills in the
      // rest with an update by Id.
      statements::Insert(db_, "purchases_sales_master",
                         {{"Type_Code", Value("PI")},
                          {"Number", Value(number)},
                          {"Company", Value(company_)},
                          {"Id", Value(invoice)},
                          {"Status", Value(0)}});
    }
    bool first = false;
    TBookedInvoice& booked = Booked(invoice, first);
    TFieldValues header = {{"DateTime", Value::DateTime(row.date)},
                           {"Our_Reference", Value(row.invoice_number)},
                           {"Customer_Supplier_Contact_Legal_Entity_Id", Value(row.employee)},
                           {"Description", Value("Reembolso")},
                           {"GL_Account_Receivable_Payable_Id", Value(settings_.payable_account)},
                           {"Business_Unit_Id", Value(settings_.business_unit)},
                           {"Currency_Id", Value(settings_.currency)},
                           {"Currency_Exchange", Value(1)},
                           {"User_Field6", Value(process_id_)},
                           {"Status", Value(0)}};
    AddRefundLines(invoice, booked, row, nullptr, header);
    unit.Commit();
    return invoice;
  }

  // The row's deductible and non-deductible lines, then the header with the
  // raised totals.
  void AddRefundLines(const std::string& invoice, TBookedInvoice& booked, const TRefundRow& row,
                      const TCfdiData* cfdi, TFieldValues header) {
    // This flag decides both the SAT_ObjetoImp code and whether tax fields are written at all.
    const bool no_tax = zimzam::AsciiLower(row.vat_kind) == "no aplica";
    auto line = [&](bool deductible) {
      const double amount = deductible ? row.deductible : row.non_deductible;
      TFieldValues values = {{"Line", Value(++booked.last_line)},
                             {"Quantity", Value(1)},
                             {"Item_Id", Value(row.item)},
                             {"Description", Value(row.description)},
                             {"BaseItem_Unit_Cost_Price", Value(amount)},
                             {"Document_Unit_Cost_Price", Value(amount)},
                             {"Document_Subtotal", Value(amount)},
                             {"Local_Unit_Cost_Price", Value(amount)},
                             {"Auxiliary_Cost_Center_Id", Value(row.cost_center)},
                             {"Auxiliary_Account_Id", Value(row.account)},
                             {"Auxiliary_Contact_Id", Value(cfdi ? cfdi->issuer : row.employee)},
                             {"Auxiliary_Business_Unit_Id", Value(settings_.business_unit)},
                             {"BaseItem_Currency_Id", Value(settings_.currency)},
                             {"BaseItem_Currency_Exchange", Value(1)},
                             {"Detail_User_Group_Code1",
                              Value(deductible ? settings_.deductible_group : settings_.non_deductible_group)},
                             {"Purchases_Sales_Id", Value(invoice)},
                             {"Company", Value(company_)},
                             {"Id", Value(db_.NewId10())}};
      double total = amount, tax = 0;
      if (deductible) {
        // With 1000 deductible, 160 VAT and 100 withheld, the line's total is 1060. If the row
        // also has 50 non-deductible, its second line adds 50, and the header gets subtotal 1050,
        // tax 160 and total 1110. Withholding lowers the total only, so subtotal plus tax need not
        // equal it.
        total = Round4(row.deductible + row.deductible_vat - row.withholding);
        values.emplace_back("SAT_ObjetoImp", Value(no_tax ? "01" : "02"));
        if (!no_tax) {
          const std::string kind = zimzam::AsciiLower(row.vat_kind);
          // "Exento" is matched in any letter case and "0%" exactly as written. Any other text, a
          // blank included, takes the vat16 setting.
          const std::string& vat = kind == "exento"       ? settings_.vat_exempt
                                   : row.vat_kind == "0%" ? settings_.vat0
                                                          : settings_.vat16;
          tax = row.deductible_vat;
          values.emplace_back("Document_Tax_Sales1_Id", Value(vat));
          values.emplace_back("Document_Tax_Sales1_Amount", Value(tax));
          values.emplace_back("Document_Tax_Sales_Total", Value(tax));
          // A rate with nothing withheld leaves the retention fields out, even though ReadRow has
          // found the tax.
          if (row.withholding != 0) {
            values.emplace_back("Document_Tax_Retention1_Id", Value(row.retention_tax));
            values.emplace_back("Document_Tax_Retention1_Amount", Value(row.withholding));
            values.emplace_back("Document_Tax_Retentions_Total", Value(row.withholding));
          }
        }
      } else {
        values.emplace_back("SAT_ObjetoImp", Value("01"));
      }
      values.emplace_back("Document_Total_Amount", Value(total));
      if (cfdi != nullptr) {
        values.emplace_back("SAT_Cfdi_UUID", Value(cfdi->uuid));
        values.emplace_back("SAT_Cfdi_Id", Value(cfdi->einvoice_id));
        values.emplace_back("SAT_Cfdi_TaxId", Value(cfdi->sender_tax_id));
      }
      statements::Insert(db_, "purchases_sales_detail", values);
      booked.subtotal += amount;
      booked.tax += tax;
      booked.total += total;
    };
    // A part that is 0 gets no line, except that a row without a deductible amount still books its
    // non-deductible line, even at 0. Each booked row therefore adds at least one line.
    if (row.deductible != 0) {
      line(true);
      if (row.non_deductible != 0) line(false);
    } else {
      line(false);
    }
    // The totals cover all lines the run has put on this invoice, not just this row's. As the
    // older lines were cleared at the first booking, they match what the invoice now holds.
    // Rounding the running sums when they are written keeps floating-point noise out of the
    // header.
    header.emplace_back("Total_Subtotal", Value(Round4(booked.subtotal)));
    header.emplace_back("Total_Tax_Sales", Value(Round4(booked.tax)));
    header.emplace_back("Total_Amount", Value(Round4(booked.total)));
    header.emplace_back("Total_Discount", Value(0));
    statements::Update(db_, "purchases_sales_master", invoice, header);
  }

  TZRKUserSession& db_;
  const std::string process_id_, company_;
  const TRefundSettings settings_;
  const TRegionalFormat format_;
  // Keyed by invoice Id and kept for the life of this object, which is one run. Being listed here
  // is what marks an invoice as already cleared, so a new object would clear it again.
  std::map<std::string, TBookedInvoice> booked_;
  std::vector<std::string> log_;
  int line_ = 0;
};

}  // namespace

// Runs the whole command for one queue row and returns its result text. The inner lambda gives
// every early return the same way out, so the queue row is also finished after a missing setting,
// a refused sheet or a failed row.
std::string Taddon_Zimzam_processUtilities::LinkRefunds(const std::string& id) {
  TZRKUserSession& db = session();
  std::string company;
  // Stays unset if the run stops before the sheet ends, and then no ProcessLog is attached.
  // Messages collected before an exception are dropped with the booking object; only the error
  // text of the failing row is returned.
  std::optional<std::vector<std::string>> log;  // once the sheet was walked
  const std::string result = [&]() -> std::string {
    TQuery row{"process"};
    if (!statements::ReadProcessRow(db, row, id, kTag)) return "Error: No existe el registro " + id;
    company = row.AsString("Company");
    TRefundSettings settings;
    TRegionalFormat format;
    // Settings are read before the sheet, so a missing one ends the run with its own message
    // before anything is booked.
    try {
      using addons::RequireAddonSetting;
      settings.currency = RequireAddonSetting(db, zimzam::kSection, zimzam::kRefundCurrencyId);
      settings.payable_account = RequireAddonSetting(db, zimzam::kSection, zimzam::kRefundPayableAccountId);
      settings.business_unit = RequireAddonSetting(db, zimzam::kSection, zimzam::kBusinessUnitId);
      settings.vat16 = RequireAddonSetting(db, zimzam::kSection, zimzam::kVat16TaxId);
      settings.vat0 = RequireAddonSetting(db, zimzam::kSection, zimzam::kVat0TaxId);
      settings.vat_exempt = RequireAddonSetting(db, zimzam::kSection, zimzam::kVatExemptTaxId);
      settings.deductible_group = RequireAddonSetting(db, zimzam::kSection, zimzam::kDeductibleLineGroup);
      settings.non_deductible_group = RequireAddonSetting(db, zimzam::kSection, zimzam::kNonDeductibleLineGroup);
      format = addons::AddonRegionalFormat(db, zimzam::kSection);
    } catch (const addons::EAddonSetting& e) {
      return e.what();
    }
    TVirtualTable sheet{"sheet"};
    if (const std::string refused = zimzam::LoadReportSheet(db, id, kTag, kRequired, sheet); !refused.empty())
      return refused;

    TRefundBooking booking(db, id, company, settings, format);
    try {
      booking.Walk(sheet);
    } catch (const std::exception& e) {
      WriteLog("Taddon_Zimzam_processUtilities LinkRefunds " + id + ": " + e.what(), "Err");
      // Rows before the failing one stay booked, since each was committed on its own. The number
      // is the sheet row, so a failure in the first data row reads "Error Renglón: 2" followed by
      // the cause.
      return "Error Renglón: " + std::to_string(booking.Line()) + " " + e.what();
    }
    log = booking.Log();
    // Refused rows do not make the run an error: one message in the log is enough to return the
    // review text instead of "OK".
    return booking.Log().empty() ? "OK" : std::string(addons::kReviewProcessLog);
  }();
  // The ProcessLog and the row's end are one unit: a row whose end is not
  // written keeps no log and waits, and the next cycle, which finds the
  // invoices it booked, attaches one.
  try {
    RunUnitOfWork(db, [&] {
      if (log) addons::AttachProcessLog(db, id, company, *log);
      const zimzam::TRowOutcome outcome = zimzam::QueueRowOutcome(result, false);
      TFinishOptions options;
      options.record_delivery_time = false;
      // Turns a failed finish into an exception, so it leaves the unit of work and reaches the
      // catch below instead of passing unnoticed.
      RequireOk(FinishQueueRowWithStatus(db, id, outcome.status, outcome.message, options));
    });
  } catch (const std::exception& e) {
    // The failure is only logged. The caller still gets the result of the booking, which was
    // committed row by row and does not depend on this step.
    LogQueueRowFailure(db, kTag, id, "its ProcessLog and end were not written, the row waits: " + std::string(e.what()));
  }
  return result;
}

}  // namespace brulon
