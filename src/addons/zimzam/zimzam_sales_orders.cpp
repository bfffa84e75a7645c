// Command "CreateSO": the lines of a marketplace's invoicing report become
// sales orders of one line each, with their customers found or created.
//
// A line's cells are read first and applied in one fixed order (plain
// values, the account's lookup, the advertiser's, duplicates, PO), so the
// result does not depend on the order of the sheet's columns and nothing is
// carried over from the line before. Orders, lines, contacts, the counter
// and the import's ProcessLog of a sheet are one transaction that leaves the
// row at Status 11 (kRowPartlyDone); the API server recalculates each order
// after the commit, and the orders' final statuses, the whole ProcessLog and
// the row's end are a second one. A row whose second unit was not written is
// taken again at 11: it finds its orders by their mark and only recalculates
// and ends them.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/zimzam/addon_Zimzam_processUtilities.h"
#include "addons/zimzam/smb/zimzam_settings.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "addons/zimzam/zimzam_sheet.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/sql_dialect.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_Zimzam_processUtilities CreateSI";
// A top-up line gets this tax id when its own one equals the replaced_tax_id setting; ImportLine
// then forces regime 616 and use S01 and leaves the order's email blank.
constexpr std::string_view kGenericTaxId = "XAXX010101000";
// Both scenario names are in lower case because ImportLine lowers the cell before comparing. It
// does not trim it, so a cell with a trailing blank matches neither.
constexpr std::string_view kTopUp = "online topup invoicing";
constexpr std::string_view kStatement = "statement invoicing";
constexpr std::string_view kReviewLog = "Revisar ProcessLog.txt";
// Counted in characters, not bytes. ImportLine cuts the notes to it and Recalculate cuts again
// after adding its reason, so an Oversize test on this column sees at most 80.
constexpr size_t kNotesSize = 80;  // User_Field10
// What a contact or order the import writes carries in User_Field6, before
// the row's Id; an order adds kLineMark and its sheet line.
constexpr std::string_view kCreatedBy = "Dado de alta por Addon-CreateSO. Process_Id=";
// The mark closes the row's Id: the prefix built for Process_Id 12 ends in "12 Renglón=" and
// therefore does not match the orders of Process_Id 123. TRowOrders::Load also reads the sheet
// line from the digits that follow it, so the writer and the reader must keep the same text.
constexpr std::string_view kLineMark = " Renglón=";

// The orders a row's first unit wrote and whose final status is still to be
// written: found by their mark, in the order of their numbers.
constexpr std::string_view kSelectRowOrders =
    "SELECT [Id], [Number], [User_Field6], [User_Field10] FROM *database*.[purchases_sales_master] "
    "WHERE [Company]='*row_company*' AND [Type_Code]='SO' AND [xx_Create_SI]=10 AND [Status]=0 "
    "AND LEFT([User_Field6], CHAR_LENGTH('*made_by*'))='*made_by*' ORDER BY [Number], [Id]";
// Oldest first: Load takes the first row only, and End deletes that same row by its Id when it
// writes the log anew.
constexpr std::string_view kSelectRowLog =
    "SELECT [Id], [File] FROM *database*.[attachments] WHERE [Link_Id]='*currentid*' AND "
    "[File_Name]='ProcessLog.txt' ORDER BY [File_DateTime], [Id]";
constexpr std::string_view kDeleteRowLog = "DELETE FROM *database*.[attachments] WHERE [Id]='*log_id*'";

// The columns the layout check asks for, matched without regard to case
// but not trimmed.
constexpr std::string_view kRequired[] = {
    "Invoice Application No.", "Statement No.",        "Currency",       "Payment Terms",
    "Tax Type-Tax Rate(1)",    "Invoice Recipient Email", "Account Tax No1", "Adv Tax No1",
    "Adv Email",               "Postal Code",          "Printing Note",  "Invoice Scenario",
    "Customer Name on Invoice"};

using zimzam::AsciiLower;
using zimzam::AsciiUpper;
using zimzam::Without;

std::string CutUtf8(std::string_view text, size_t characters) { return std::string(LeftCharacters(text, characters)); }

// The customer's name on the invoice: upper case by Unicode rules, the
// accented vowels without their accent.
std::string InvoiceName(std::string_view value) {
  // AsciiUpper would leave "é" as it is, so ICU does the upper case; the root locale keeps the
  // result independent of the server's language. "José Ñandú" becomes "JOSÉ ÑANDÚ" here and "JOSE
  // ÑANDU" after the loop.
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  // Only capitals are listed because the text is already in upper case. Ñ and Ü are not in the
  // list and stay.
  for (const auto& [from, to] : {std::pair{"Á", "A"}, {"É", "E"}, {"Í", "I"}, {"Ó", "O"}, {"Ú", "U"}})
    upper = StringReplaceAll(upper, from, to);
  return upper;
}

// Turns the sheet's words into the code stored in SAT_FormaPago_Id. A blank cell counts as a card
// and gives "04", so the result is not empty; a text outside the list comes back trimmed and in
// lower case, which lets a cell that already holds a code such as "28" pass through.
std::string PaymentWayCode(std::string_view value) {
  const std::string way(Trim(AsciiLower(value)));
  if (way.empty() || way == "credit card" || way == "bank card") return "04";
  if (way == "debit card") return "28";
  if (way == "bank transfer") return "03";
  if (way == "oxxo" || way == "paypal" || way == "paypal reference" || way == "mercado pago") return "31";
  return way;
}

// 12 characters: three letters (no digits) and six digits; 13: four and six.
bool TaxIdShapeOk(std::string_view tax_id) {
  // Any other length gives 0 and is refused. For "ABC010203XY1" the size is 12, so positions 0 to
  // 2 must not be digits and positions 3 to 8 must be; the last three characters are not looked
  // at. The caller only adds a note on a refusal and still writes the contact.
  const size_t letters = tax_id.size() == 12 ? 3 : tax_id.size() == 13 ? 4 : 0;
  if (letters == 0) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < letters; ++i)
    if (digit(tax_id[i])) return false;
  for (size_t i = letters; i < letters + 6; ++i)
    if (!digit(tax_id[i])) return false;
  return true;
}

// Halves go to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38.
double Round2(double value) { return RoundHalfEven(value, 2); }

// A contact the lookups found.
struct TFoundContact {
  // Filled from a stored row by ContactBy, or by hand in ImportLine for a contact that is about to
  // be written, so that the code building the order reads both in the same way.
  std::string id, metodo_pago, forma_pago, uso_cfdi, report_cfdi, zip_code, user_field3, group;
};

// The settings of the import.
struct TImportSettings {
  // credit_serie and replaced_tax_id may be empty, which switches their rule off; CreateSI closes
  // the row when one of the others is missing.
  std::string group_to_complete, receivable_account, business_unit, invoiced_item, line_account, credit_serie,
      replaced_tax_id;
};

// An over-long text of a row about to be written: "column excede size
// caracteres", or empty.
std::string Oversize(std::string_view table, const TFieldValues& values) {
  // Reports the first column that is too long and stops. A table or column the schema does not
  // know, a column that is not text or has no size, and a null value all pass unchecked.
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  for (const auto& [column, value] : values) {
    const TSchemaColumn* def = schema == nullptr ? nullptr : FindSchemaColumn(*schema, column);
    if (def == nullptr || def->type != TColumnType::Text || def->size <= 0 || value.IsNull()) continue;
    // Characters are compared, not bytes: "Días" counts as 4 although it takes 5 bytes in UTF-8.
    if (CharacterCount(value.AsText()) > static_cast<size_t>(def->size))
      return column + " excede " + std::to_string(def->size) + " caracteres";
  }
  return {};
}

// Serves one sheet and expects the caller to hold the transaction around Import. Contacts are
// written line by line, while orders and their lines are gathered in memory and inserted by Flush.
// Log and Line stay readable after Import has thrown, and the caller needs Line for its error
// text.
class TSalesOrderImport {
 public:
  TSalesOrderImport(TZRKUserSession& db, std::string process_id, std::string company, TImportSettings settings,
                    TRegionalFormat format)
      : db_(db),
        process_id_(std::move(process_id)),
        company_(std::move(company)),
        settings_(std::move(settings)),
        format_(format) {}

  // Every line of the sheet; throws for a failure that must write nothing,
  // with `line_` naming the line.
  void Import(TVirtualTable& sheet) {
    // Read once for the sheet, before the first line, as each line uses these values.
    ReadCompanyValues();
    // Counting starts at 2, which leaves row 1 to the headings. Refused lines are counted as well,
    // so the number in the log and in User_Field6 stays the position in the sheet.
    int n = 2;
    for (sheet.First(); !sheet.Eof(); sheet.Next(), ++n) {
      line_ = n;
      // A new map for each line, keyed by the trimmed heading in lower case. Should two headings
      // be equal after that, the column further to the right wins.
      std::map<std::string, std::string> cells;
      for (size_t i = 0; i < sheet.FieldCount(); ++i)
        cells[AsciiLower(Trim(sheet.Field(i).name))] = NoNullString(sheet.FieldByIndex(i));
      ImportLine(n, cells);
    }
    // Reached only when no line has thrown; until here no order is in the database.
    Flush();
  }

  const std::vector<std::string>& Log() const { return log_; }
  int Line() const { return line_; }

 private:

  // The first row's value as text. An absent row and an empty value both give an empty string, and
  // the callers treat them alike.
  std::string One(std::string_view sql, std::string_view column, const TSqlParams& params) {
    TQuery query{"lookup"};
    statements::Open(db_, query, sql, kTag, {}, params);
    return query.IsEmpty() ? std::string() : query.AsString(column);
  }

  // A row that is not found leaves its members empty, and text_or_null later writes such a value
  // as NULL. The queries sort by Id so that the choice among several matching rows is the same on
  // each run.
  void ReadCompanyValues() {
    const TSqlParams company = {statements::Param("row_company", company_)};
    TQuery general{"contacts_legal_entities"};
    statements::Open(db_, general,
                     "SELECT [Id], [GL_Account_Receivable], [Report_CFDI_Id] FROM *database*.[contacts_legal_entities] "
                     "WHERE [Tax_Id]='XAXX010101000' and [Company]='*row_company*' and [Name]='PUBLICO EN GENERAL' "
                     "ORDER BY [Id]",
                     kTag, {}, company);
    // These two values go to top-up orders, whichever customer they have; statement orders take
    // the account from the settings and the report from their contact.
    if (!general.IsEmpty()) {
      general_receivable_ = general.AsString("GL_Account_Receivable");
      general_report_cfdi_ = general.AsString("Report_CFDI_Id");
    }
    // The scenario picks the series: CFDI for statement lines, SMB for top-ups.
    serie_cfdi_ = One("SELECT [Id] FROM *database*.[series] WHERE [Serie]='CFDI' and [Company]='*row_company*' "
                      "ORDER BY [Id]",
                      "Id", company);
    serie_smb_ = One("SELECT [Id] FROM *database*.[series] WHERE [Serie]='SMB' and [Company]='*row_company*' "
                     "ORDER BY [Id]",
                     "Id", company);
    // The 16 % tax is read once and then used for each line whose tax cell contains "16%".
    TQuery tax{"taxes"};
    statements::Open(db_, tax,
                     "SELECT * FROM *database*.[taxes] WHERE [Tax_Type]='IVA' and [Company]='*row_company*' and "
                     "[Percentage]=16 ORDER BY [Id]",
                     kTag, {}, company);
    if (!tax.IsEmpty()) {
      tax16_id_ = tax.AsString("Id");
      tax16_rate_ = tax.FieldByName("SAT_TasaOCuota_ValorMaximo").AsFloat();
      tax16_code_ = tax.AsString("SAT_Impuesto_Id");
      tax16_factor_ = tax.AsString("SAT_TipoFactor");
    }
    const TSqlParams item = {statements::Param("row_company", company_),
                             statements::Param("item", settings_.invoiced_item)};
    TQuery items{"items"};
    statements::Open(db_, items,
                     "SELECT [Measurement_Id], [SAT_ClaveProdServ_Id] FROM *database*.[items] WHERE [Id]='*item*' "
                     "and [Company]='*row_company*'",
                     kTag, {}, item);
    if (!items.IsEmpty()) {
      clave_prod_serv_ = items.AsString("SAT_ClaveProdServ_Id");
      // The unit code takes two steps: the item names its measurement, and the measurement holds
      // the code.
      clave_unidad_ = One("SELECT [SAT_ClaveUnidad_Id] FROM *database*.[measurements] WHERE [Id]='*measure*' and "
                          "[Company]='*row_company*'",
                          "SAT_ClaveUnidad_Id",
                          {statements::Param("row_company", company_),
                           statements::Param("measure", items.AsString("Measurement_Id"))});
    }
  }

  // The company's contact whose `column` is `value`; none for an empty key.
  std::optional<TFoundContact> ContactBy(std::string_view column, const std::string& value) {
    // Without this test a blank cell would pick up the first contact whose column is blank too.
    if (value.empty()) return std::nullopt;
    TQuery found{"contacts_legal_entities"};
    // The query runs inside the sheet's transaction and so also finds contacts inserted for
    // earlier lines; that is what keeps a customer who appears twice in the sheet from being
    // created twice. Among duplicates the lowest Id wins.
    statements::Open(db_, found,
                     "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Company]='*row_company*' AND [*column*]="
                     "'*key*' ORDER BY [Id]",
                     kTag, {},
                     {statements::Param("row_company", company_), statements::Param("key", value),
                      TSqlParam{"*column*", std::string(column), TSqlParamKind::Identifier}});
    if (found.IsEmpty()) return std::nullopt;
    return TFoundContact{found.AsString("Id"),           found.AsString("SAT_MetodoPago_Id"),
                         found.AsString("SAT_FormaPago_Id"), found.AsString("SAT_UsoCFDI_Id"),
                         found.AsString("Report_CFDI_Id"), found.AsString("Zip_Code"),
                         found.AsString("User_Field3"),   found.AsString("User_Group_Code1")};
  }

  // Gives the numbers with a blank after each, such as "101 102 ", or an empty text. The maps of
  // this sheet's orders use the same form, so the two can simply be joined. Orders of the running
  // sheet are missing here, because they are inserted only in Flush.
  std::string OrdersWith(std::string_view column, const std::string& value) {
    TQuery rows{"purchases_sales_master"};
    statements::Open(db_, rows,
                     "SELECT [Number], [Id] FROM *database*.[purchases_sales_master] WHERE [Company]='*row_company*' "
                     "AND [Type_Code]='SO' AND [*column*]='*key*' ORDER BY [Number], [Id]",
                     kTag, {},
                     {statements::Param("row_company", company_), statements::Param("key", value),
                      TSqlParam{"*column*", std::string(column), TSqlParamKind::Identifier}});
    std::string numbers;
    for (rows.First(); !rows.Eof(); rows.Next()) numbers += rows.AsString("Number") + " ";
    return numbers;
  }

  // A line ends in one of three ways. A failed pre-check or an over-long text is logged and the
  // line is left out; an unreadable date or amount, or a database error, throws and takes the
  // whole sheet with it; anything else yields an order, whose doubts are gathered in `notes` and
  // decide its final status.
  void ImportLine(int n, std::map<std::string, std::string>& cells) {
    // A heading the sheet lacks reads as an empty cell, because operator[] adds the key.
    // References taken from earlier calls remain valid when it does, since std::map does not move
    // its elements; po_cell relies on that.
    auto cell = [&](std::string_view key) -> const std::string& { return cells[std::string(key)]; };
    const std::string prefix = "Renglón " + std::to_string(n) + "-";

    // Pre-check: a line that fails writes nothing and takes no number.
    bool skip = false;
    const std::string invoice_no(Trim(cell("invoice application no.")));
    // The test looks at the cell as it stands, with case and blanks: "inv-7" and " INV-7" are both
    // refused. The trimmed copy is what gets stored and compared for duplicates.
    if (!cell("invoice application no.").starts_with("INV")) {
      log_.push_back(prefix + "No se crea SO valor \"Invoice Application No.\" diferente a INV");
      skip = true;
    }
    const std::string scenario = AsciiLower(cell("invoice scenario"));
    const bool top_up = scenario == kTopUp;
    // Checked even if the number was already refused, so one line can log both reasons.
    if (!top_up && scenario != kStatement) {
      log_.push_back(prefix +
                     "No se crea SO valor \"Invoice Scenario\" diferente a \"Online Topup Invoicing\" y \"Statement "
                     "Invoicing\"");
      skip = true;
    }
    const std::string account_id(Trim(cell("account id")));
    // The account id is the key under which a top-up's contact is looked up and created, so the
    // line cannot do without it. A line refused earlier does not get this message as well.
    if (!skip && top_up && account_id.empty()) {
      log_.push_back(prefix + "No se crea SO: falta Account Id");
      skip = true;
    }
    if (skip) return;

    // Plain values.
    std::string notes;
    // Taken once, so that the order's DateTime and the day of its exchange rate are the same even
    // around midnight.
    const TDateTime now = Now();
    const std::string statement_no(Trim(cell("statement no.")));
    const std::string tax_regime(Trim(cell("tax regime")));
    const std::string payment_way = PaymentWayCode(cell("payment way"));
    const std::string invoice_name = InvoiceName(cell("customer name on invoice"));
    const std::string customer_name = AsciiUpper(Trim(cell("customer name")));
    const std::string adv_name = AsciiUpper(Trim(cell("adv name")));
    const std::string address = cell("adv address");
    // "C.P. 06600" becomes "06600": the outer Trim removes the blank the prefix leaves behind.
    const std::string postal_code(Trim(StringReplaceAll(Trim(cell("postal code")), "C.P.", "")));
    // A note of blanks only becomes empty; any other keeps its own spacing.
    const std::string printing_note = Trim(cell("printing note")).empty() ? std::string() : cell("printing note");
    std::string payment_terms(Trim(cell("payment terms")));
    // "Payment due in 30 days from the invoice date." becomes "30 Días"; a text in another form
    // keeps its words and gets the same ending.
    payment_terms = StringReplaceAll(payment_terms, "Payment due in ", "");
    payment_terms = StringReplaceAll(payment_terms, " days from the invoice date.", "") + " Días";
    // "4711" becomes "PO 4711", while an empty cell or a lone tab gives an empty text. The prefix
    // must not be added to those, or the later test for a missing PO would not notice it.
    const std::string& po_cell = cell("po number");
    const std::string po_text = Without(po_cell.empty() || po_cell == "\t" ? std::string() : "PO " + po_cell, "\t");
    const std::string recipient = cell("invoice recipient email");
    // The list for statement orders, joined with semicolons and without removing repeats. A top-up
    // does not use it.
    std::string mail_list = recipient;
    for (std::string_view key : {"billing contact email", "adv email"})
      if (!cell(key).empty()) mail_list += ";" + cell(key);
    mail_list = Without(mail_list, "\t");

    // Stays null for a blank cell; a filled one that cannot be read stops the sheet.
    Value creation_time;
    if (!Trim(cell("creation time")).empty()) {
      std::optional<TDateTime> when = ReadRegionalDate(Trim(cell("creation time")), format_);
      if (!when) throw std::runtime_error("Creation Time no es una fecha: " + cell("creation time"));
      creation_time = Value::DateTime(*when);
    }
    // There is no order without an amount, and this failure is not confined to its line: the
    // exception leaves Import and nothing of the sheet is stored.
    std::optional<double> total = ReadRegionalNumber(Trim(cell("invoiced amount")), format_);
    if (!total) throw std::runtime_error("Invoiced Amount no es un importe: " + cell("invoiced amount"));

    // Currency and its rate of the day.
    std::string currency_id;
    // 1 is the rate of the local currency, for which no rate is looked up.
    double exchange = 1;
    bool local = false;
    {
      TQuery currency{"currencies"};
      const std::string code(Trim(cell("currency")));
      if (!code.empty())
        statements::Open(db_, currency,
                         "SELECT [Id], [Local_Currency] FROM *database*.[currencies] WHERE [Company]='*row_company*' "
                         "AND [Code]='*key*' ORDER BY [Id]",
                         kTag, {}, {statements::Param("row_company", company_), statements::Param("key", code)});
      // The query was not opened for a blank code, so Active is asked before IsEmpty.
      if (currency.Active() && !currency.IsEmpty()) {
        currency_id = currency.AsString("Id");
        local = currency.FieldByName("Local_Currency").AsInteger() != 0;
      }
    }
    if (!local) {
      const std::string rate = currency_id.empty()
                                   ? std::string()
                                   : One("SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE "
                                         "[Currency]='*key*' and [Company]='*row_company*' and [Date]='*day*'",
                                         "Exchange",
                                         {statements::Param("row_company", company_),
                                          statements::Param("key", currency_id),
                                          statements::Param("day", Value::DateTime(DateOf(now)).AsText())});
      // An unknown currency and a day without a rate both end at 0. The order is still written
      // with that 0, and the note holds it for a person.
      exchange = rate.empty() ? 0 : std::stod(rate);
      if (exchange == 0) notes += " Falta Tipo de Cambio";
    }

    // The tax: 16 % VAT, or none.
    std::string tax_id, tax_code, tax_factor;
    // Stays 0 unless the line has the 16 % tax; the subtotal then equals the total, and the note
    // makes the order end at Status 9.
    double rate = 0;
    if (cell("tax type-tax rate(1)").find("16%") != std::string::npos) {
      tax_id = tax16_id_;
      rate = tax16_rate_;
      tax_code = tax16_code_;
      tax_factor = tax16_factor_;
    } else {
      notes += " Impuesto diferente al 16%";
    }

    // The customer.
    std::optional<TFoundContact> taken;
    // The contact to be created if the lookups leave both filled. They stay empty when no contact
    // is needed.
    std::string candidate_tax_id, candidate_name;
    bool identification = false, po_required = false;
    // A later take replaces the contact, but each take's postal mismatch stays noted.
    std::string postal_notes;
    // Accepts a contact and compares its postal code with the sheet's. A different code is
    // tolerated when the contact's own one appears in the advertiser's address: with 06600 on the
    // contact and 06601 in the cell, an address containing "06600" adds no note. A contact without
    // a code is noted unless the cell is blank too.
    auto take = [&](const TFoundContact& contact) {
      taken = contact;
      if (contact.zip_code != postal_code &&
          (contact.zip_code.empty() || address.find(contact.zip_code) == std::string::npos))
        postal_notes += " El Código Postal no coincide con el contacto";
    };
    const std::string account_tax_id = AsciiUpper(Trim(cell("account tax no1")));
    // Statement lines only: first the account's tax number, then the advertiser's, whose result
    // takes precedence. A top-up finds its customer by account id further down.
    if (!top_up) {
      const std::string key(Trim(cell("account tax no1")));
      std::optional<TFoundContact> found = ContactBy("Tax_Id", key);
      if (!found) found = ContactBy("SAT_NumRegIdTrib", key);
      if (found) {
        take(*found);
      } else if (!key.empty()) {
        candidate_tax_id = account_tax_id;
        candidate_name = customer_name;
      }
      // The contact found by the account's number decides for now; a line with an advertiser's tax
      // number has this answer replaced below, even if it was true.
      po_required = found && found->user_field3 == "PO";
      const std::string adv_key(Trim(cell("adv tax no1")));
      if (!adv_key.empty()) {
        // The advertiser's number is looked up without hyphens, slashes and blanks:
        // "ABC-010203-XY1" is searched as "ABC010203XY1".
        const std::string adv_tax_id = Without(adv_key, "-/ ");
        identification = true;
        std::optional<TFoundContact> adv = ContactBy("Tax_Id", adv_tax_id);
        if (adv) {
          take(*adv);
          // The advertiser is known, so a candidate left by the account's number must go, or a
          // contact would be created for it and replace this one.
          candidate_tax_id.clear();
          candidate_name.clear();
        } else {
          adv = ContactBy("User_Field4", adv_key);
          if (!adv) {
            // An unknown advertiser becomes the candidate even if the account's contact was found;
            // creating it then replaces that contact as the order's customer.
            candidate_tax_id = AsciiUpper(Trim(adv_tax_id));
            candidate_name = adv_name;
          }
        }
        po_required = adv && adv->user_field3 == "PO";
      }
    }
    notes += postal_notes;

    // Duplicates among the company's orders.
    if (!statement_no.empty()) {
      // Stored orders first, then those of this sheet that are not yet inserted. If 101 is stored
      // and an earlier line got 205, the note lists "101 205 ". A duplicate is only noted: the
      // order is still created and ends at Status 9.
      const std::string numbers = OrdersWith("Your_Reference", statement_no) + sheet_your_[statement_no];
      if (!numbers.empty()) notes += " La ST se encuentra registrada en la SO(s): " + numbers;
    }
    // The invoice application number is checked on online top-ups only; a
    // statement line is known by its statement number.
    if (top_up && !invoice_no.empty()) {
      const std::string numbers = OrdersWith("Our_Reference", invoice_no) + sheet_our_[invoice_no];
      if (!numbers.empty()) notes += " La INV se encuentra registrada en la SO(s): " + numbers;
    }
    if (po_required && po_text.empty()) notes += " Es necesario indicar la PO";

    // The rows to write, checked before anything is written.
    const std::string order_id = db_.NewId10();
    std::optional<TFieldValues> new_contact;
    std::string completion_note;
    TFieldValues account_contact;
    std::string account_contact_id;
    bool account_contact_new = false;
    std::string contact_group;
    // Both the number and the name must be there; otherwise the order keeps the contact found so
    // far, or none.
    if (!top_up && !candidate_tax_id.empty() && !candidate_name.empty()) {
      const std::string tax = Without(candidate_tax_id, "-/ ");
      const std::string id = db_.NewId10();
      // The group marks the contact as unfinished, so that later orders for it are held as well
      // until someone has moved it out of that group.
      new_contact = TFieldValues{{"Id", Value(id)},
                                 {"Company", Value(company_)},
                                 {"Name", Value(candidate_name)},
                                 {"Zip_Code", Value(postal_code)},
                                 {"Tax_Id", Value(tax)},
                                 {"SAT_MetodoPago_Id", Value("PPD")},
                                 {"SAT_FormaPago_Id", Value("99")},
                                 {"SAT_UsoCFDI_Id", Value("G03")},
                                 {"User_Group_Code1", Value(settings_.group_to_complete)}};
      if (!TaxIdShapeOk(tax)) notes += " RFC Inválido ";
      notes += " Complementar información contacto con RFC: " + tax;
      candidate_tax_id = tax;
      // From here on the new contact is the order's customer, exactly as if a lookup had found it.
      taken = TFoundContact{id, "PPD", "99", "G03", "", postal_code, "", settings_.group_to_complete};
    }
    std::string order_email = mail_list;
    std::string receivable = settings_.receivable_account;
    std::string report_cfdi = taken ? taken->report_cfdi : std::string();
    // The account's contact is created, or updated with this line's data. As it is written before
    // the next line is read, a second line of a new account finds it and updates it, and the last
    // line of an account determines what the contact ends up with.
    if (top_up) {
      std::optional<TFoundContact> found = ContactBy("Code", account_id);
      account_contact_new = !found;
      account_contact_id = found ? found->id : db_.NewId10();
      const std::string cleaned = Without(account_tax_id, "-/ ");
      // Only the stored number is replaced; `cleaned` keeps the one from the sheet, and its length
      // still decides the contact type below.
      const std::string tax = !settings_.replaced_tax_id.empty() && cleaned == settings_.replaced_tax_id
                                  ? std::string(kGenericTaxId)
                                  : cleaned;
      std::string regime;
      int contact_type = -1;
      // Later rules win. 12 characters give regime 601 and type 0, 13 give 612 and type 1; a cell
      // of three characters replaces the regime, and the generic tax id sets 616 in any case. With
      // another length the type is left out, and so is the regime unless one of those rules sets
      // it, which on an update leaves the stored values alone.
      if (cleaned.size() == 12) regime = "601", contact_type = 0;
      if (cleaned.size() == 13) regime = "612", contact_type = 1;
      if (tax_regime.size() == 3) regime = tax_regime;
      std::string uso = "G03";
      if (tax == kGenericTaxId) regime = "616", uso = "S01";
      const std::string forma = payment_way.empty() ? std::string("04") : payment_way;
      account_contact = {{"Name", Value(invoice_name)},
                         {"Zip_Code", Value(postal_code)},
                         {"Role_Customer_Debtor", Value(5)},
                         {"Tax_Id", Value(tax)},
                         {"SAT_MetodoPago_Id", Value("PUE")},
                         {"SAT_FormaPago_Id", Value(forma)},
                         {"SAT_UsoCFDI_Id", Value(uso)},
                         {"User_Field6", Value(std::string(kCreatedBy) + process_id_)}};
      if (!regime.empty()) account_contact.emplace_back("SAT_RegimenFiscal_Id", Value(regime));
      if (contact_type >= 0) account_contact.emplace_back("Contact_Type", Value(contact_type));
      // The group comes from the stored contact, as the update does not change it; an existing
      // contact still to be completed therefore holds a top-up order too.
      taken = TFoundContact{account_contact_id, "PUE", forma, uso, general_report_cfdi_, postal_code, "",
                            found ? found->group : std::string()};
      receivable = general_receivable_;
      report_cfdi = general_report_cfdi_;
      // A top-up is mailed to the invoice recipient only, and to nobody when it carries the
      // generic tax id.
      order_email = tax == kGenericTaxId ? std::string() : recipient;
    }

    // The sheet's amount includes the tax. With a rate of 0.16, a total of 1160 gives a subtotal
    // of 1000 and a tax of 160. The tax is computed from the rounded subtotal, since that is the
    // base stored beside it.
    const double subtotal = Round2(*total / (1 + rate));
    const double tax_amount = Round2(subtotal * rate);
    const std::string serie = top_up ? serie_smb_ : serie_cfdi_;
    std::string metodo = taken ? taken->metodo_pago : std::string();
    std::string forma = taken ? taken->forma_pago : std::string();
    std::string uso = taken ? taken->uso_cfdi : std::string();
    // This series overrides what the contact says, but on the order only; the contact row was
    // filled before and is not changed.
    if (!settings_.credit_serie.empty() && serie == settings_.credit_serie) metodo = "PPD", forma = "99", uso = "G03";
    contact_group = taken ? taken->group : std::string();

    // The notes decide the order's final status, written once it is
    // recalculated (FinalStatus); a customer still to be completed holds it.
    if (notes.empty() && taken && !settings_.group_to_complete.empty() &&
        contact_group == settings_.group_to_complete)
      notes += " Complementar información contacto con RFC: " + candidate_tax_id;
    // The beginning survives the cut, so the order in which the notes were added is also their
    // priority: exchange rate and tax first, then postal code, duplicates and PO, and last the
    // customer's data.
    notes = CutUtf8(notes, kNotesSize);

    // A reference that was not found is stored as NULL, not as an empty text.
    auto text_or_null = [](const std::string& text) { return text.empty() ? Value() : Value(text); };
    // The same columns in the same order for each line of the sheet, because Keep takes the column
    // names from the first order and afterwards goes by position. A missing value must therefore
    // be a null, not a left-out column. Status 0, xx_Create_SI 10 and the mark in User_Field6 are
    // what kSelectRowOrders later searches for.
    TFieldValues order = {{"Type_Code", Value("SO")},
                          {"DateTime", Value::DateTime(now)},
                          {"Company", Value(company_)},
                          {"Id", Value(order_id)},
                          {"Serie_Id", text_or_null(serie)},
                          {"Our_Reference", Value(invoice_no)},
                          {"Your_Reference", Value(statement_no)},
                          {"xx_Creation_Time", creation_time},
                          {"xx_Account_Id", Value(account_id)},
                          {"Total_Amount", Value(*total)},
                          {"Total_Subtotal", Value(subtotal)},
                          {"Total_Tax_Sales", Value(tax_amount)},
                          {"Currency_Id", text_or_null(currency_id)},
                          {"Currency_Exchange", Value(exchange)},
                          {"Customer_Supplier_Contact_Legal_Entity_Id", text_or_null(taken ? taken->id : "")},
                          {"SAT_MetodoPago_Id", text_or_null(metodo)},
                          {"SAT_FormaPago_Id", text_or_null(forma)},
                          {"SAT_UsoCFDI_Id", text_or_null(uso)},
                          {"Report_CFDI_Id", text_or_null(report_cfdi)},
                          {"GL_Account_Receivable_Payable_Id", text_or_null(receivable)},
                          {"Notes", Value(printing_note)},
                          {"email", Value(order_email)},
                          {"Business_Unit_Id", Value(settings_.business_unit)},
                          {"Payment_Conditions", Value(payment_terms + " | " + po_text)},
                          {"User_Field6", Value(std::string(kCreatedBy) + process_id_ + std::string(kLineMark) +
                                                std::to_string(n))},
                          {"User_Field10", Value(notes)},
                          {"xx_Create_SI", Value(10)},
                          {"Status", Value(0)}};
    // One unit at the subtotal, so unit price, subtotal and tax base are the same figure. The
    // local price is that figure times the rate: 1000 at 17.5 is stored as 17500. As with the
    // order, the set of columns must not vary between lines.
    TFieldValues line = {{"Line", Value(1)},
                         {"Item_Id", Value(settings_.invoiced_item)},
                         {"Quantity", Value(1)},
                         {"BaseItem_Currency_Id", text_or_null(currency_id)},
                         {"BaseItem_Currency_Exchange", Value(exchange)},
                         {"BaseItem_Unit_Cost_Price", Value(subtotal)},
                         {"Document_Unit_Cost_Price", Value(subtotal)},
                         {"Document_Subtotal", Value(subtotal)},
                         {"Document_Total_Amount", Value(*total)},
                         {"Local_Unit_Cost_Price", Value(Round2(subtotal * exchange))},
                         {"Document_Tax_Sales1_Id", text_or_null(tax_id)},
                         {"Document_Tax_Sales1_Percentage", Value(rate)},
                         {"Document_Tax_Sales1_Amount", Value(tax_amount)},
                         {"Document_Tax_Sales1_Base", Value(subtotal)},
                         {"Document_Tax_Sales1_Impuestos", text_or_null(tax_code)},
                         {"Document_Tax_Sales1_TipoFactor", text_or_null(tax_factor)},
                         {"Document_Tax_Sales_Total", Value(tax_amount)},
                         {"Auxiliary_Account_Id", Value(settings_.line_account)},
                         {"Auxiliary_Business_Unit_Id", Value(settings_.business_unit)},
                         {"Auxiliary_Contact_Id", text_or_null(taken ? taken->id : "")},
                         {"SAT_ClaveProdServ", text_or_null(clave_prod_serv_)},
                         {"SAT_ClaveUnidad", text_or_null(clave_unidad_)},
                         {"Identification", identification ? Value(customer_name) : Value()},
                         {"Purchases_Sales_Id", Value(order_id)},
                         {"Company", Value(company_)},
                         {"Id", Value(db_.NewId10())}};
    // All rows are measured before the first is written. One text that is too long drops the whole
    // line with a log entry, leaves no contact behind and uses no number, while the following
    // lines go on. For a statement line account_contact is empty and passes.
    for (const auto& [table, values] :
         {std::pair<std::string_view, const TFieldValues*>{"purchases_sales_master", &order},
          {"purchases_sales_detail", &line},
          {"contacts_legal_entities", &account_contact},
          {"contacts_legal_entities", new_contact ? &*new_contact : nullptr}}) {
      if (values == nullptr) continue;
      const std::string too_long = Oversize(table, *values);
      if (!too_long.empty()) {
        log_.push_back(prefix + too_long);
        return;
      }
    }

    // Written in the sheet's transaction: the contacts at once, for the
    // lookups of the next lines; the orders and lines together at its end.
    const int64_t number = NextNumber();
    order.emplace_back("Number", Value(number));
    if (new_contact) statements::Insert(db_, "contacts_legal_entities", *new_contact);
    if (top_up) {
      if (account_contact_new) {
        // The insert adds the three columns that identify the contact; the update leaves them out,
        // so an existing contact keeps its Id, company and code.
        TFieldValues insert = account_contact;
        insert.insert(insert.begin(), {{"Id", Value(account_contact_id)},
                                       {"Company", Value(company_)},
                                       {"Code", Value(account_id)}});
        statements::Insert(db_, "contacts_legal_entities", insert);
      } else {
        statements::Update(db_, "contacts_legal_entities", account_contact_id, account_contact);
      }
    }
    Keep(order_rows_, "purchases_sales_master", order);
    Keep(line_rows_, "purchases_sales_detail", line);
    // Recorded only for orders that are really kept, so a refused line is not reported as a
    // duplicate of a later one.
    if (!statement_no.empty()) sheet_your_[statement_no] += std::to_string(number) + " ";
    if (!invoice_no.empty()) sheet_our_[invoice_no] += std::to_string(number) + " ";
    ++orders_;
  }

  // The sheet's numbers: the first taken from the counter, which stays
  // locked until the transaction ends, the others following it.
  int64_t NextNumber() {
    // Zero means that no number was taken yet; a sheet without a single accepted line leaves the
    // counter untouched. With a first number of 500 and three orders kept, the next one is 503.
    if (first_number_ == 0) first_number_ = TakeNextNumber(db_, "next_numbers", "Sales_Order", company_);
    return first_number_ + static_cast<int64_t>(orders_);
  }

  // Copies by position into the columns of the first row kept, so the values of later calls must
  // have the same columns in the same order.
  static void Keep(std::unique_ptr<TTableRows>& rows, std::string_view table, const TFieldValues& values) {
    if (!rows) {
      std::vector<std::string> columns;
      for (const auto& [column, value] : values) columns.push_back(column);
      rows = std::make_unique<TTableRows>(table, columns);
    }
    std::vector<Value>& row = rows->Append();
    for (size_t i = 0; i < values.size(); ++i) row[i] = values[i].second;
  }

  void Flush() {
    if (orders_ == 0) return;
    // The counter moves to the last number used: a first number of 500 and three orders give 502.
    RaiseNextNumber(db_, "next_numbers", "Sales_Order", company_, first_number_ + static_cast<int64_t>(orders_) - 1);
    // Orders go before the detail lines that refer to them. Insert reports a failure as text,
    // which is turned into an exception so that the caller does not commit.
    for (const TTableRows* rows : {order_rows_.get(), line_rows_.get()}) {
      const std::string written = rows->Insert(db_, db_.EntityDatabase());
      if (!IsOkResult(written)) throw std::runtime_error(written);
    }
  }

  TZRKUserSession& db_;
  const std::string process_id_, company_;
  const TImportSettings settings_;
  const TRegionalFormat format_;
  // Filled by ReadCompanyValues and unchanged afterwards; empty where the company has no such row.
  std::string general_receivable_, general_report_cfdi_, serie_cfdi_, serie_smb_;
  std::string tax16_id_, tax16_code_, tax16_factor_;
  double tax16_rate_ = 0;
  std::string clave_prod_serv_, clave_unidad_;
  std::vector<std::string> log_;
  size_t orders_ = 0;  // stored so far
  // Null until the first order is kept; Flush uses them only when orders_ is above zero, which
  // means both exist.
  std::unique_ptr<TTableRows> order_rows_, line_rows_;
  std::map<std::string, std::string> sheet_our_, sheet_your_;  // numbers of this sheet's orders by reference
  int64_t first_number_ = 0;
  // 0 while the company's values are read. After the last line it keeps that line's number, which
  // is then also what a failure in Flush is reported with.
  int line_ = 0;
};

// The second half of a row: the orders its first unit wrote (still at 0),
// recalculated by the API server, then their final statuses, the whole
// ProcessLog and the row's end in one unit. Everything is read from what the
// first unit stored, so the cycle that wrote the orders and a later one that
// finds the row at 11 do the same.
class TRowOrders {
 public:
  TRowOrders(TZRKUserSession& db, std::string process_id, std::string company, bool approve)
      : db_(db), process_id_(std::move(process_id)), company_(std::move(company)), approve_(approve) {}

  // Rebuilds the state from the database alone and must run before Recalculate and End. With no
  // orders found, the log still has to be loaded, as it decides how the row ends.
  void Load() {
    const std::string made_by = std::string(kCreatedBy) + process_id_ + std::string(kLineMark);
    TQuery orders{"purchases_sales_master"};
    statements::Open(db_, orders, kSelectRowOrders, kTag, {},
                     {statements::Param("row_company", company_), statements::Param("made_by", made_by)});
    for (orders.First(); !orders.Eof(); orders.Next()) {
      const std::string mark = orders.AsString("User_Field6");
      // What follows the prefix is the sheet line, for example "7". The min keeps substr from
      // throwing if the stored text is shorter than the prefix.
      const int64_t line = statements::WholeNumberOrZero(mark.substr(std::min(made_by.size(), mark.size())));
      orders_.push_back(TOrder{orders.AsString("Id"), statements::WholeNumberOrZero(orders.AsString("Number")),
                               static_cast<int>(line), orders.AsString("User_Field10"), false});
    }
    TQuery logs{"attachments"};
    statements::Open(db_, logs, kSelectRowLog, kTag, process_id_);
    if (logs.IsEmpty()) return;
    stored_log_id_ = logs.AsString("Id");
    // The attachment is a zip whose first entry is the log in the ANSI code page; it is converted
    // because log_ is held in UTF-8 and may be written again.
    const std::vector<TZipEntry> entries = ReadZipEntries(logs.AsString("File"), "the row's ProcessLog");
    const std::string text = entries.empty() ? std::string() : AnsiToUtf8(entries.front().data);
    // Splits at CR LF. A break at the very end adds no empty line, since start then equals the
    // size and the loop stops.
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      log_.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }

  // Each order by the API server; a refused recalculation holds its order
  // (Status 9, the reason in its notes and the log). Once every order is
  // recalculated the row says so before its end, so that a retry of a row
  // whose end was refused does not ask for the recalculations again; one
  // with a refusal keeps its text and asks again for all.
  void Recalculate() {
    if (orders_.empty()) return;
    // The log may already hold lines from the import, so a failure is recognised by its growth,
    // not by its having content.
    const size_t log_before = log_.size();
    std::string refused;
    try {
      // One token serves all the orders. If it is refused, no order is sent and each of them is
      // marked with that same reason.
      TakeCompanyToken(db_, company_);
    } catch (const std::exception& e) {
      refused = e.what();
    }
    for (TOrder& order : orders_) {
      std::string reason = refused;
      if (reason.empty()) {
        try {
          IServicePS(db_.RestClient()).DocumentCalc(order.id);
        } catch (const std::exception& e) {
          reason = e.what();
        }
      }
      if (reason.empty()) continue;
      // The notes are cut, while the log line below carries the full reason. Notes that are no
      // longer empty are also what makes FinalStatus choose 9.
      order.notes = CutUtf8(order.notes + " Falta recálculo: " + reason, kNotesSize);
      order.notes_changed = true;
      log_.push_back("Renglón " + std::to_string(order.line) + "-SO " + std::to_string(order.number) +
                     " Falta recálculo: " + reason);
      log_changed_ = true;
      WriteLog("Taddon_Zimzam_processUtilities CreateSI " + process_id_ + ": DocumentCalc " + order.id + ": " + reason,
               "Err");
    }
    if (log_.size() != log_before) return;
    // Failing to record this is only logged: End can still finish the row, and the cost is a
    // repeated recalculation if it does not.
    const std::string marked = zimzam::MarkRowPartlyDone(db_, process_id_, zimzam::kOrdersRecalculated);
    if (!IsOkResult(marked)) LogQueueRowFailure(db_, kTag, process_id_, "its orders' recalculation is not recorded: " + marked);
  }

  // The final statuses, the ProcessLog and the row's end, one unit; when it
  // cannot be written the orders stay at 0, never sent for approval
  // unrecalculated, and the row waits at 11 for the next cycle.
  std::string End() {
    // Any log line, even of a single refused sheet line, ends the row as an error that points to
    // the log, although the other orders were created.
    const std::string result = log_.empty() ? std::string("OK") : std::string(kReviewLog);
    try {
      RunUnitOfWork(db_, [&] {
        WriteStatuses();
        // A stored log is replaced only if a recalculation added to it. Deleting the old one and
        // attaching the new one happen in the same unit, so a failure leaves the old one in place.
        if (log_changed_ || stored_log_id_.empty()) {
          if (!stored_log_id_.empty())
            statements::Exec(db_, kDeleteRowLog, {statements::Param("log_id", stored_log_id_)});
          addons::AttachProcessLog(db_, process_id_, company_, log_);
        }
        // The function reports failure as text; RequireOk makes it an exception, without which the
        // statuses would be committed and the row left open.
        RequireOk(FinishQueueRowWithStatus(db_, process_id_,
                                           IsOkResult(result) ? QueueStatus::Done : QueueStatus::Error, result));
      });
    } catch (const std::exception& e) {
      if (!RowWaitsAfter(db_, kTag, process_id_, e.what()))
        LogQueueRowFailure(db_, kTag, process_id_,
                           "the final statuses of its orders (" + Numbers() +
                               "), its ProcessLog and its end were not written, the orders stay at 0 and the row "
                               "waits for the next cycle: " + e.what());
      return "Error: " + std::string(e.what());
    }
    if (!IsOkResult(result)) LogQueueRowFailure(db_, kTag, process_id_, result);
    return result;
  }

 private:
  struct TOrder {
    std::string id;
    int64_t number = 0;
    int line = 0;  // of the sheet
    std::string notes;
    bool notes_changed = false;  // the recalculation failed
  };

  // An order with notes asks for a person's attention (9); the others wait
  // for their posting (10) or, NotApprove, for a person's approval (0).
  int FinalStatus(const TOrder& order) const {
    // Notes come before the approval setting: an order with a doubt goes to 9 under NotApprove
    // too.
    if (!order.notes.empty()) return QueueStatus::Error;
    return approve_ ? QueueStatus::New : 0;
  }

  // Orders whose notes were extended need a statement of their own; the others differ only in
  // status and are grouped by it. 1200 orders of one status take three statements of 500, 500 and
  // 200 Ids.
  void WriteStatuses() {
    std::map<int, std::vector<std::string>> by_status;
    for (const TOrder& order : orders_) {
      if (order.notes_changed) {
        statements::Update(db_, "purchases_sales_master", order.id,
                           {{"Status", Value(FinalStatus(order))}, {"User_Field10", Value(order.notes)}});
      } else {
        by_status[FinalStatus(order)].push_back(order.id);
      }
    }
    // The orders that keep their notes, a few hundred a statement.
    for (const auto& [status, ids] : by_status) {
      for (size_t from = 0; from < ids.size(); from += 500) {
        std::string list;
        for (size_t i = from; i < ids.size() && i < from + 500; ++i)
          list += (list.empty() ? "'" : ",'") + MySqlEscaped(ids[i]) + "'";
        statements::Exec(db_, "UPDATE *database*.[purchases_sales_master] SET [Status]=" + std::to_string(status) +
                                  " WHERE [Id] IN (" + list + ")");
      }
    }
  }

  // The numbers of the orders, for a log line.
  std::string Numbers() const {
    std::string numbers;
    for (const TOrder& order : orders_) numbers += (numbers.empty() ? "" : ", ") + std::to_string(order.number);
    return numbers;
  }

  TZRKUserSession& db_;
  const std::string process_id_, company_;
  const bool approve_;
  std::vector<TOrder> orders_;
  std::vector<std::string> log_;
  // Empty when the row has no log yet, in which case End attaches one.
  std::string stored_log_id_;
  bool log_changed_ = false;
};

}  // namespace

// The row's state chooses the path. A row whose orders are already stored goes straight to
// end_orders, before parameters, settings or sheet are looked at, so that its orders are not
// created a second time. A new row is checked, imported and, once that unit is written, passes
// through the same end_orders.
std::string Taddon_Zimzam_processUtilities::CreateSI(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery row{"process"};
  if (!statements::ReadProcessRow(db, row, id, kTag)) return "Error: No existe el registro " + id;
  const std::string company = row.AsString("Company");
  const std::string parameter3 = AsciiLower(Trim(row.AsString("Parameters_3")));
  // The orders are written and their row's end was not: only that is left.
  auto end_orders = [&](bool recalculated) {
    // Approval is the default; only "notapprove", in any case, switches it off.
    TRowOrders orders(db, id, company, parameter3 != "notapprove");
    orders.Load();
    if (!recalculated) orders.Recalculate();
    return orders.End();
  };
  // Status 11 comes with one of two marks: the first still needs the recalculation, the second
  // only the end.
  if (zimzam::RowPartlyDone(row, zimzam::kOrdersAwaitRecalculation)) return end_orders(false);
  if (zimzam::RowPartlyDone(row, zimzam::kOrdersRecalculated)) return end_orders(true);

  // Ends a row that has not created anything, with the message as its result. If even that cannot
  // be written it throws, since the row's state would otherwise not match what is returned.
  auto close = [&](std::string_view result) {
    const std::string written =
        FinishQueueRowWithStatus(db, id, IsOkResult(result) ? QueueStatus::Done : QueueStatus::Error, result);
    if (!IsOkResult(written)) throw std::runtime_error(written);
    return std::string(result);
  };
  if (!parameter3.empty() && parameter3 != "notapprove")
    return close("Error: El parámetro 3 debe tener valor en blanco o NotApprove (Crea SOs en status=0)");

  TImportSettings settings;
  TRegionalFormat format;
  // Read before the sheet is opened, so a missing setting closes the row with its message. Other
  // exceptions are not caught here and reach the caller.
  try {
    settings.group_to_complete = addons::RequireAddonSetting(db, zimzam::kSection, zimzam::kContactGroupToComplete);
    settings.receivable_account =
        addons::RequireAddonSetting(db, zimzam::kSection, zimzam::kStatementReceivableAccountId);
    settings.business_unit = addons::RequireAddonSetting(db, zimzam::kSection, zimzam::kBusinessUnitId);
    settings.invoiced_item = addons::RequireAddonSetting(db, zimzam::kSection, zimzam::kInvoicedItemId);
    settings.line_account = addons::RequireAddonSetting(db, zimzam::kSection, zimzam::kLineAccountId);
    settings.credit_serie = db.ParametersDatabaseReadAsIs(zimzam::kSection, zimzam::kCreditSerieId, "");
    settings.replaced_tax_id = db.ParametersDatabaseReadAsIs(zimzam::kSection, zimzam::kReplacedTaxId, "");
    format = addons::AddonRegionalFormat(db, zimzam::kSection);
  } catch (const addons::EAddonSetting& e) {
    return close(e.what());
  }

  TVirtualTable sheet{"sheet"};
  if (const std::string refused = zimzam::LoadReportSheet(db, id, kTag, kRequired, sheet); !refused.empty())
    return close(refused);

  // The orders, their contacts, the import's ProcessLog and the row's
  // Status 11 in one unit: a row whose 11 is not written leaves no orders
  // and waits for the next cycle. A line that cannot be written ends
  // the row at 9 with nothing stored.
  std::optional<TSalesOrderImport> import;
  bool ended = false;
  const std::string outcome = WorkQueueRow(
      db, id, kTag,
      [&]() -> std::string {
        import.emplace(db, id, company, settings, format);
        // Declared before the try, so it is still open while the error text is built and closes
        // when the lambda returns; a return without Commit discards the contacts and orders of the
        // sheet.
        TTransactionGuard sheet_unit(db);
        try {
          import->Import(sheet);
          sheet_unit.Commit();
        } catch (const std::exception& e) {
          WriteLog("Taddon_Zimzam_processUtilities CreateSI " + id + ": " + e.what(), "Err");
          return "Error Renglón: " + std::to_string(import->Line()) + " " + e.what();
        }
        return "OK";
      },
      [&](const std::string& result) -> std::string {
        // A failed import ends the row with its message and attaches no ProcessLog, since the
        // orders its lines speak of were not stored.
        if (!IsOkResult(result)) return FinishQueueRowWithStatus(db, id, QueueStatus::Error, result);
        try {
          addons::AttachProcessLog(db, id, company, import->Log());
        } catch (const std::exception& e) {
          return "Error: " + std::string(e.what());
        }
        // The row is not finished here: it is left at 11 with the mark that a later cycle
        // recognises at the top of CreateSI.
        return zimzam::MarkRowPartlyDone(db, id, zimzam::kOrdersAwaitRecalculation);
      },
      &ended);
  // The recalculation may start only when the orders are stored for good. In any other case the
  // outcome is returned as it is, and the orders are not touched.
  if (!ended || !IsOkResult(outcome)) return outcome;
  return end_orders(false);
}

}  // namespace brulon
