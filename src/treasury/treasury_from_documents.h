#pragma once
// Treasury documents made from purchase and sales documents that carry
// their own payment (Treasury_Paid 1): a payment ("TrPa") for a purchase
// document, a collection ("TrCo") for a sales document, numbered from the
// company's counter, with one line that applies the whole payment to the
// document, written with Status 0 and then handed to the API server for its
// approval.
//
// Posting a document again never makes a second treasury document: one of
// the same type made from the document (User_Field3) that is not reversed is
// reused, and asked for its approval again while it is below Status 10.

#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

class TprocessTreasuryCreateFrom_Sales_Purchases {
 public:
  static constexpr std::string_view kPayment = "TrPa";
  static constexpr std::string_view kCollection = "TrCo";

  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }
  void SetZRKUserSession(TZRKUserSession* session) { FZRKUserSession = session; }

  // "TrPa" or "TrCo"; set by the caller before each use.
  std::string TypeCode;

  // For the purchases_sales_master row `vid`: "OK" when the treasury document
  // was written (or found) and handed for approval, and when the document has
  // no payment of its own; "Error" when a table cannot be read; "Error:
  // except " + the reason when a step failed (the rows committed before an
  // approval that failed stay, and the next call asks again).
  std::string CreateTreasuryRecord(const std::string& vid);

  // The two halves of CreateTreasuryRecord, for a caller that writes the
  // treasury document in its own unit of work and asks for the approval once
  // that unit is committed (the API server reads committed rows only).
  // WriteTreasuryRecord answers as CreateTreasuryRecord and names in
  // `to_approve` the treasury document that waits for its approval (empty
  // when none does); ApproveTreasuryRecord answers "OK" or "Error: except "
  // + the reason, and sets `unanswered`, when given, where no answer came
  // (no connection, a time-out, the API server failing): the approval may
  // or may not have been made, and asking again is what settles it.
  struct TApproval {
    std::string treasury_id, company;
  };
  std::string WriteTreasuryRecord(const std::string& vid, TApproval& to_approve);
  std::string ApproveTreasuryRecord(const TApproval& approval, bool* unanswered = nullptr);

 private:
  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
