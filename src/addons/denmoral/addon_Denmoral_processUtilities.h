#pragma once
// The Denmoral add-on: layout workbooks of retirement-plan retentions
// (process rows 'Addons' / 'Layout_Denmoral_PlanesdeRetiro' with a ZIP
// archive attached) become retention documents "RetPa", each of a master,
// a detail, a retiros and a retiros detail row, numbered from the company's
// retention counter. A document whose receiver is a contact of the company
// waits at Status 10 for the retention processes; one without waits at 9.
//
// A request is imported in one transaction: every layout passes, or no
// document is written and no number taken. Test mode (Parameters_1 "TEST")
// looks the receiver up by the DENMORAL setting "TestReceptorTaxId".

#include <string>

#include "db/process_base.h"

namespace brulon {

class Taddon_Denmoral_processUtilities : public TProcessBase {
 public:
  // At most five pending requests per run. Answers an empty text.
  std::string Execute_Bulk() override;

  // Imports request `id` and writes its outcome on the row: 70 "OK", or 9
  // with the failure ("Error: Zip Invalido", a layout's failures joined by
  // "|", each naming its layout). Answers that text.
  std::string Import_Layout_PlanesdeRetiro(const std::string& id);
};

}  // namespace brulon
