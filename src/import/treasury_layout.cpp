// The treasury layout: each sheet row is an application line; consecutive
// rows of one type and number form a payment (TrPa) or collection (TrCo)
// numbered from the company's counters, left in Status 0 for the approval.
// Cells that point to records hold an Id or a look-up function (CUR(code),
// RFC(tax id), ACT(account), BNK(bank), DOC(number), OURREF(reference),
// DOCSR(number)); every look-up stays within the row's company.
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_rows.h"
#include "import/layout_values.h"
#include "import/process_import_layout.h"

namespace brulon {

using import_layout::LayoutDate;
using import_layout::LayoutNumber;
using import_layout::TRowsOf;
using statements::Param;

namespace {

constexpr std::string_view kTagProcess = "TprocessImportLayout Insert_Treasury process";
constexpr std::string_view kTagAttachments = "TprocessImportLayout Insert_GL_Journals attachments";
constexpr std::string_view kTag = "TprocessImportLayout Insert_Treasury";
constexpr std::string_view kFailure = "Error: TprocessImportLayout - Insert Treasury Ln:";
constexpr std::string_view kSection = "processImportLayout";

// The argument of a look-up function when the cell holds `opening` ("CUR("),
// in any letter case: the text without the opening and without ")".
std::optional<std::string> FunctionArgument(const std::string& cell, std::string_view opening) {
  // The search runs on an upper-case copy while the characters come from the cell at the same
  // index, so UpperCase has to keep the length of the text. The argument keeps its own letter
  // case: "cur(Mxn)" with "CUR(" gives "Mxn". Text around the function stays in the result, and
  // "CUR()" gives an empty string, not nullopt, so the caller still searches by that function's
  // column.
  const std::string upper = UpperCase(cell);
  size_t at = upper.find(opening);
  if (at == std::string::npos) return std::nullopt;
  std::string argument;
  for (size_t i = 0; i < cell.size();) {
    if (upper.compare(i, opening.size(), opening) == 0) {
      i += opening.size();
    } else {
      if (cell[i] != ')') argument += cell[i];
      ++i;
    }
  }
  return argument;
}

// A / T truncated after the tenth decimal; 1 when T is 0 or A equals T.
// Worked in whole ten-thousandths, so no binary fraction spoils the cut.
double PartialRatio(double amount, double total) {
  // Four decimals are kept: 100 of 300 becomes 1000000 and 3000000. A total that rounds to 0 here,
  // such as 0.00004, gives 1 instead of a division by zero.
  const int64_t a = std::llround(amount * 10000);
  const int64_t t = std::llround(total * 10000);
  if (t == 0 || a == t) return 1;
  // The factor goes in before the division, so the integer quotient carries the ten decimals:
  // 1000000 * 10000000000 / 3000000 is 3333333333, returned as 0.3333333333. The product needs 128
  // bits, since 64 would overflow for amounts above about 92,233.
  const __int128 scaled = static_cast<__int128>(a) * 10000000000LL / t;
  return static_cast<double>(static_cast<int64_t>(scaled)) / 1e10;
}

// Stops the whole sheet, unlike the notes gathered in TDocument::message. It is thrown while rows
// are read, before either table is inserted, and the general catch of import_sheet turns its text
// into the returned failure.
class ERowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One document of the sheet, as its lines fill it.
struct TDocument {
  // The later rows of the document use this index to go on filling the same master row.
  size_t row = 0;  // in the master rows
  // Made when the document starts, so its lines can carry it as Treasury_Id before the master row
  // is in the database.
  std::string id;
  std::string type;
  // Decided by the first row of the document alone; when set, none of its rows makes a detail
  // line.
  bool advance = false;
  int64_t lines = 0;
  // Gathers what could not be resolved or is missing; a text here does not refuse the document.
  std::string message;
  std::vector<std::string> applied;  // Purchases_Sales_Id of its lines
};

}  // namespace

// Hands RunIntake two steps that share the locals of this method: prepare stores the company and
// reads the two e-mail switches, import_sheet uses them. So prepare has to run before
// import_sheet, and both steps are usable only while this call lasts, because they capture the
// locals by reference.
std::string TprocessImportLayout::Insert_Treasury(const std::string& vid) {
  TZRKUserSession& db = session();
  std::string company;
  bool ini_email = false;
  bool overwrite_email = false;

  auto prepare = [&](const std::string& row_company) -> std::string {
    company = row_company;
    TQuery entity{"legal_entities"};
    std::string opened = db.OpenDataset(entity, "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'",
                                        "", company, kTagProcess);
    if (!IsOkResult(opened)) return opened;
    // An entity without a row sets an empty configuration text, so the reads below do not depend
    // on a text set earlier.
    db.ParametersEntitySet(entity.IsEmpty() ? std::string() : entity.AsString("Config_File"));
    // Both switches need the exact text "true"; "True" or "1" counts as off.
    ini_email = db.ParametersEntityRead(kSection, "TrCo_Use_ElectronicInvoice_Ini_eMail", "false") == "true";
    overwrite_email = db.ParametersEntityRead(kSection, "TrCo_OverWrite_eMail_Value", "false") == "true";
    return "OK";
  };

  // The first row of `sql` with the company and the value; empty when none.
  auto find = [&](TQuery& found, std::string_view sql, const std::string& value) {
    // The company is read at the moment of the call, so the helper follows whatever prepare stored
    // last. After a true result the callers read the columns straight from the query.
    statements::Open(db, found, sql, kTag, value, {Param("company", company)});
    return !found.IsEmpty();
  };

  // Reads the whole sheet into memory first and inserts only after the last row, since a later row
  // can still change the master row of its document. Failures come back as text with the sheet
  // line; they do not leave as exceptions.
  auto import_sheet = [&](TVirtualTable& sheet) -> std::string {
    // One transaction spans the sheet: a return from either catch leaves it without Commit.
    TTransactionGuard unit(db);
    TRowsOf masters("treasury_master",
                    {"Id", "Type_Code", "Number", "DateTime", "Notes", "Our_Reference", "Your_Reference", "Description",
                     "email", "Currency_Id", "Currency_Exchange", "Currency_Exchange_Overwrite", "Treasury_Amount",
                     "Total_Bank_Amount", "Customer_Supplier_Contact_Legal_Entity_Id", "Treasury_InAdvance",
                     "Treasury_InAdvance_Amount_Payment", "Treasury_GL_Account_Receivable_Payable_Id",
                     "Treasury_Source_Our_Account_Id", "Treasury_Source_Bank_Id", "Treasury_Source_Bank_Account",
                     "Treasury_Type", "Treasury_Check_Number", "Treasury_Date", "Treasury_Beneficiary_Bank_Id",
                     "Treasury_Beneficiary_Bank_Account", "Treasury_Beneficiary", "Treasury_Beneficiary_Tax_Id",
                     "Status", "Batch_Id", "Last_Status", "Company"});
    TRowsOf details("treasury_detail", {"Id", "Treasury_Id", "Line", "Description", "Amount", "Percent_Partial_Payment",
                                        "Purchases_Sales_Id", "Company"});
    std::vector<TDocument> documents;
    std::string previous_key;
    int counter = 0;
    try {
      for (sheet.First(); !sheet.Eof(); sheet.Next()) {
        ++counter;
        auto cell = [&](std::string_view column) { return sheet.AsString(column); };
        // Guards the columns a sheet may lack: eMail, Currency_Exchange_Overwrite and
        // Treasury_InAdvance_Amount_Payment are tested before they are read.
        auto has = [&](std::string_view column) { return sheet.HasField(column); };
        const std::string lower = LowerCase(Trim(cell("Type_Code")));
        // Accepts any letter case but goes on with one spelling, because the comparisons further
        // down, the stored Type_Code and the grouping key depend on it.
        const std::string type = lower == "trpa" ? "TrPa" : lower == "trco" ? "TrCo" : "";
        if (type.empty()) throw ERowError("Tipo de documento inválido (TrPa/TrCo)");
        const std::string key = type + std::string(Trim(cell("Number")));

        // Only neighbouring rows are grouped: the keys TrPa1, TrPa1, TrPa2, TrPa1 make three
        // documents, the last one with a number of its own. The sheet's Number serves for this
        // comparison alone; the stored number comes from the counter.
        if (documents.empty() || key != previous_key) {
          previous_key = key;
          const int64_t number =
              TakeNextNumber(db, "next_numbers", type == "TrPa" ? "Treasury_Payment" : "Treasury_Collect", company);
          TQuery existing{"treasury_master"};
          statements::Open(db, existing,
                           "SELECT [Id] FROM *database*.[treasury_master] WHERE [Type_Code]='*currentid*' AND "
                           "[Number]=*number* AND [Company]='*company*'",
                           kTag, type, {{"*number*", std::to_string(number)}, Param("company", company)});
          // Covers a counter that lags behind the table: a number already in use refuses the sheet
          // instead of giving two documents the same number.
          if (!existing.IsEmpty()) throw ERowError(type + " " + std::to_string(number) + " ya existe");

          TDocument doc;
          doc.type = type;
          doc.id = db.NewId10();
          // The sheet line goes along with the row, so that a refusal by the database at Insert
          // can still name it.
          doc.row = masters.Append(counter + 1);
          const size_t m = doc.row;
          // Notes the failed look-up and lets the import go on with an empty Id in the master row.
          // It writes to the local doc, so it must not be called after doc is moved into
          // documents.
          auto not_found = [&](std::string_view column, const std::string& text) {
            doc.message += "No se encontró " + std::string(column) + " " + text + ". ";
          };
          // The time of day is dropped, because the same value is compared with the Date of the
          // exchange table further down.
          const TDateTime date = DateOf(LayoutDate(cell("DateTime")));
          masters.Set(m, "Type_Code", type);
          masters.Set(m, "Number", number);
          masters.Set(m, "DateTime", Value::DateTime(date));
          for (std::string_view column : {"Notes", "Our_Reference", "Your_Reference", "Description"})
            masters.Set(m, column, cell(column));
          if (has("eMail")) masters.Set(m, "email", cell("eMail"));

          // Currency and its rate.
          const std::string currency_cell = cell("Currency_Id");
          TQuery currency{"currencies"};
          bool currency_found = false;
          // CUR(MXN) searches by Code; anything else is taken as an Id. A blank cell is searched
          // too, so a missing currency is noted, whereas a blank contact is not.
          if (auto code = FunctionArgument(currency_cell, "CUR("))
            currency_found = find(currency,
                                  "SELECT [Id], [Local_Currency] FROM *database*.[currencies] WHERE [Code]='*currentid*' "
                                  "AND [Company]='*company*'",
                                  *code);
          else
            currency_found = find(currency,
                                  "SELECT [Id], [Local_Currency] FROM *database*.[currencies] WHERE [Id]='*currentid*' "
                                  "AND [Company]='*company*'",
                                  currency_cell);
          if (!currency_found) not_found("Currency_Id", currency_cell);
          const std::string currency_id = currency_found ? currency.AsString("Id") : "";
          masters.Set(m, "Currency_Id", currency_id);
          double rate = LayoutNumber(cell("Currency_Exchange"));
          if (has("Currency_Exchange_Overwrite"))
            masters.Set(m, "Currency_Exchange_Overwrite", LayoutNumber(cell("Currency_Exchange_Overwrite")));
          // The order of these steps sets the priority of the rate. A local currency forces 1
          // whatever the sheet says; otherwise a rate other than 0 from the sheet stays; only a 0
          // is looked up for the exact date of the document. With no exchange row for that day the
          // rate remains 0.
          if (currency_found && NoNullNumber(currency.FieldByName("Local_Currency")).AsInteger() == 1) rate = 1;
          if (rate == 0) {
            TQuery exchange{"currencies_exchanges"};
            statements::Open(db, exchange,
                             "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Currency]='*currentid*' "
                             "AND [Company]='*company*' AND [Date]='*date*' LIMIT 1",
                             kTag, currency_id,
                             {Param("company", company), Param("date", DateTimeToText(date))});
            if (!exchange.IsEmpty()) rate = NoNullNumber(exchange.FieldByName("Exchange")).AsFloat();
          }
          masters.Set(m, "Currency_Exchange", rate);
          const double amount = LayoutNumber(cell("Treasury_Amount"));
          masters.Set(m, "Treasury_Amount", amount);
          masters.Set(m, "Total_Bank_Amount", amount);

          // The contact.
          const std::string contact_cell = cell("Customer_Supplier_Contact_Legal_Entity_Id");
          TQuery contact{"contacts_legal_entities"};
          bool contact_found = false;
          // The beneficiary columns and Tax_Id are read here because the SRCCLE case below takes
          // them from this same query.
          constexpr std::string_view kContactColumns =
              "SELECT [Id], [Tax_Id], [Treasury_Beneficiary], [Treasury_Beneficiary_Bank_Id], "
              "[Treasury_Beneficiary_Bank_Account] FROM *database*.[contacts_legal_entities] WHERE ";
          if (auto tax_id = FunctionArgument(contact_cell, "RFC("))
            contact_found = find(contact, std::string(kContactColumns) + "[Tax_Id]='*currentid*' AND [Company]='*company*'",
                                 *tax_id);
          else if (!contact_cell.empty())
            contact_found =
                find(contact, std::string(kContactColumns) + "[Id]='*currentid*' AND [Company]='*company*'", contact_cell);
          // A blank cell is accepted in silence: the contact can still come from the first
          // document the lines apply. A contact that was asked for and not found is noted, and its
          // empty Id can be filled the same way.
          if (!contact_cell.empty() && !contact_found) not_found("Customer_Supplier_Contact_Legal_Entity_Id", contact_cell);
          masters.Set(m, "Customer_Supplier_Contact_Legal_Entity_Id", contact_found ? contact.AsString("Id") : "");

          // An advance.
          if (has("Treasury_InAdvance_Amount_Payment") && !cell("Treasury_InAdvance_Amount_Payment").empty()) {
            // The test is on the text of the cell, so "0" also makes an advance. The account is
            // then required by Id, and a blank one is noted.
            doc.advance = true;
            masters.Set(m, "Treasury_InAdvance", 1);
            masters.Set(m, "Treasury_InAdvance_Amount_Payment", LayoutNumber(cell("Treasury_InAdvance_Amount_Payment")));
            const std::string account_cell = cell("Treasury_GL_Account_Receivable_Payable_Id");
            TQuery account{"gl_accounts"};
            const bool account_found =
                find(account, "SELECT [Id] FROM *database*.[gl_accounts] WHERE [Id]='*currentid*' AND [Company]='*company*'",
                     account_cell);
            if (!account_found) not_found("Treasury_GL_Account_Receivable_Payable_Id", account_cell);
            masters.Set(m, "Treasury_GL_Account_Receivable_Payable_Id", account_found ? account.AsString("Id") : "");
          }

          // Our account and its bank.
          const std::string our_cell = cell("Treasury_source_our_account_id");
          TQuery our{"treasury_our_account"};
          constexpr std::string_view kOurColumns =
              "SELECT [Id], [Bank_Id], [Account_Number] FROM *database*.[treasury_our_account] WHERE ";
          bool our_found = false;
          // ACT(number) searches by Account_Number, other text by Id. Bank and account number are
          // then copied from the account found, so the three source columns of the master agree
          // with each other.
          if (auto number_text = FunctionArgument(our_cell, "ACT("))
            our_found = find(our, std::string(kOurColumns) + "[Account_Number]='*currentid*' AND [Company]='*company*'",
                             *number_text);
          else
            our_found = find(our, std::string(kOurColumns) + "[Id]='*currentid*' AND [Company]='*company*'", our_cell);
          if (!our_found) not_found("Treasury_source_our_account_id", our_cell);
          masters.Set(m, "Treasury_Source_Our_Account_Id", our_found ? our.AsString("Id") : "");
          masters.Set(m, "Treasury_Source_Bank_Id", our_found ? our.AsString("Bank_Id") : "");
          masters.Set(m, "Treasury_Source_Bank_Account", our_found ? our.AsString("Account_Number") : "");

          const std::string treasury_type = cell("Treasury_Type");
          const std::string check_number = cell("Treasury_Check_Number");
          const std::string treasury_date = cell("Treasury_Date");
          masters.Set(m, "Treasury_Type", treasury_type);
          masters.Set(m, "Treasury_Check_Number", check_number);
          // A blank date leaves the column unset; the raw text is kept for the check on cheques
          // below.
          if (!treasury_date.empty()) masters.Set(m, "Treasury_Date", Value::DateTime(LayoutDate(treasury_date)));

          // The beneficiary: from the sheet, or from the contact under SRCCLE.
          const std::string bank_cell = cell("Treasury_Beneficiary_Bank_Id");
          TQuery bank{"banks"};
          bool bank_found = false;
          // The word may stand anywhere in the cell, in any letter case, and is tested before
          // BNK(, so it wins when both appear.
          const bool from_contact = UpperCase(bank_cell).find("SRCCLE") != std::string::npos;
          if (from_contact) {
            // The contact is tested first, so its columns are read only when its query has a row.
            // A contact whose bank is not in the company's banks ends in the same note as a wrong
            // bank in the sheet.
            bank_found = contact_found &&
                         find(bank, "SELECT [Id] FROM *database*.[banks] WHERE [Id]='*currentid*' AND [Company]='*company*'",
                              contact.AsString("Treasury_Beneficiary_Bank_Id"));
          } else if (auto bank_key = FunctionArgument(bank_cell, "BNK(")) {
            bank_found = find(bank, "SELECT [Id] FROM *database*.[banks] WHERE [Bank]='*currentid*' AND [Company]='*company*'",
                              *bank_key);
          } else if (!bank_cell.empty()) {
            bank_found = find(bank, "SELECT [Id] FROM *database*.[banks] WHERE [Id]='*currentid*' AND [Company]='*company*'",
                              bank_cell);
          }
          if (!bank_cell.empty() && !bank_found) not_found("Treasury_Beneficiary_Bank_Id", bank_cell);
          masters.Set(m, "Treasury_Beneficiary_Bank_Id", bank_found ? bank.AsString("Id") : "");
          // Under SRCCLE the sheet's own beneficiary cells are ignored, and without a contact the
          // three values stay empty. A contact taken later from an applied document adds only its
          // tax id, not its bank or account.
          if (from_contact) {
            masters.Set(m, "Treasury_Beneficiary_Bank_Account",
                        contact_found ? contact.AsString("Treasury_Beneficiary_Bank_Account") : "");
            masters.Set(m, "Treasury_Beneficiary", contact_found ? contact.AsString("Treasury_Beneficiary") : "");
            masters.Set(m, "Treasury_Beneficiary_Tax_Id", contact_found ? contact.AsString("Tax_Id") : "");
          } else {
            masters.Set(m, "Treasury_Beneficiary_Bank_Account", cell("Treasury_Beneficiary_Bank_Account"));
            masters.Set(m, "Treasury_Beneficiary", cell("Treasury_Beneficiary"));
            masters.Set(m, "Treasury_Beneficiary_Tax_Id", cell("Treasury_Beneficiary_Tax_Id"));
          }

          // Checks that do not stop the import.
          if (treasury_type != "Ch" && treasury_type != "Tr") doc.message += "Falta indicar el tipo de pago (Ch/Tr). ";
          // A cheque is noted only when both its date and its number are blank; either one is
          // enough. The types are compared exactly, so "ch" falls under the note above and skips
          // this one.
          if (treasury_type == "Ch" && treasury_date.empty() && check_number.empty())
            doc.message += "Falta indicar el número de cheque del Pago. ";
          masters.Set(m, "Status", 0);
          // Ties the documents of the sheet to the import run that made them.
          masters.Set(m, "Batch_Id", vid);
          masters.Set(m, "Company", company);
          masters.Set(m, "Id", doc.id);
          documents.push_back(std::move(doc));
        }

        // The first row of a document passes here too, so it gives both the master and the first
        // line. The vector cannot be empty, as the first row of the sheet opens a document. The
        // reference is taken anew for each row, because a later push_back may move the elements.
        TDocument& doc = documents.back();
        if (!doc.advance) {
          const std::string amount_text = cell("Amount");
          double amount = 0;
          // A blank amount stays 0, which further down means the full total of the document. Text
          // that is no number refuses the sheet, so a typing error is not mistaken for "pay
          // everything".
          if (!Trim(amount_text).empty()) {
            std::optional<double> read = import_layout::ReadLayoutNumber(amount_text);
            if (!read) throw ERowError("Amount '" + amount_text + "' is not a number");
            amount = *read;
          }
          const std::string target = cell("Purchases_sales_Id");
          const bool collect = doc.type == "TrCo";
          TQuery found{"purchases_sales_master"};
          // The condition ends in AND, so each search below adds its own test and stays within the
          // company.
          constexpr std::string_view kDocColumns =
              "SELECT [Id], [Total_Amount], [Customer_Supplier_Contact_Legal_Entity_Id] FROM "
              "*database*.[purchases_sales_master] WHERE [Company]='*company*' AND ";
          auto by_number = [&](const std::string& text, std::string_view type_code) {
            std::optional<double> number = import_layout::ReadLayoutNumber(text);
            if (!number) return;
            // to_string writes six decimals, so 123 goes in as 123.000000, without quotes, to be
            // compared as a number.
            std::string value = std::to_string(*number);
            statements::Open(db, found,
                             std::string(kDocColumns) + "[Type_Code]='*currentid*' AND [Number]=*number* ORDER BY [Id]",
                             kTag, type_code, {Param("company", company), {"*number*", value}});
          };
          // A collection applies to types SI and SS, a payment to PI and PR: DOC(15) in a TrCo
          // looks for SI number 15, DOCSR(15) for SS number 15. "DOCSR(" does not contain "DOC(",
          // so the order of these tests does not mix them up.
          if (auto number = FunctionArgument(target, "DOC(")) {
            by_number(*number, collect ? "SI" : "PI");
          } else if (auto reference = FunctionArgument(target, "OURREF(")) {
            statements::Open(db, found,
                             std::string(kDocColumns) + "[Type_Code]='*typecode*' AND [Our_Reference]='*currentid*' "
                                                        "ORDER BY [Id]",
                             kTag, *reference, {Param("company", company), Param("typecode", collect ? "SI" : "PI")});
          } else if (auto serial = FunctionArgument(target, "DOCSR(")) {
            by_number(*serial, collect ? "SS" : "PR");
          } else {
            // Other text is an Id. A blank cell ends here as well and is noted when nothing
            // matches.
            statements::Open(db, found, std::string(kDocColumns) + "[Id]='*currentid*'", kTag, target,
                             {Param("company", company)});
          }
          // The document is still imported, only without a line for this row.
          if (found.IsEmpty()) doc.message += "No se encontró el documento " + target + ". ";
          // Each match gets its own line, and ORDER BY Id fixes their numbering. The row's amount
          // is not divided among them: with Amount 100 and two matches of 100 and 400, both lines
          // carry 100, with ratios 1 and 0.25.
          for (found.First(); !found.Eof(); found.Next()) {
            const double total = NoNullNumber(found.FieldByName("Total_Amount")).AsFloat();
            const std::string found_id = found.AsString("Id");
            const size_t m = doc.row;
            // The first applied document that has a contact supplies it; once the master holds
            // one, later lines do not change it. That is why the masters must still be in memory
            // here.
            if (NoNullString(masters.Get(m, "Customer_Supplier_Contact_Legal_Entity_Id")).empty()) {
              const std::string contact_id = found.AsString("Customer_Supplier_Contact_Legal_Entity_Id");
              masters.Set(m, "Customer_Supplier_Contact_Legal_Entity_Id", contact_id);
              TQuery contact{"contacts_legal_entities"};
              // A tax id from the sheet or the SRCCLE contact is kept; this only fills an empty
              // one.
              if (find(contact,
                       "SELECT [Tax_Id] FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*' AND "
                       "[Company]='*company*'",
                       contact_id) &&
                  NoNullString(masters.Get(m, "Treasury_Beneficiary_Tax_Id")).empty())
                masters.Set(m, "Treasury_Beneficiary_Tax_Id", contact.AsString("Tax_Id"));
            }
            // With a total of 1160, a blank or 0 amount applies 1160 with ratio 1, and an amount
            // of 290 gives 0.25.
            const double applied = amount == 0 ? total : amount;
            const size_t l = details.Append(counter + 1);
            details.Set(l, "Line", ++doc.lines);
            details.Set(l, "Description", cell("Detail_Description"));
            details.Set(l, "Amount", applied);
            details.Set(l, "Percent_Partial_Payment", PartialRatio(applied, total));
            details.Set(l, "Purchases_Sales_Id", found_id);
            details.Set(l, "Company", company);
            details.Set(l, "Id", db.NewId10());
            details.Set(l, "Treasury_Id", doc.id);
            doc.applied.push_back(found_id);
          }

          // The e-mail of the newest CFDI of the documents applied.
          if (collect && ini_email && !doc.applied.empty()) {
            // The Ids go in as one list, so the quotes are put here and quotes inside an Id are
            // doubled. The list holds the lines read so far in the document, so its last row
            // searches over them together. The condition above keeps it from being empty, which IN
            // would not accept.
            std::string ids;
            for (const std::string& id : doc.applied) ids += (ids.empty() ? "'" : ",'") + StringReplaceAll(id, "'", "''") + "'";
            TQuery cfdi{"electronic_invoice"};
            statements::Open(db, cfdi,
                             "SELECT [Source_Text] FROM *database*.[electronic_invoice] WHERE [Company]='*company*' "
                             "AND [Source_Id] IN (*ids*) ORDER BY [DateTime] DESC LIMIT 1",
                             kTag, "", {Param("company", company), {"*ids*", ids, TSqlParamKind::Value}});
            if (!cfdi.IsEmpty()) {
              TMemIniFile ini;
              ini.SetText(cfdi.AsString("Source_Text"));
              const std::string mail = ini.ReadString("Comprobante", "Correo", "");
              // Without the overwrite switch an address from the sheet, or one found at an earlier
              // row, stays. With it the invoice found replaces the address at each row, even with
              // an empty one.
              if (overwrite_email || NoNullString(masters.Get(doc.row, "email")).empty())
                masters.Set(doc.row, "email", mail);
            }
          }
        }
      }
      // Has to wait until the loop is over, since any row of a document can add to its message.
      for (TDocument& doc : documents) masters.Set(doc.row, "Last_Status", doc.message);
      // Masters go before details, so that a line's Treasury_Id refers to a row already inserted.
      masters.Insert(db);
      details.Insert(db);
      unit.Commit();
    } catch (const import_layout::TRefusedRow& refused) {
      // The row the database refused, not the last one read.
      return std::string(kFailure) + std::to_string(refused.Line()) + " " + refused.what();
    } catch (const std::exception& error) {
      return std::string(kFailure) + std::to_string(counter + 1) + " " + error.what();
    }
    return "OK";
  };

  return RunIntake(vid, {kTagProcess, kTagAttachments, prepare, import_sheet});
}

}  // namespace brulon
