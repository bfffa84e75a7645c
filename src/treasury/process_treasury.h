#pragma once
// The treasury process: payments ("TrPa") and collections ("TrCo") in
// treasury_master with their lines in treasury_detail, and the bank
// statements of our accounts in treasury_bank_statement. Whoever creates the
// object sets the session before calling it; each operation is a public
// method that uses no other state of the object. Every group of operations
// is defined in a .cpp file of its own, named in its section below.

#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"

namespace brulon {

class TXlsWorkbook;
class TZRKUserSession;

// Status of a treasury_bank_statement row. A row loaded without a confirmed
// balance keeps an empty Status; rows with an empty Status or one below 10
// are open for matching.
enum class BankStatementStatus : int {
  Confirmed = 0,             // loaded and confirmed against the final balance
  Error = 9,                 // journals or the treasury document failed
  ToTreasury = 10,           // marked by the user: becomes a payment or collection
  Commission = 11,           // bank commission or its VAT
  InterestIncome = 12,       // interest of an investment
  InvestmentWithDrawal = 13, // withdrawal from an investment
  AwaitingBalance = 30,      // loaded, waiting for the confirmed-balance check of its load
  TreasuryCreated = 70,      // treasury document written from the row
  JournalsPosted = 72,       // journals posted for a row of 11, 12 or 13
};

class TProcessTreasury {
 public:
  TProcessTreasury() = default;
  TProcessTreasury(const TProcessTreasury&) = delete;
  TProcessTreasury& operator=(const TProcessTreasury&) = delete;

  // The session only is stored: it belongs to the caller, which outlives the object.
  void SetZRKUserSession(TZRKUserSession* value) { FZRKUserSession = value; }
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }

  // ---- Payment-complement records of posted collections (sat_payment_records.cpp)
  // The payment-complement record of a collection: one sat_payments_master
  // row ("PA" and the company's next Sat_Payments number, Status 10) with one
  // sat_payments_detail row per line, that is per paid invoice, written whole
  // or not at all. Version 2.0 computes the tax figures of every line and of
  // the payment (TprocessSatPayments); 1.0 writes an exchange rate per line
  // and may take the e-mail from the invoice's INI text. Answers the empty
  // text when the record was written, "Error: No existe la TrCo " + id or
  // "Error: No se puede generar complemento ya que no es una TrCo " + id (and
  // writes nothing); a failed statement or tax figure raises
  // std::runtime_error after the record is rolled back.
  std::string CreateSatPayment20(std::string_view TreasuryMasterId);
  std::string CreateSatPayment10(std::string_view TreasuryMasterId);

  // ---- Pagos 2.0 tax figures of treasury lines and documents (treasury_taxes.cpp)
  // The tax slots of one treasury line from its related electronic invoice,
  // prorated by the share that the line pays, with payment-level and
  // local-currency totals. "OK"; "Error: No hay cfdi relacionado";
  // "Error: No se encontró el registro de sat_payments_detail" (no such
  // line); kTooManyTaxGroups (nothing written). Missing values the figures
  // need (the document, its currency, rate, the invoice) raise.
  std::string UpdateTaxesTreasurydetail(std::string_view eInvoiceid, std::string_view TreasuryDetailId);
  // The payment-level slots and peso totals of a treasury document from the
  // slots of its lines (run after UpdateTaxesTreasurydetail for each line).
  // The empty text; "Error: No existe el documento de tesorería " + id or
  // kTooManyTaxGroups, with nothing written.
  std::string UpdateTaxesTreasurymaster(std::string_view TreasuryMasterId);

  // ---- Bank statements (bank_statement_upload.cpp, bank_statement_journals.cpp,
  // bank_statement_matching.cpp). The utility commands of the process queue
  // call them with the queue row's Id; each answers "OK" or an error text,
  // and the caller finishes the row with it. One account key:
  // Bank_Account_Id of a statement row holds the Id of its
  // treasury_our_account row, found from the queue row's account number and
  // company.

  // "Treasury_Statement": loads every CSV, XLS, XLSX and TXT file of the ZIP
  // archive attached to queue row `Process_Id` (Parameters_1 the account
  // number, Parameters_2 an optional confirmed final balance). Each file in
  // its own transaction; "OK" when every file loaded, else the first failing
  // file's text.
  std::string Treasury_Statement_Process(const std::string& Process_Id);
  // Loads the active sheet by the [Treasury_Layout] of the account's bank.
  // `Treasury_Account_Id` is the account number, `tCompany` the request's
  // company. "OK" or the error text; an error leaves nothing of the file.
  std::string Treasury_Statement_Upload(const std::string& Treasury_Account_Id, TXlsWorkbook& CsvExcel,
                                        bool ConfirmBalance, TCurrency BalanceAmount, const std::string& tCompany);
  // The same for a text file read by character positions (`FileText` its
  // lines, UTF-8); special movements are not recognised.
  std::string Treasury_Statement_Upload_TXT(const std::string& Treasury_Account_Id,
                                            const std::vector<std::string>& FileText, bool ConfirmBalance,
                                            TCurrency BalanceAmount, const std::string& tCompany);
  // The field "start,end" of a line: characters start .. end - 1 (from 1),
  // trimmed; empty for an empty key, an end not after the start, or a start
  // past the line.
  static std::string TXTPositionValue(std::string_view Positions, std::string_view Text);

  // Journals of the special movements of an account in a date range
  // (Parameters_1 account number, Parameters_2 and _3 first and last day):
  // the company's script "TreasuryCommissions", "TreasuryInterestIncome" or
  // "TreasuryInvestmentWithDrawal" over the rows of status 11, 12 or 13,
  // which then move to 72, or to 9 when the generator fails.
  std::string Treasury_GL_Commissions(const std::string& Process_Id);
  std::string Treasury_GL_Interest_Income(const std::string& Process_Id);
  std::string Treasury_GL_Investment_WithDrawal(const std::string& Process_Id);

  // "Statement_Link_Documents": the contact of each open row of the account
  // and range by the company's rules, then the three document matchers.
  std::string Treasury_Statement_Contact(const std::string& Process_Id);
  // Document matchers: by contact and amount, by contact and document
  // number, by amount alone (purchase invoices). A row keeps its first link.
  std::string Treasury_Statement_Contact_Documents(const std::string& Process_Id);
  std::string Treasury_Statement_Reference_Documents(const std::string& Process_Id);
  std::string Treasury_Statement_Amount_Documents(const std::string& Process_Id);

  // "Calc_Balance_Statement": running balances of the account's rows in the
  // range from the opening balance (Parameters_4), written only when the
  // movements lead exactly to the closing balance (Parameters_5).
  std::string Treasury_Calc_Balance_Statement(const std::string& Process_Id);

 private:
  // The session; throws std::logic_error when none was set.
  TZRKUserSession& session() const;

  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
