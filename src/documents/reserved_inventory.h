#pragma once
// Stock reservation of waiting sales orders (Status 10): each line's
// quantity is added to the reserved quantity of the stock row it names, and
// the order ends in 70 or, when a line cannot be reserved, in 9 with the
// reason. An order is one database transaction: an order that ends in 9
// keeps none of its reservations, so setting it back to 10 never reserves
// twice. The entity runner runs it only while [Inventory] "ReservedSO" is on.

#include <string>

#include "db/process_base.h"

namespace brulon {

class TprocessReservedInventory : public TProcessBase {
 public:
  // Not read by the reservation.
  std::string CostMethod;

  // Every waiting sales order by Number: "OK", or the other answers each
  // preceded by "|".
  std::string Execute_Bulk() override;
  // "OK" once the order's status is written (70 or 9); an "Error: " text
  // (also written into the order) when a failure interrupted it.
  std::string Execute(const std::string& CurrentId);
};

}  // namespace brulon
