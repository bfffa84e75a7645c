#pragma once
// The ushk add-on: an "INTERFACE-GP" request hands the sales ("SI") or the
// purchase ("PI") documents approved or cancelled in a date range to an
// outside accounting system as two fixed-width files, one header record per
// document and one detail record per line, each attached to the request as
// a one-entry ZIP. Amounts go out in dollars and pesos at the company's
// dollar rate of the document's day.
//
// Settings of section "USHK" (purchases only): "ReceptionAccount", the
// account whose reception lines are exported, and "ReceptionPayableAccount",
// the account written on them.

#include <stdexcept>
#include <string>

#include "base/date_time.h"
#include "db/process_base.h"

namespace brulon {

namespace ushk {

// The values of one selection row that a record needs.
struct TInterfaceRow {
  std::string type_code;     // SI, SS, SC, PI, PC or PR
  std::string partner_code;  // the contact's User_Field3
  double number = 0;
  bool reception = false;
  TDateTime approved = 0;
  TDateTime date = 0;        // the document's DateTime
  double credit_days = 0;
  std::string project;
  std::string currency;      // Code of the document's (header) or item-price (line) currency
  double total = 0, tax = 0, retentions = 0;
  int status = 0;
  std::string cancel_day;    // YYYYMMDD, empty when not cancelled
  int64_t line = 0;          // detail records
  std::string account;       // detail records: Account_Number, or the payable account of a reception
};

// A value has more digits than its field.
class EOutOfRange : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A peso row met rate 0: its dollar amounts cannot be made.
class ENoRate : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The four records, without line end, in UTF-8 (the file is written in
// Windows-1252): receivables header (164) and detail (148), payables header
// (155) and detail (183).
std::string ReceivablesHeader(const TInterfaceRow& row, double rate, std::string_view begin);
std::string ReceivablesDetail(const TInterfaceRow& row, double rate, std::string_view begin);
std::string PayablesHeader(const TInterfaceRow& row, double rate, std::string_view begin);
std::string PayablesDetail(const TInterfaceRow& row, double rate, std::string_view begin);

}  // namespace ushk

class Taddon_ushk_processUtilities : public TProcessBase {
 public:
  static constexpr std::string_view kComponentName = "Taddon_ushk_processUtilities";
  static constexpr std::string_view kSection = "USHK";
  static constexpr int kRequestsPerRun = 10;

  // Up to ten waiting requests, oldest first, each closed with its outcome
  // (70 "OK", else 9 and the text). Always the empty text.
  std::string Execute_Bulk() override;
  // One request: "OK", or "Error: " + what went wrong. Missing rates,
  // unsupported currencies and documents without lines still attach both
  // files, described "***ERROR*** " + the collected text.
  std::string Execute(const std::string& CurrentId);
};

}  // namespace brulon
