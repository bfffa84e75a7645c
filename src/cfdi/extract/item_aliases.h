#pragma once
// Item aliases from the concepts of stored CFDIs, and the unposted purchase
// and sales lines of a month completed through them. Both operations work
// one process row and report only through it: Status 70 with "OK", or 9
// with the reason.

#include <string>

namespace brulon {

class TZRKUserSession;

class TprocessItems {
 public:
  void SetZRKUserSession(TZRKUserSession* value) { FZRKUserSession = value; }
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }

  // Alias rows from the concepts of the company's issued ("EMI") or received
  // ("REC") 3.2/3.3 income and credit-note CFDIs of the row's year and month
  // at Status 70 or more. The row gets "OK", or the failures of its CFDIs
  // joined with "|" and Status 9. Answers the empty text.
  std::string Execute_XML_Alias_bulk(const std::string& processid);
  // Lines without an item of the company's unposted purchase ("PI") or sales
  // ("SI") invoices of the month get the item of the alias matching their
  // description, and its purchase or sales account. Answers the empty text.
  std::string Fill_Purchases_Item_Alias(const std::string& processId);

  // The concepts of one CFDI whose description has no alias row of the
  // company become alias rows without an item, all in one transaction:
  // "OK" or "Error:" + the reason, with nothing written.
  std::string Add_Alias_Code32(const std::string& CFDI, const std::string& Company);
  std::string Add_Alias_Code33(const std::string& CFDI, const std::string& Company);

  // Name of the component, the start of the queries' reference tags.
  std::string Name;

 private:
  TZRKUserSession& session() const;
  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
