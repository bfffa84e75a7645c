#pragma once
// The treasury process: payments ("TrPa") and collections ("TrCo") in
// treasury_master with their lines in treasury_detail. Whoever creates the
// object sets the session before calling it; each operation is a public
// method that uses no other state of the object. Every group of operations
// is defined in a .cpp file of its own, named in its section below.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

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

 private:
  // The session; throws std::logic_error when none was set.
  TZRKUserSession& session() const;

  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
