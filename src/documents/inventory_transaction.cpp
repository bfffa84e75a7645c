// The kardex posting of inventory transactions.
#include "documents/inventory_transaction.h"

#include <exception>
#include <stdexcept>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

using statements::Param;

constexpr std::string_view kTag = "processInventoryTransaction";
constexpr std::string_view kItemTag = "TProcessInventoryTransaction.Execute_Detail_v2";
constexpr size_t kCodeSize = 60;

constexpr std::string_view kSelectPending =
    "SELECT [Id] FROM *database*.[inventory_transactions] WHERE [Status] IN (10, 11) ORDER BY [Number], [Id]";
constexpr std::string_view kSelectMaster =
    "SELECT [Id], [Number], [Status], [DateTime], [Source_Document] FROM *database*.[inventory_transactions] "
    "WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLines =
    "SELECT [Line], [Action], [Quantity], [Ordered], [Committed], [Value], [Warehouse_Id], [Item_Id], "
    "[Stock_Batch], [Item_Serial], [Company] FROM *database*.[inventory_transactions_detail] "
    "WHERE [Inventory_Transaction_Id]='*currentid*' ORDER BY [Line], [Id]";
constexpr std::string_view kSelectItem =
    "SELECT [Id], [Inventory_Kardex_Type] FROM *database*.[items] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectHeader =
    "SELECT [Id], [Item_Id], [Stock_OnHandAveragePrice] FROM *database*.[inventory_kardex] "
    "WHERE [Kardex_Unique_Code]='*code*' AND [Company]='*company*' LIMIT 1";
constexpr std::string_view kSelectCurrentLine =
    "SELECT [Id], [Line], [Stock_OnHand], [Stock_OnHandValue], [Stock_OnOrder], [Stock_Committed] "
    "FROM *database*.[inventory_kardex_detail] WHERE [Inventory_Kardex_Id]='*currentid*' AND [Status]=70 "
    "ORDER BY [Line] DESC LIMIT 1";

// A failure of the line's or the transaction's data.
std::runtime_error DataError(const std::string& what) { return std::runtime_error("(DAT)" + what); }

// Runs a database step; its failure text is marked "(DBs)".
template <class Step>
void Database(Step&& step) {
  try {
    step();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("(DBs)") + error.what());
  }
}

void Segment(std::string& code, const Value& value, std::string_view column, bool hash_when_empty) {
  if (value.IsNull()) throw std::invalid_argument(std::string(column));
  std::string text = value.AsText();
  code += '|';
  code += text.empty() && hash_when_empty ? "#" : text;
}

double Number(const Value& value) { return NoNullNumber(value).AsFloat(); }

struct TBalances {
  double on_hand = 0, value = 0, on_order = 0, committed = 0;
};

}  // namespace

std::string KardexUniqueCode(const Value& warehouse, const Value& item, const Value& batch, const Value& serial,
                             int64_t kardex_type) {
  std::string code;
  Segment(code, warehouse, "Warehouse_Id", true);
  Segment(code, item, "Item_Id", true);
  if (kardex_type == 3) {
    Segment(code, batch, "Stock_Batch", false);
    Segment(code, serial, "Item_Serial", false);
  }
  if (kardex_type == 1)
    Segment(code, batch, "Stock_Batch", false);
  else
    code += "|#";
  if (kardex_type == 2)
    Segment(code, serial, "Item_Serial", false);
  else
    code += "|#";
  code += '|';
  if (code.size() > kCodeSize)
    throw std::invalid_argument("Kardex_Unique_Code longer than " + std::to_string(kCodeSize) + ": " + code);
  return code;
}

std::string TProcessInventoryTransaction::Execute_Bulk() {
  return "Error: the first version of the inventory transaction posting is not built";
}

std::string TProcessInventoryTransaction::Execute_Bulk_v2() {
  TQuery pending("datasetInvTransMaster");
  statements::Open(session(), pending, kSelectPending, kTag);
  std::string errors;
  for (pending.First(); !pending.Eof(); pending.Next()) {
    std::string result = Execute_Master_v2(pending.AsString("Id"));
    if (!result.starts_with("OK")) errors += "|" + result;
  }
  return errors.empty() ? "OK" : errors;
}

std::string TProcessInventoryTransaction::Execute_Master_v2(const std::string& AInvTransMasterId) {
  TZRKUserSession& db = session();
  std::string label = "INV-TRANS";
  try {
    TQuery master("datasetInvTransMaster"), lines("datasetInvTransDetail");
    Database([&] { statements::Open(db, master, kSelectMaster, kTag, AInvTransMasterId); });
    if (master.IsEmpty()) throw DataError("inventory_transactions " + AInvTransMasterId + " not found");
    const std::string number = FormatGeneral(Number(master.FieldByName("Number")));
    label += number;
    Database([&] { statements::Open(db, lines, kSelectLines, kTag, AInvTransMasterId); });

    TTransactionGuard unit(db);
    for (lines.First(); !lines.Eof(); lines.Next()) {
      label = "INV-TRANS No." + number + " Ln." + FormatGeneral(Number(lines.FieldByName("Line")));
      Execute_Detail_v2(master, lines);
    }
    label = "INV-TRANS" + number;
    Database([&] { statements::Update(db, "inventory_transactions", AInvTransMasterId, {{"Status", Value(70)}}); });
    Database([&] { unit.Commit(); });
    return "OK";
  } catch (const std::exception& error) {
    const std::string what = error.what();
    const bool known = what.starts_with("(DAT)") || what.starts_with("(DBs)");
    std::string text = "Error: " + label + " " + (known ? what : "(SYS)" + what);
    const std::string written = db.UpdateRow("inventory_transactions", AInvTransMasterId,
                                             {{"Status", Value(9)}, {"Last_Status", Value(text)}});
    return IsOkResult(written) ? text : "Error: Updating error status";
  }
}

std::string TProcessInventoryTransaction::Execute_Detail_v2(TDataset& AdatasetInvTransMaster,
                                                            TDataset& AdatasetInvTransDetail) {
  TZRKUserSession& db = session();
  const TDataset& master = AdatasetInvTransMaster;
  const TDataset& line = AdatasetInvTransDetail;
  const std::string action = line.AsString("Action");
  // Lines without a movement (the stock assignment writes them) post nothing.
  if (action != "In" && action != "Out" && action != "Cost" && action != "Ordered" && action != "Committed")
    return "OK";

  const Value& item_id = line.FieldByName("Item_Id");
  const Value& company = line.FieldByName("Company");
  if (company.IsNull()) throw DataError("Company");
  if (item_id.IsNull()) throw DataError("Item_Id");

  TQuery item("datasetItem");
  Database([&] { statements::Open(db, item, kSelectItem, kItemTag, item_id.AsText()); });
  if (item.IsEmpty()) throw DataError("Item_Id " + item_id.AsText() + " not found");
  int64_t kardex_type = NoNullNumber(item.FieldByName("Inventory_Kardex_Type")).AsInteger();
  if (kardex_type < 1 || kardex_type > 3) kardex_type = 0;

  std::string code;
  try {
    code = KardexUniqueCode(line.FieldByName("Warehouse_Id"), item_id, line.FieldByName("Stock_Batch"),
                            line.FieldByName("Item_Serial"), kardex_type);
  } catch (const std::invalid_argument& error) {
    throw DataError(error.what());
  }

  const Value& date = master.FieldByName("DateTime");
  TQuery header("datasetKardex");
  const TSqlParams position = {Param("code", code), Param("company", company.AsText())};
  Database([&] { statements::Open(db, header, kSelectHeader, kTag, "", position); });
  std::string header_id;
  double average = 0;
  if (header.IsEmpty()) {
    header_id = db.NewId10();
    Database([&] {
      statements::Insert(db, "inventory_kardex",
                         {{"Id", Value(header_id)},
                          {"Kardex_Unique_Code", Value(code)},
                          {"Warehouse_Id", line.FieldByName("Warehouse_Id")},
                          {"Item_Id", item_id},
                          {"Stock_Batch", line.FieldByName("Stock_Batch")},
                          {"Item_Serial", line.FieldByName("Item_Serial")},
                          {"DateTime", date},
                          {"Company", company}});
    });
  } else {
    header_id = header.AsString("Id");
    average = Number(header.FieldByName("Stock_OnHandAveragePrice"));
  }

  TQuery current("datasetKardexDetail");
  Database([&] { statements::Open(db, current, kSelectCurrentLine, kTag, header_id); });
  TBalances before;
  int64_t current_line = 1;
  std::string current_id;
  if (current.IsEmpty()) {
    current_id = db.NewId10();
    Database([&] {
      statements::Insert(db, "inventory_kardex_detail",
                         {{"Id", Value(current_id)},
                          {"Inventory_Kardex_Id", Value(header_id)},
                          {"Line", Value(1)},
                          {"DateTime", date},
                          {"Source_Document", Value("Inicial")},
                          {"Source_Line", Value(0)},
                          {"Type_Code", Value("Begin")},
                          {"Quantity", Value(0.0)},
                          {"Value", Value(0.0)},
                          {"Stock_OnHand", Value(0.0)},
                          {"Stock_OnHandValue", Value(0.0)},
                          {"Stock_OnHandAveragePrice", Value(0.0)},
                          {"Stock_OnOrder", Value(0.0)},
                          {"Stock_Committed", Value(0.0)},
                          {"Cleared", Value(0)},
                          {"Status", Value(70)},
                          {"Company", company}});
    });
  } else {
    current_id = current.AsString("Id");
    current_line = NoNullNumber(current.FieldByName("Line")).AsInteger();
    before = {Number(current.FieldByName("Stock_OnHand")), Number(current.FieldByName("Stock_OnHandValue")),
              Number(current.FieldByName("Stock_OnOrder")), Number(current.FieldByName("Stock_Committed"))};
  }

  const double quantity = Number(line.FieldByName("Quantity"));
  const double value = Number(line.FieldByName("Value"));
  TBalances after = before;
  double moved_quantity = 0, moved_value = value;
  if (action == "In") {
    after.on_hand += quantity;
    after.value += value;
    after.on_order -= quantity;
    moved_quantity = quantity;
  } else if (action == "Out") {
    after.on_hand -= quantity;
    after.value -= quantity * average;
    after.committed -= quantity;
    moved_quantity = quantity;
    moved_value = quantity * average;
  } else if (action == "Cost") {
    after.value += value;  // a revaluation moves no quantity
  } else if (action == "Ordered") {
    after.on_order += Number(line.FieldByName("Ordered"));
    moved_quantity = Number(line.FieldByName("Ordered"));
  } else {
    after.committed += Number(line.FieldByName("Committed"));
    moved_quantity = Number(line.FieldByName("Committed"));
  }
  // Truncated, not rounded, on the decimal form of the quotient.
  const double new_average = after.on_hand == 0 ? 0 : TruncateTo(after.value / after.on_hand, 2);

  Database([&] {
    statements::Insert(db, "inventory_kardex_detail",
                       {{"Id", Value(db.NewId10())},
                        {"Inventory_Kardex_Id", Value(header_id)},
                        {"Line", Value(current_line + 1)},
                        {"DateTime", date},
                        {"Source_Document", master.FieldByName("Source_Document")},
                        {"Source_Line", Value(0)},
                        {"Type_Code", Value(action)},
                        {"Quantity", Value(moved_quantity)},
                        {"Value", Value(moved_value)},
                        {"Stock_OnHand", Value(after.on_hand)},
                        {"Stock_OnHandValue", Value(after.value)},
                        {"Stock_OnHandAveragePrice", Value(new_average)},
                        {"Stock_OnOrder", Value(after.on_order)},
                        {"Stock_Committed", Value(after.committed)},
                        {"Cleared", Value(0)},
                        {"Status", Value(70)},
                        {"Company", company}});
    statements::Update(db, "inventory_kardex_detail", current_id, {{"Cleared", Value(1)}, {"Status", Value(71)}});
    statements::Update(db, "inventory_kardex", header_id,
                       {{"Stock_OnOrder", Value(after.on_order)},
                        {"Stock_Committed", Value(after.committed)},
                        {"Stock_OnHand", Value(after.on_hand)},
                        {"Stock_OnHandValue", Value(after.on_hand == 0 ? 0.0 : after.value)},
                        {"Stock_OnHandAveragePrice", Value(new_average)}});
    const double divisor = quantity == 0 ? 1 : quantity;
    statements::Update(db, "items", item_id.AsText(),
                       {{"Average_Cost", Value(new_average)}, {"Last_Cost", Value(TruncateTo(value / divisor, 2))}});
  });
  return "OK";
}

}  // namespace brulon
