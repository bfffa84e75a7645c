#pragma once
// The payment-complement process: payment records in sat_payments_master
// with their paid invoices in sat_payments_detail. Whoever creates the object
// sets the session before calling it. Every group of operations is defined
// in a .cpp file of its own, named in its section below.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

class TprocessSatPayments {
 public:
  TprocessSatPayments() = default;
  TprocessSatPayments(const TprocessSatPayments&) = delete;
  TprocessSatPayments& operator=(const TprocessSatPayments&) = delete;

  // The session only is stored: it belongs to the caller, which outlives the object.
  void SetZRKUserSession(TZRKUserSession* value) { FZRKUserSession = value; }
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }

  // ---- Pagos 2.0 tax figures (sat_payments_taxes.cpp)
  // The DR tax slots of one payment line from the taxes of the invoice it
  // pays, in proportion to ImpPagado ÷ the invoice's Total_Amount; every
  // slot is cleared first. "OK", or "Error: No se encontró el registro de
  // sat_payments_detail". Raises std::runtime_error, with nothing written,
  // for more groups than slots (kTooManyTaxGroups), an invoice whose total
  // is 0, or a failed statement.
  std::string UpdateTaxesPaymentsdetail(std::string_view eInvoiceid, std::string_view PaymentsDetailId);
  // The P-level slots and the peso totals of a payment from its lines'
  // DR slots, each divided by the line's EquivalenciaDR, and MontoTotalPagos.
  // "OK", or "Error: No se encontró el registro de sat_payments_master".
  // Raises, with nothing written, for more groups than slots, an
  // EquivalenciaDR of 0, or a failed statement.
  std::string UpdateTaxesPaymentsmaster(std::string_view PaymentsMasterId);

 private:
  // The session; throws std::logic_error when none was set.
  TZRKUserSession& session() const;

  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
