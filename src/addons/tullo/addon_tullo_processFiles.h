#pragma once
// The tullo add-on. Each cycle it ties imported journal lines to the
// company's stored CFDIs by the loose invoice reference of their xx_number
// (series and folio, or a UUID whole or in pieces) and the counterpart's tax
// id, maps the lines' account numbers to the chart's codes, and applies the
// waiting payment registers (workbooks of how each invoice was paid) to the
// lines of their invoices.
//
// The invoices a cycle can match are read once, by index, for all its lines;
// the lines are searched in memory and written back in a few statements.
#include <string>

#include "db/process_base.h"

namespace brulon {

class Taddon_tullo_processFiles : public TProcessBase {
 public:
  // At most 5,000 waiting lines (Status_Process 60, no UUID_CFDI, an
  // xx_number) end at 0 (searched) or 9 (their write was refused); then the
  // account mapping; then every waiting "REGISTRO_PAGOS" row. "OK", or the
  // failed registers' answers each after "|".
  std::string Execute_Bulk() override;
  // The searches for one line by its Id, whatever its status (which stays):
  // "OK" whether or not an invoice was found, "Error: No recs" without the
  // line, "Error desconocido: " + the message when a statement failed.
  std::string FillUUID(const std::string& vid);
  // NumCta_Brulon := characters 10 to 18 of NumCta, for every line of the
  // database with an empty code and a NumCta of 10 characters or more.
  // "OK" or "Error: No se puede asignar cuenta Brulon: " + the message.
  std::string FillNumctaBrulon();
  // The payment register of process row `vid`; the outcome is on the row.
  std::string FillPayments(const std::string& vid);
};

}  // namespace brulon
