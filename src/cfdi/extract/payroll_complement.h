#pragma once
// The payroll complements 1.2 of a stamped payroll CFDI copied into
// electronic_invoice_nomina (one header per invoice, the totals summed over
// every Nomina element) and electronic_invoice_nomina_detail (one row per
// perception, deduction, other payment and incapacity). An invoice is
// extracted once: when its header exists the call only sets Status_Process
// to 0. A call is one transaction: a value that does not convert or a
// failed statement undoes its rows, and the invoice still gets
// Status_Process 0 without the marker "|nom12" before the error is raised.

#include <string>

namespace brulon {

class TCfdi33;
class TCfdi40;
class TZRKUserSession;

class TprocessCFDIsComplementoNomina {
 public:
  void SetZRKUserSession(TZRKUserSession* value) { FZRKUserSession = value; }
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }

  // The document is the invoice's stored XML, loaded by the caller. Both
  // answer the empty text: the outcome is in the tables.
  std::string CFDIs_Update_ComplementoNomina(const TCfdi33& myCFDI33, const std::string& AId);
  std::string CFDIs_Update_ComplementoNomina40(const TCfdi40& myCFDI40, const std::string& AId);

 private:
  TZRKUserSession& session() const;
  TZRKUserSession* FZRKUserSession = nullptr;
};

}  // namespace brulon
