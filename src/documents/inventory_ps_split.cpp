// Splitting of document lines by serial numbers and by kardex positions.
#include <cmath>
#include <optional>
#include <exception>
#include <stdexcept>
#include <vector>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/value.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "documents/inventory_ps.h"

namespace brulon {

namespace {

using statements::Param;

constexpr std::string_view kSelectDocument =
    "SELECT [Id], [Company] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kCountLines =
    "SELECT COUNT(*) AS [Lines] FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id]='*currentid*'";
constexpr std::string_view kSelectLines =
    "SELECT d.*, i.[Inventory_Control] AS [Item_Inventory_Control], i.[PR_WareHouse] AS [Item_PR_WareHouse] "
    "FROM *database*.[purchases_sales_detail] d LEFT JOIN *database*.[items] i ON i.[Id] = d.[Item_Id] "
    "WHERE d.[Purchases_Sales_Id]='*currentid*' ORDER BY d.[Line], d.[Id]";
constexpr std::string_view kSelectLine = "SELECT * FROM *database*.[purchases_sales_detail] WHERE [Id]='*currentid*'";
// The positions of the document's own company, oldest first.
constexpr std::string_view kSelectPositions =
    "SELECT [Stock_OnHand], [Stock_Batch], [Item_Serial] FROM *database*.[inventory_kardex] WHERE "
    "[Item_Id]='*currentid*' AND [Warehouse_Id]='*warehouse*' AND [Company]='*company*' AND [Stock_OnHand] > 0 "
    "ORDER BY [DateTime], [Id]";
constexpr std::string_view kDeleteLine = "DELETE FROM *database*.[purchases_sales_detail] WHERE [Id]='*lineid*'";

// Quantities are placed in ten-thousandths.
int64_t Units(const Value& value) { return std::llround(NoNullNumber(value).AsFloat() * 10000); }
double FromUnits(int64_t units) { return static_cast<double>(units) / 10000; }
int LineOf(const TDataset& lines) { return static_cast<int>(NoNullNumber(lines.FieldByName("Line")).AsInteger()); }

int CountLines(TZRKUserSession& db, const std::string& id, const std::string& tag) {
  TQuery count("datasetCount");
  std::string opened = db.OpenDataset(count, kCountLines, "", id, tag);
  if (!IsOkResult(opened)) throw std::runtime_error(opened);
  return static_cast<int>(NoNullNumber(count.FieldByName("Lines")).AsInteger());
}

}  // namespace

int TProcessInventoryPS::CountIdentificationValue(const std::string& Identification) {
  int count = 0;
  for (char c : Identification)
    if (c == ',') ++count;
  return count;
}

std::string TProcessInventoryPS::Identification_number(const std::string& Identification, int Position) {
  std::string remaining = Identification, piece;
  for (int i = 0; i <= Position; ++i) {
    const size_t comma = remaining.find(',');
    if (comma == std::string::npos) {
      piece = std::string(Trim(remaining));
    } else {
      piece = remaining.substr(0, comma);
      remaining = remaining.substr(comma + 1);
    }
  }
  return piece;
}

std::string TProcessInventoryPS::Clone_purchases_sales_detail(const std::string& Source_Detail_Id) {
  TZRKUserSession& db = session();
  TQuery source("datasetSource");
  statements::Open(db, source, kSelectLine, Tag("ClonePO_InventoryTransactions"), Source_Detail_Id);
  if (source.IsEmpty()) throw std::runtime_error("purchases_sales_detail " + Source_Detail_Id + " not found");
  const std::string id = db.NewId10();
  TFieldValues row = {{"Id", Value(id)}};
  for (size_t i = 0; i < source.FieldCount(); ++i)
    if (source.Field(i).name != "Id" && !source.FieldByIndex(i).IsNull())
      row.emplace_back(source.Field(i).name, source.FieldByIndex(i));
  statements::Insert(db, "purchases_sales_detail", row);
  return id;
}

std::string TProcessInventoryPS::Split_Identification(const std::string& Purchases_sales_Id) {
  try {
    TZRKUserSession& db = session();
    const std::string tag = Tag("Split_Identification");
    TQuery document("datasetPS");
    statements::Open(db, document, kSelectDocument, tag, Purchases_sales_Id);
    if (document.IsEmpty()) return "Error: purchases_sales_master no encontrado con id=" + Purchases_sales_Id;
    int next_line = CountLines(db, Purchases_sales_Id, tag);
    TQuery lines("datasetPSD");
    statements::Open(db, lines, kSelectLines, tag, Purchases_sales_Id);
    for (lines.First(); !lines.Eof(); lines.Next()) {
      const std::string identification = lines.AsString("Identification");
      if (Trim(identification).empty()) continue;
      const std::string list = "," + identification;
      const int serials = CountIdentificationValue(list);
      if (serials != NoNullNumber(lines.FieldByName("Quantity")).AsFloat())
        return "Error: La cantidad no coincide con los números de serie registrados Línea: " +
               std::to_string(LineOf(lines));
      if (serials <= 1) continue;
      const std::string id = lines.AsString("Id");
      statements::Update(db, "purchases_sales_detail", id,
                         {{"Identification", Value(Identification_number(list, 1))}, {"Quantity", Value(1)}});
      for (int i = 2; i <= serials; ++i) {
        const std::string copy = Clone_purchases_sales_detail(id);
        statements::Update(db, "purchases_sales_detail", copy,
                           {{"Line", Value(++next_line)},
                            {"Identification", Value(Identification_number(list, i))},
                            {"Quantity", Value(1)}});
      }
    }
    return "OK";
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
}

std::string TProcessInventoryPS::Split_SS(const std::string& Purchases_sales_Id) {
  try {
    TZRKUserSession& db = session();
    const std::string tag = Tag("Split_SS");
    const std::string checked = Validatestock(Purchases_sales_Id);
    if (!checked.starts_with("OK")) return checked;
    int next_line = CountLines(db, Purchases_sales_Id, tag);
    TQuery document("datasetPS"), lines("datasetPSD");
    statements::Open(db, document, kSelectDocument, tag, Purchases_sales_Id);
    const std::string company = document.AsString("Company");
    statements::Open(db, lines, kSelectLines, tag, Purchases_sales_Id);
    std::string answer = "OK";
    for (lines.First(); !lines.Eof(); lines.Next()) {
      if (lines.AsString("Item_Inventory_Control") == "NOTINV") continue;
      TQuery positions("datasetKardex");
      statements::Open(db, positions, kSelectPositions, tag, lines.AsString("Item_Id"),
                       {Param("warehouse", lines.AsString("Item_PR_WareHouse")), Param("company", company)});
      const std::string id = lines.AsString("Id");
      const int64_t start = Units(lines.FieldByName("Quantity"));
      int64_t amount = start;
      positions.First();
      auto place = [&](const std::string& line_id, int64_t quantity, std::optional<int> line) {
        TFieldValues values = {{"Stock_Batch", Value(positions.Eof() ? "" : positions.AsString("Stock_Batch"))},
                               {"Identification", Value(positions.Eof() ? "" : positions.AsString("Item_Serial"))},
                               {"Quantity", Value(FromUnits(quantity))}};
        if (line) values.emplace_back("Line", Value(*line));
        statements::Update(db, "purchases_sales_detail", line_id, values);
      };
      const int64_t first_stock = positions.Eof() ? 0 : Units(positions.FieldByName("Stock_OnHand"));
      if (amount <= first_stock) {
        place(id, amount, std::nullopt);
        continue;
      }
      place(id, first_stock, std::nullopt);
      amount -= first_stock;
      std::vector<std::string> copies;
      const int first_new_line = next_line;
      while (amount > 0) {
        positions.Next();
        if (positions.Eof()) {
          // Short: the line takes back what it asked for, and its copies go.
          for (const std::string& copy : copies)
            statements::Exec(db, kDeleteLine, {Param("lineid", copy)});
          next_line = first_new_line;
          statements::Update(db, "purchases_sales_detail", id,
                             {{"Stock_Batch", Value("")}, {"Identification", Value("")},
                              {"Quantity", Value(FromUnits(start))}});
          answer = "Error: No seencontraron suficientes lotes para al inventario línea: " + std::to_string(LineOf(lines));
          break;
        }
        const int64_t stock = Units(positions.FieldByName("Stock_OnHand"));
        const int64_t quantity = amount <= stock ? amount : stock;
        const std::string copy = Clone_purchases_sales_detail(id);
        copies.push_back(copy);
        place(copy, quantity, ++next_line);
        amount -= quantity;
      }
    }
    return answer;
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
}

}  // namespace brulon
