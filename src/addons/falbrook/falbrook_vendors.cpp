// The outside ledger's vendor list and its vendors' bank accounts into the
// company's contacts. The vendor number of the ledger is the contact's Id,
// so the imported journal lines find their contact by it. The company's
// contacts (and bank keys) are read once and kept in an index that each
// save updates.
#include <stdexcept>
#include <unordered_map>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_archive.h"
#include "addons/frame/addon_intake.h"
#include "addons/frame/sheet_loader.h"
#include "base/numbers.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/require_ok.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/spreadsheet_loader.h"

namespace brulon {

namespace {

constexpr std::string_view kTag = "Taddon_falbrook_processFiles";
constexpr std::string_view kVendorsTag = "Taddon_falbrook_processFiles Update Vendors";
constexpr std::string_view kBankTag = "Taddon_falbrook_processFiles Update Vendors Bank";
constexpr std::string_view kCannotOpen = "No se puede abrir el archivo de Excel ";
constexpr std::string_view kReadError = "Error de lectura en la Ln. ";
// The *currentid* marker takes the company here, not a row's Id; the same holds for the bank keys
// below.
constexpr std::string_view kSelectContacts =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] where company ='*currentid*'";
constexpr std::string_view kSelectBankKeys =
    "SELECT [Bank_key], [Sat_code] FROM *database*.[xx_bank_key] where company ='*currentid*'";

// The tax id without blanks and the separators the ledger writes into it.
std::string CleanTaxId(std::string_view text) {
  // "ABC-850101 XX1" becomes "ABC850101XX1". Other characters and the letter case stay as they
  // are.
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '/' && c != '&') clean += c;
  return clean;
}

// "002", "012", "127": the SAT bank code of three digits.
std::string SatBankCode(int64_t code) {
  std::string text = std::to_string(code);
  // Pads on the left: 2 gives "002" and 12 gives "012". The size test is needed because the
  // subtraction is unsigned and would wrap for a code longer than three digits, which is kept
  // whole.
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

// The company's contacts by their Id, letter case ignored.
class TContactIndex {
 public:
  void Read(TZRKUserSession& db, const std::string& company, std::string_view tag) {
    TQuery contacts{"contacts_legal_entities"};
    statements::Open(db, contacts, kSelectContacts, tag, company);
    for (contacts.First(); !contacts.Eof(); contacts.Next()) Add(contacts.AsString("Id"));
  }
  // Returns the Id as it is stored, not as the sheet spells it, so that updates address the
  // existing row. The pointer stays good while the index lives, since later additions do not move
  // the map's elements; nullptr means no such contact.
  const std::string* Find(std::string_view id) const {
    const auto found = ids_.find(LowerCase(id));
    return found == ids_.end() ? nullptr : &found->second;
  }
  // Of two Ids that differ only in letter case the first is kept; emplace leaves an existing entry
  // alone.
  void Add(const std::string& id) { ids_.emplace(LowerCase(id), id); }

 private:
  std::unordered_map<std::string, std::string> ids_;
};

// One record of the vendor list: false when none of its recognised cells
// holds text (the workbook ends there).
bool VendorRecord(TZRKUserSession& db, const TVirtualTable& datasetExcel, const std::string& company,
                  TContactIndex& contacts) {
  std::string vendor, country, customer;
  bool nothing_read = true;
  TFieldValues values;
  // An empty cell is passed on as an empty Value and not as an empty text. Since the field is
  // still in the list, an update overwrites what the contact had; a column absent from the sheet
  // leaves its field untouched.
  auto cell = [](const std::string& text) { return text.empty() ? Value() : Value(text); };
  // Columns are found by their heading, trimmed and in lower case, so their order in the sheet is
  // free. The tax id's heading only has to contain the given words.
  for (size_t field = 0; field < datasetExcel.FieldCount(); ++field) {
    const std::string name = LowerCase(Trim(datasetExcel.Field(field).name));
    const std::string text = NoNullString(datasetExcel.FieldByIndex(field));
    bool recognised = true;
    if (name == "vendor") {
      vendor = Trim(text);
    } else if (name == "cty") {
      values.emplace_back("Country", cell(text));
      if (!text.empty()) country = text;
    } else if (name == "name 1") {
      values.emplace_back("Name", cell(text));
    } else if (name.find("vat registration no") != std::string::npos) {
      values.emplace_back("Tax_Id", cell(CleanTaxId(text)));
    } else if (name == "customer") {
      // An empty customer cell is left out of the values altogether, unlike the fields above, so a
      // customer number and role saved earlier survive the update.
      if (!Trim(text).empty()) customer = text;
    } else {
      recognised = false;
    }
    if (recognised && !text.empty()) nothing_read = false;
  }
  // This test comes before the one for the vendor number: a blank record ends the workbook
  // quietly, while a record with some data but no number is an error.
  if (nothing_read) return false;
  if (vendor.empty()) throw std::runtime_error("a vendor without its number");
  // Only the exact text "MX" gives 1. Any other country, or none, gives 3, and the customer role
  // below takes the same value.
  const int role = country == "MX" ? 1 : 3;
  values.emplace_back("Role_Supplier_Creditor", Value(role));
  if (!customer.empty()) {
    values.emplace_back("Role_Customer_Debtor", Value(role));
    values.emplace_back("xx_customer", Value(customer));
  }
  values.emplace_back("Company", Value(company));
  // A known vendor is updated under its stored Id, an unknown one inserted under the number from
  // the sheet.
  if (const std::string* stored = contacts.Find(vendor)) {
    RequireOk(db.UpdateRow("contacts_legal_entities", {{"Id", Value(*stored)}, {"Company", Value(company)}}, values));
  } else {
    values.emplace_back("Id", Value(vendor));
    RequireOk(db.InsertRow("contacts_legal_entities", values));
    // Keeps the index in step with the table, so a second record of the same vendor, even in a
    // later workbook of this row, becomes an update and not a second insert.
    contacts.Add(vendor);
  }
  return true;
}

// One record of the bank list, the same way. The bank list never creates
// a contact: an unknown vendor or bank key changes nothing.
bool BankRecord(TZRKUserSession& db, const TVirtualTable& datasetExcel, const std::string& company,
                TContactIndex& contacts, const std::unordered_map<int64_t, Value>& sat_codes) {
  std::string vendor, account;
  int64_t bank_key = 0;
  bool nothing_read = true;
  for (size_t field = 0; field < datasetExcel.FieldCount(); ++field) {
    const std::string name = LowerCase(Trim(datasetExcel.Field(field).name));
    const std::string text = NoNullString(datasetExcel.FieldByIndex(field));
    if (name == "vendor") {
      vendor = text;
      // The vendor cell is skipped before `nothing_read` is cleared, so a record that holds only a
      // vendor number counts as blank and ends the workbook.
      continue;
    }
    if (name != "bank key" && name != "bank account" && name != "ctry") continue;
    if (text.empty()) continue;
    nothing_read = false;
    if (name == "bank key") {
      std::optional<int64_t> key = ParseInteger(text);
      // Thrown to the loader, which stops the whole list at this record and reports its line; a
      // bad key is not passed over like an unknown one.
      if (!key) throw std::runtime_error("'" + text + "' is not a valid integer value");
      bank_key = *key;
    } else if (name == "bank account") {
      account = text;
    }
  }
  if (nothing_read) return false;
  const auto bank = sat_codes.find(bank_key);
  // True means "go on with the next record", not that something was saved. The same answer is
  // given below for an unknown vendor.
  if (bank == sat_codes.end()) return true;
  // Tested before the vendor is looked up, so a bank without its code stops the list even when the
  // record's vendor is unknown.
  if (bank->second.IsNull()) throw std::runtime_error("the bank " + std::to_string(bank_key) + " has no Sat_code");
  const std::string* stored = contacts.Find(vendor);
  if (!stored) return true;
  RequireOk(db.UpdateRow("contacts_legal_entities", {{"Id", Value(*stored)}, {"Company", Value(company)}},
                                {{"xx_bank_key", Value(std::to_string(bank_key))},
                                 {"Treasury_Beneficiary_Bank_Account", Value(account)},
                                 {"Treasury_Beneficiary_Bank_Id", Value(SatBankCode(bank->second.AsInteger()))}}));
  return true;
}

}  // namespace

bool Taddon_falbrook_processFiles::ConnectXLS(const std::string& FileName) {
  // The loader is made on first use and then serves later workbooks too. Its Xls() may be asked
  // for only after this method has run.
  if (!sheet_loader_) sheet_loader_ = std::make_unique<addons::TAddonSheetLoader>();
  return sheet_loader_->ConnectXLS(FileName);
}

// The company argument is ignored here and in the bank variant: LoadVendorLists takes the company
// from the queue row itself.
std::string Taddon_falbrook_processFiles::Update_Vendors(const std::string& vid, const std::string&) {
  return LoadVendorLists(vid, false);
}

std::string Taddon_falbrook_processFiles::Update_Vendors_Bank(const std::string& vid, const std::string&) {
  return LoadVendorLists(vid, true);
}

std::string Taddon_falbrook_processFiles::LoadVendorLists(const std::string& vid, bool bank_list) {
  TZRKUserSession& db = session();
  const std::string_view tag = bank_list ? kBankTag : kVendorsTag;
  // The contacts saved and the row's end are one unit.
  return falbrook::WorkOwnRow(db, vid, tag, [&]() -> falbrook::TRowEnd {
    TAddonIntake intake(db, kTag);
    // A row that cannot be read is left waiting, and nothing has been changed at this point. A
    // refusal while unpacking likewise returns before any contact is read.
    if (!intake.ReadRow(vid)) return falbrook::TRowEnd::Waits("Error: No recs");
    const std::string company = intake.Row().AsString("Company");
    if (std::optional<falbrook::TRowEnd> refused = falbrook::UnpackSpreadsheets(intake, vid, {".XLS"})) return *refused;

    TContactIndex contacts;
    contacts.Read(db, company, tag);
    std::unordered_map<int64_t, Value> sat_codes;  // bank key -> Sat_code
    if (bank_list) {
      TQuery keys{"xx_bank_key"};
      statements::Open(db, keys, kSelectBankKeys, tag, company);
      // Keys that are not whole numbers are left out, as BankRecord looks them up by number. For a
      // repeated key the first Sat_code read is kept.
      for (keys.First(); !keys.Eof(); keys.Next())
        if (std::optional<int64_t> key = ParseInteger(keys.AsString("Bank_key")))
          sat_codes.emplace(*key, keys.FieldByName("Sat_code"));
    }

    // Stands as the answer when no workbook is tried, which is the case without entries or with an
    // empty Parameters_1.
    std::string outcome = "Error";
    const bool has_period = !intake.Row().AsString("Parameters_1").empty();
    for (const TIntakeEntry& entry : intake.Entries()) {
      if (!has_period) continue;
      int row_counter = 0;  // records read of this workbook
      try {
        if (!ConnectXLS(entry.file.string())) {
          outcome = std::string(kCannotOpen) + entry.file.string();
          continue;
        }
        outcome = XlsSheetToVirtualTable(true, datasetExcel, sheet_loader_->Xls(), "");
        if (outcome != "OK") continue;
        // `datasetExcel` is a member that is filled anew for each workbook, so its records must be
        // used up before the next one is opened.
        for (datasetExcel.First(); !datasetExcel.Eof(); datasetExcel.Next()) {
          ++row_counter;
          const bool read = bank_list ? BankRecord(db, datasetExcel, company, contacts, sat_codes)
                                      : VendorRecord(db, datasetExcel, company, contacts);
          if (!read) break;  // a record with nothing recognised ends the workbook
        }
      } catch (const std::exception& error) {
        // The rest of the list waits for a corrected file; what was saved stays.
        WriteLog(std::string(tag) + ": " + entry.name + ": " + error.what());
        outcome = std::string(kReadError) + std::to_string(row_counter + 1);
        if (!bank_list) outcome += std::string(": ") + error.what();
        break;
      }
    }
    // Reached after a read error as well, because the catch only leaves the loop. The pointer is
    // still null if no workbook was ever opened.
    if (sheet_loader_) sheet_loader_->CloseXLS();
    return falbrook::TRowEnd::Finish(outcome);
  });
}

}  // namespace brulon
