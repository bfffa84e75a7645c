#pragma once
// The kardex posting: pending inventory transactions (Status 10 or 11) are
// applied line by line to the kardex, one stock position per warehouse,
// item and, as the item's kardex type asks, batch and serial, with running
// balances, a truncated average cost and the item's average and last cost.
// One database transaction per inventory transaction: a failing line undoes
// the lines before it, the transaction gets 9 and its text, and the later
// ones still post.

#include <cstdint>
#include <string>

#include "db/process_base.h"

namespace brulon {

class TDataset;
class Value;

// The text key of one stock position: "|W|I|#|#|" (kardex type 0 and any
// type other than 1 to 3), "|W|I|B|#|" (1), "|W|I|#|S|" (2),
// "|W|I|B|S|#|#|" (3); "#" for an empty warehouse or item id. Throws
// std::invalid_argument naming the column when a warehouse, item or tracked
// batch or serial is null, or when the code would not fit its 60 characters
// (cutting it would merge positions).
std::string KardexUniqueCode(const Value& warehouse, const Value& item, const Value& batch, const Value& serial,
                             int64_t kardex_type);

class TProcessInventoryTransaction : public TProcessBase {
 public:
  // The cost method of the first version of the posting; empty unless a
  // caller sets it.
  std::string CostMethod;

  // The first version of the posting, which the entity runner does not run
  // (it runs Execute_Bulk_v2): stock rows per slot in inventory_stock and a
  // valuation history per item in inventory_stock_valuation, a transfer in
  // two runs, outgoing transactions checked against the stock while
  // [Inventory] "processStock" is "on". One database transaction per
  // inventory transaction, as in the kardex posting.
  // Every pending transaction by Number: "OK" or the errors after "|".
  std::string Execute_Bulk() override;
  // Posts one transaction: "OK" (also when the stock check refused it, with
  // Status 9 and the check's text), or the error text it wrote into
  // Last_Status.
  std::string Execute(const std::string& CurrentId);
  // "OK", or the first line that exceeds the stock of its slot.
  std::string Check_Stock(const std::string& CurrentId);

  // Posts every pending transaction of the entity database by Number: "OK",
  // or the error texts each preceded by "|".
  std::string Execute_Bulk_v2() override;
  // Posts one transaction with all its lines: "OK", or the error text that
  // it also wrote into Last_Status (Status 9).
  std::string Execute_Master_v2(const std::string& AInvTransMasterId);
  // Posts the line on which `AdatasetInvTransDetail` stands; throws on a
  // failure ("(DAT)" for the line's data, "(DBs)" for the database).
  std::string Execute_Detail_v2(TDataset& AdatasetInvTransMaster, TDataset& AdatasetInvTransDetail);

 private:
  std::string Batch(std::string (TProcessInventoryTransaction::*post)(const std::string&));
};

}  // namespace brulon
