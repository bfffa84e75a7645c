// Inventory lines, stock checks and inventory transactions of documents.
#include "documents/inventory_ps.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/strings.h"
#include "base/value.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

// One inventory line held in memory between its source and WriteTransaction: FillLines makes it
// from a document line, CreatePSI_To_InventoryTransactions from a stored row. Thanks to it a
// posting can write the transaction without reading back rows that are only queued. The value is
// the total of the line, not a price per unit; UnitCost divides it later.
struct TDocumentInventoryLine {
  std::string action, warehouse, item, batch, serial;
  double quantity = 0, value = 0;
};

namespace {

using statements::Param;

// The document, with the inventory transaction it already has (if any) and
// one of its inventory lines (if any: a fill without any has none to remove).
constexpr std::string_view kSelectDocumentHead =
    "SELECT m.[Id], m.[Type_Code], m.[Number], m.[DateTime], m.[Warehouse_Id], m.[Company], ";
// Subqueries instead of joins, so that a document with several inventory lines still gives one
// row. Which row LIMIT 1 picks does not matter to the lines: Inventory_Line_Id is only tested for
// null, and Transaction_Id for being empty.
constexpr std::string_view kTransactionColumn =
    "(SELECT t.[Id] FROM *database*.[inventory_transactions] t WHERE t.[Source_Document] = m.[Id] LIMIT 1) "
    "AS [Transaction_Id], (SELECT s.[Id] FROM *database*.[purchases_sales_inventory] s WHERE "
    "s.[Purchases_Sales_Id] = m.[Id] LIMIT 1) AS [Inventory_Line_Id]";
constexpr std::string_view kFromDocument = " FROM *database*.[purchases_sales_master] m";
constexpr std::string_view kWhereDocument = " WHERE m.[Id]='*currentid*'";
const std::string& SelectDocument() {
  static const std::string sql = TProcessInventoryPS::DocumentRead();
  return sql;
}
// What the steps need of the lines and of their items; ItemFound is null for
// a line whose item does not exist.
constexpr std::string_view kLineColumns =
    "d.[Id] AS [Line_Row_Id], d.[Line], d.[Item_Id], d.[Quantity], d.[Identification], d.[Stock_Batch], "
    "d.[Document_Subtotal], d.[BaseItem_Currency_Exchange], d.[Purchases_Detail_Source_Id], i.[Id] AS [ItemFound], "
    "i.[Inventory_Kardex_Type], i.[Inventory_Control], i.[GL_Account_Inventory_PO], i.[PO_Warehouse], "
    "i.[GL_Account_Inventory_PR], i.[PR_WareHouse]";
// The LEFT JOIN keeps a line whose item does not exist; an inner join would drop it and CheckLines
// could not report it.
constexpr std::string_view kLinesWithItems =
    "*database*.[purchases_sales_detail] d LEFT JOIN *database*.[items] i ON i.[Id] = d.[Item_Id]";
// The order by Line decides both the numbering of the inventory lines in FillLines and the order
// of the line numbers in the messages.
const std::string& SelectLinesWithItems() {
  static const std::string sql = "SELECT " + std::string(kLineColumns) + " FROM " + std::string(kLinesWithItems) +
                                 " WHERE d.[Purchases_Sales_Id]='*currentid*' ORDER BY d.[Line]";
  return sql;
}
constexpr std::string_view kDeleteInventoryLines =
    "DELETE FROM *database*.[purchases_sales_inventory] WHERE [Purchases_Sales_Id]='*psid*'";
constexpr std::string_view kSelectInventoryLines =
    "SELECT * FROM *database*.[purchases_sales_inventory] WHERE [Purchases_Sales_Id]='*currentid*' ORDER BY [Line]";
// A SUM without GROUP BY gives one row even when nothing matches, with a null Stock;
// CheckKardexStock relies on that and reads it as 0.
constexpr std::string_view kSelectStock =
    "SELECT SUM(Stock_OnHand) as Stock FROM *database*.[inventory_kardex] where [Item_Id]='*itemid*' and "
    "[WareHouse_id]='*warehouseid*' ORDER BY [DateTime];";

// Lines of items with this control value skip the account and warehouse check and the stock check.
// FillLines does not look at it, so they still get an inventory line.
constexpr std::string_view kNotInventory = "NOTINV";

// The same four codes that InventoryActionOf knows. For other types FillLines leaves warehouse,
// batch and serial unset.
bool Tracked(std::string_view type) { return type == "PO" || type == "PR" || type == "SO" || type == "SS"; }

// A text the platform could not read from a null field: the fill stops there.
std::string RequiredText(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  // Only null stops the fill; an empty text passes. FillLines catches the exception and returns
  // its message after "Error: ".
  if (value.IsNull())
    throw std::runtime_error("purchases_sales_master " + row.AsString("Id") + ": " + std::string(field) +
                             " is null");
  return value.AsText();
}

// False for the row of a document read with its lines that has none.
bool HasLine(const TDataset& lines) { return !lines.FieldByName("Line_Row_Id").IsNull(); }

int LineNumber(const TDataset& lines) { return static_cast<int>(NoNullNumber(lines.FieldByName("Line")).AsInteger()); }

// The rate of a line as the four-decimal currency type; 0 counts as 1.
double LineRate(const TDataset& lines) {
  // The test for zero is made on the four-decimal value: a null rate, 0 and 0.00004 all count as
  // 1, while 0.5 stays 0.5.
  TCurrency rate = NoNullNumber(lines.FieldByName("BaseItem_Currency_Exchange")).AsCurrency();
  return rate.Raw() == 0 ? 1.0 : rate.ToDouble();
}

double Number(const Value& value) { return NoNullNumber(value).AsFloat(); }

// Value per unit to two decimals; a line without a quantity has no unit cost.
double UnitCost(double value, double quantity) { return quantity == 0 ? 0 : RoundHalfEven(value / quantity, 2); }

// The two passes of the validation over the lines with their items.
std::string CheckLines(std::string_view type, TDataset& lines) {
  std::string missing;
  for (lines.First(); !lines.Eof(); lines.Next())
    if (HasLine(lines) && lines.FieldByName("ItemFound").IsNull()) missing += std::to_string(LineNumber(lines)) + ", ";
  if (!missing.empty()) return "Error: Productos no dados de alta de la(s) línea(s): " + missing;

  std::string unset;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    if (!HasLine(lines) || lines.AsString("Inventory_Control") == kNotInventory) continue;
    bool lacking = false;
    // An order needs the PO account and warehouse of the item, a reception the PR ones. For other
    // types nothing can be lacking, so this pass finds nothing.
    if (type == "PO")
      lacking = lines.AsString("GL_Account_Inventory_PO").empty() || lines.AsString("PO_Warehouse").empty();
    else if (type == "PR")
      lacking = lines.AsString("GL_Account_Inventory_PR").empty() || lines.AsString("PR_WareHouse").empty();
    if (lacking) unset += std::to_string(LineNumber(lines)) + ", ";
  }
  if (!unset.empty())
    return "Error: Faltan parámetros de almacén y cuenta contable de los productos de la(s) línea(s): " + unset;
  return "OK";
}

// Reads the document (unless `document_read`) and its lines with their items
// (unless `lines` is the document read with them) and validates them: "OK",
// or the answer of the validation. The document's first row is current after.
std::string ReadAndValidate(TZRKUserSession& db, const std::string& id, const std::string& tag, TDataset& document,
                            TDataset& lines, bool document_read = false) {
  if (!document_read) statements::Open(db, document, SelectDocument(), tag, id);
  if (document.IsEmpty()) return "Error: purchases_sales_master no encontrado con id=" + id;
  // The same object passed twice means that the lines came joined to the document; opening it
  // again would replace the header columns that the callers still read.
  if (&lines != &document) {
    std::string opened = db.OpenDataset(lines, SelectLinesWithItems(), "", id, tag);
    if (!IsOkResult(opened)) return "Error: " + opened;
  }
  std::string checked = CheckLines(Trim(document.AsString("Type_Code")), lines);
  // CheckLines leaves the cursor after the last row, and callers read header fields from the
  // current row. In a joined read every row repeats the header, so the first one will do.
  document.First();
  return checked;
}

// The rows of a document's inventory lines, as the fill makes them.
TTableRows InventoryLineRows() {
  // FillLines fills these columns by index, from 0 for Id to 12 for Company, so a change of order
  // here must be made there too. Type_Code receives the action, such as "Ordered", not the type
  // code of the document.
  return TTableRows("purchases_sales_inventory",
                    {"Id", "Purchases_Sales_Id", "Line", "Type_Code", "Item_Id", "Warehouse_Id", "Stock_Batch",
                     "Item_Serial", "Quantity", "Value", "Value_Original", "Purchases_Inventory_id", "Company"});
}

// The removal of the document's inventory lines, when its read found any.
std::optional<TDialectStatement> InventoryLinesRemoval(const std::string& id, const TDataset& document) {
  // Decided by what the document's read found, which spares a DELETE for a document filled for the
  // first time. The document must therefore have been read, with its first row current.
  if (document.FieldByName("Inventory_Line_Id").IsNull()) return std::nullopt;
  return TDialectStatement{std::string(kDeleteInventoryLines), {Param("psid", id)}};
}

// Sends the removal at once, inside the unit of the caller; PostDocumentInventory queues the same
// statement instead.
void RemoveInventoryLines(TZRKUserSession& db, const std::string& id, const TDataset& document) {
  if (auto removal = InventoryLinesRemoval(id, document)) statements::Exec(db, removal->sql, removal->params);
}

// The counter, the header and the lines of the document's transaction, all
// or nothing; `inventory_lines`, when given, are written with them. With
// `at_commit` the rows' statements are added there for the caller's unit to
// send, instead of sent now; the counter is taken now all the same, unless
// `number_at_commit` steps it there too, right before the header.
std::string WriteTransaction(TZRKUserSession& db, const TDataset& document, const std::vector<TDocumentInventoryLine>& lines,
                             const TTableRows* inventory_lines = nullptr,
                             std::vector<TDialectStatement>* at_commit = nullptr, bool number_at_commit = false) {
  const std::string company = document.AsString("Company");
  const std::string type = document.AsString("Type_Code");
  const std::string_view action = InventoryActionOf(type);
  const bool use_document_date =
      db.ParametersEntityRead("processInventoryTransaction", "UsePurchasesSales_DateTime", "false") == "true";
  const Value& document_date = document.FieldByName("DateTime");
  // The current time unless the parameter asks for the document's date; in that case a null date
  // becomes 0.
  const TDateTime date = use_document_date ? (document_date.IsNull() ? 0 : document_date.AsDateTime()) : Now();

  const std::string id = db.NewId10();
  // Filled by index as well. Of the three quantity columns 8, 9 and 10 only one is set: 5 units of
  // an order go to Ordered, of a sales order to Committed, and of receptions, shipments and other
  // types to Quantity.
  TTableRows detail("inventory_transactions_detail",
                    {"Id", "Inventory_Transaction_Id", "Line", "Action", "Warehouse_Id", "Item_Id", "Stock_Batch",
                     "Item_Serial", "Committed", "Ordered", "Quantity", "Unit_Cost", "Value", "Company"});
  // Lines are numbered from 1 in the order of the list, whatever their numbers in the document.
  int number_of_line = 0;
  for (const TDocumentInventoryLine& line : lines) {
    std::vector<Value>& row = detail.Append();
    row[0] = Value(db.NewId10());
    row[1] = Value(id);
    row[2] = Value(++number_of_line);
    row[3] = Value(line.action);
    row[4] = Value(line.warehouse);
    row[5] = Value(line.item);
    row[6] = Value(line.batch);
    row[7] = Value(line.serial);
    // One quantity column per line, chosen by the transaction's type.
    row[action == "Committed" ? 8 : action == "Ordered" ? 9 : 10] = Value(line.quantity);
    // The cost is rounded but the value next to it is not derived from it: 10 over 3 units stores
    // 3.33 and still 10, not 9.99.
    row[11] = Value(UnitCost(line.value, line.quantity));
    row[12] = Value(line.value);
    row[13] = Value(company);
  }

  // Joined to the posting's unit, which a failure here undoes whole.
  TTransactionGuard unit(db, TTransactionGuard::TNesting::Join);
  // Stepping the counter at commit needs a list to put its statements in; without one the number
  // is taken now.
  number_at_commit = number_at_commit && at_commit;
  // Stays 0 when the counter is stepped at commit; header.Compute then replaces it in the insert.
  int64_t number = 0;
  try {
    if (!number_at_commit) number = TakeNextNumber(db, "next_numbers", "Inventory_Transactions", company);
  } catch (const std::runtime_error& error) {
    // The prefix tells a failure of the counter from one of the inserts below, which is thrown
    // with its own text.
    throw std::runtime_error(std::string("(DBs)") + error.what());
  }
  TTableRows header("inventory_transactions",
                    {"Id", "Number", "DateTime", "Source_Document", "Description", "Status", "Company", "Type_Code"});
  header.Append() = {Value(id),
                     Value(number),
                     Value::DateTime(date),
                     document.FieldByName("Id"),
                     Value(type + " " + FormatGeneral(Number(document.FieldByName("Number")))),
                     Value(10),
                     Value(company),
                     action.empty() ? Value() : Value(action)};
  // In one round trip: a failure undoes the unit.
  std::string written;
  // The order in the list is the order of execution: inventory lines, counter steps, header,
  // transaction lines. The header takes its Number from the counter steps, so nothing that steps a
  // counter may come between them.
  if (number_at_commit) {
    written = TTableRows::InsertStatements(db.EntityDatabase(), {inventory_lines}, *at_commit);
    for (TDialectStatement& step : NextNumberStepsAtCommit("next_numbers", "Inventory_Transactions", company))
      at_commit->push_back(std::move(step));
    header.Compute(TakenAtCommit("Number"));
    if (IsOkResult(written)) written = TTableRows::InsertStatements(db.EntityDatabase(), {&header, &detail}, *at_commit);
  } else {
    // The inventory lines are null when they are already stored, as for
    // CreatePSI_To_InventoryTransactions.
    written = at_commit ? TTableRows::InsertStatements(db.EntityDatabase(), {inventory_lines, &header, &detail}, *at_commit)
                        : TTableRows::InsertTogether(db, db.EntityDatabase(), {inventory_lines, &header, &detail});
  }
  // Thrown rather than returned, so that the guard is left without its Commit. With a list, the
  // exception also keeps PostDocumentInventory from handing over the statements collected so far.
  if (!IsOkResult(written)) throw std::runtime_error(written);
  unit.Commit();
  return "OK";
}

}  // namespace

// Builds the read of one document, alone or with its lines. With lines, a document of three lines
// gives three rows that repeat the header, and one without lines still gives one row, with a null
// Line_Row_Id that HasLine detects. The extra columns are inserted as they are, so they should
// name document fields through the alias m and carry no comma at the end.
std::string TProcessInventoryPS::DocumentRead(std::string_view more_columns, bool with_lines) {
  std::string sql(kSelectDocumentHead);
  if (!more_columns.empty()) sql.append(more_columns).append(", ");
  sql.append(kTransactionColumn);
  if (!with_lines) return sql.append(kFromDocument).append(kWhereDocument);
  return sql.append(", ")
      .append(kLineColumns)
      .append(kFromDocument)
      .append(" LEFT JOIN ")
      .append(kLinesWithItems)
      .append(" ON d.[Purchases_Sales_Id] = m.[Id]")
      .append(kWhereDocument)
      .append(" ORDER BY d.[Line]");
}

// The comparison is exact, so blanks around a code make it unknown. An unknown code gives an empty
// view, for which the callers leave the action column unset or null. The views point to literals
// and stay valid after the call.
std::string_view InventoryActionOf(std::string_view type_code) {
  if (type_code == "PO") return "Ordered";
  if (type_code == "PR") return "In";
  if (type_code == "SO") return "Committed";
  if (type_code == "SS") return "Out";
  return {};
}

// Validate_Purchases_Sales_Detail calls this inside its try and answers with an error text; the
// other methods call it outside one, so there a missing session reaches the caller as an
// exception.
TZRKUserSession& TProcessInventoryPS::session() const {
  if (!FZRKUserSession) throw std::logic_error("TProcessInventoryPS has no user session");
  return *FZRKUserSession;
}

// Only reads. Opens document and lines as two datasets and turns any standard exception into an
// "Error: " text.
std::string TProcessInventoryPS::Validate_Purchases_Sales_Detail(const std::string& Purchases_sales_Id) {
  try {
    TQuery document("datasetPS"), lines("datasetPSD");
    return ReadAndValidate(session(), Purchases_sales_Id, Tag("Validate_Purchases_Sales_Detail"), document, lines);
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
}

// Rebuilds the inventory lines of a document without touching its transaction. All rows are made
// in memory first, so a validation error returns before anything is written.
std::string TProcessInventoryPS::Fill_Purchases_Sales_Inventory(const std::string& Purchases_sales_Id) {
  TZRKUserSession& db = session();
  TQuery document("datasetPS");
  try {
    TTableRows inventory = InventoryLineRows();
    std::string filled = FillLines(Purchases_sales_Id, document, false, false, nullptr, inventory);
    if (filled != "OK") return filled;
    TTransactionGuard unit(db);
    // Removal and insert share the unit: without the removal a second fill would double the lines,
    // and if the insert fails the old lines remain.
    RemoveInventoryLines(db, Purchases_sales_Id, document);
    const std::string inserted = inventory.Insert(db, db.EntityDatabase());
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
}

// Fills the inventory lines and writes the transaction from them in one go. A caller that passes
// its own read must have opened it with the columns of DocumentRead, and with_lines counts only
// then. Failures come in two ways: problems found by the fill are returned as text before any
// write, later ones are thrown.
std::string TProcessInventoryPS::PostDocumentInventory(const std::string& PS_Id, TDataset* read, bool with_lines,
                                                       bool number_at_commit) {
  TZRKUserSession& db = session();
  TQuery own("datasetPS");
  TDataset& document = read ? *read : own;
  std::vector<TDocumentInventoryLine> lines;
  TTableRows inventory = InventoryLineRows();
  std::string filled = FillLines(PS_Id, document, read != nullptr, read != nullptr && with_lines, &lines, inventory);
  if (filled != "OK") return filled;
  // The lines and the transaction made of them in one unit, the caller's
  // when it has one: a write that fails undoes all of it. Nothing after the
  // step reads its rows back, so they go with the unit's COMMIT.
  TTransactionGuard unit(db, TTransactionGuard::TNesting::Join);
  std::vector<TDialectStatement> writes;
  // The removal must come first in the list: it deletes by document, so after the inserts it would
  // take the new rows as well.
  if (auto removal = InventoryLinesRemoval(PS_Id, document)) writes.push_back(std::move(*removal));
  std::string answer = "OK";
  // A document that already has a transaction gets its inventory lines renewed but no second
  // transaction. One without lines to post gets none either, and its answer says so, yet the
  // removal of its former lines is still committed.
  if (!document.AsString("Transaction_Id").empty() || lines.empty()) {
    const std::string inserted = inventory.InsertStatements(db.EntityDatabase(), writes);
    if (!IsOkResult(inserted)) throw std::runtime_error(inserted);
    if (document.AsString("Transaction_Id").empty()) answer = " No record found datasetPS_Inventory " + PS_Id;
  } else {
    answer = WriteTransaction(db, document, lines, &inventory, &writes, number_at_commit);
  }
  // The list has to be handed over before Commit, which is what sends it.
  WriteAtCommit(db, std::move(writes));
  unit.Commit();
  return answer;
}

// Reads and validates the document and turns its lines into inventory rows, and into `written`
// when given. It writes nothing to the database. On any answer other than "OK" both outputs may be
// partly filled and must not be used.
std::string TProcessInventoryPS::FillLines(const std::string& Purchases_sales_Id, TDataset& document,
                                           bool document_read, bool lines_read,
                                           std::vector<TDocumentInventoryLine>* written, TTableRows& inventory) {
  TZRKUserSession& db = session();
  try {
    TQuery own_lines("datasetPSD");
    TDataset& lines = lines_read ? document : own_lines;
    std::string valid = ReadAndValidate(db, Purchases_sales_Id, Tag("Validate_Purchases_Sales_Detail"), document, lines,
                                        document_read);
    if (!valid.starts_with("OK")) return valid;
    const std::string type(Trim(RequiredText(document, "Type_Code")));
    const std::string warehouse = RequiredText(document, "Warehouse_Id");
    const std::string company = RequiredText(document, "Company");
    const std::string_view action = InventoryActionOf(type);
    const bool tracked = Tracked(type);

    // Advances only for lines that get a row, so the numbers have no gaps: if the second of three
    // lines is skipped, the others become 1 and 2.
    int counter = 0;
    for (lines.First(); !lines.Eof(); lines.Next()) {
      if (!HasLine(lines)) continue;
      // Items tracked by batch and serial together are split elsewhere.
      const int64_t kardex_type = NoNullNumber(lines.FieldByName("Inventory_Kardex_Type")).AsInteger();
      // A null type, also that of a line without its own setting, reads as 0 and is kept.
      if (kardex_type < 0 || kardex_type > 2) continue;
      // The subtotal converted by the rate of the line: 100 at 17.5 gives 1750.
      const double value = Number(lines.FieldByName("Document_Subtotal")) * LineRate(lines);
      const std::string source = lines.AsString("Purchases_Detail_Source_Id");
      std::vector<Value>& row = inventory.Append();
      row[0] = Value(db.NewId10());
      row[1] = Value(Purchases_sales_Id);
      row[2] = Value(++counter);
      if (!action.empty()) row[3] = Value(action);
      row[4] = lines.FieldByName("Item_Id");
      if (tracked) {
        row[5] = Value(warehouse);
        row[6] = lines.FieldByName("Stock_Batch");
        row[7] = Value(lines.AsString("Identification"));
      }
      row[8] = lines.FieldByName("Quantity");
      row[9] = Value(RoundHalfEven(value, 6));
      row[10] = row[9];
      // Receptions and sales orders store the source even when it is an empty text; other types
      // leave the column unset in that case.
      if (!source.empty() || type == "PR" || type == "SO") row[11] = Value(source);
      row[12] = Value(company);
      // Copied from the finished row, so the transaction carries the same value, rounded to six
      // decimals, as the inventory line.
      if (written)
        written->push_back({std::string(action), tracked ? warehouse : "", NoNullString(row[4]),
                            NoNullString(row[6]), NoNullString(row[7]), Number(row[8]), Number(row[9])});
    }
    // With a joined read the loop has moved the document's own cursor to the end, and the callers
    // go on to read Transaction_Id, Company and other header fields from it.
    document.First();
  } catch (const std::exception& error) {
    return std::string("Error: ") + error.what();
  }
  return "OK";
}

// Compares each line with the stock of its item in the document's warehouse and stops at the first
// short one. Only reads; a document that does not exist answers "OK", and database errors are not
// caught here.
std::string TProcessInventoryPS::Validatestock(const std::string& Purchases_sales_Id) {
  TZRKUserSession& db = session();
  TQuery document("datasetPS");
  statements::Open(db, document, SelectDocument(), Tag("Validate_Purchases_Sales_Detail"), Purchases_sales_Id);
  if (document.IsEmpty()) return "OK";
  const std::string warehouse = document.AsString("Warehouse_Id");
  TQuery lines("datasetPSD");
  statements::Open(db, lines, SelectLinesWithItems(), Tag("Split_SS"), Purchases_sales_Id);
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string control = lines.AsString("Inventory_Control");
    // The control is also empty for a line whose item does not exist, so such a line is passed
    // over here; reporting it is left to CheckLines.
    if (control.empty() || control == kNotInventory) continue;
    const TCurrency stock = CheckKardexStock(lines.AsString("Item_Id"), warehouse);
    // A quantity equal to the stock passes: 5 asked with 5 on hand is enough.
    if (stock.ToDouble() < Number(lines.FieldByName("Quantity"))) {
      if (lines.FieldByName("Line").IsNull()) throw std::runtime_error("a short line of the document has no Line");
      return "Error: Cantidad insuficiente para la línea : " + std::to_string(LineNumber(lines));
    }
  }
  return "OK";
}

// Sums the stock on hand over all kardex rows of the item in one warehouse, as a four-decimal
// amount; an item without rows there has 0.
TCurrency TProcessInventoryPS::CheckKardexStock(const std::string& Item_id, const std::string& WareHouse_Id) {
  TQuery stock("datasetStock");
  statements::Open(session(), stock, kSelectStock, Tag("CheckKardexStock"), "",
                   {Param("itemid", Item_id), Param("warehouseid", WareHouse_Id)});
  return NoNullNumber(stock.FieldByName("Stock")).AsCurrency();
}

// Makes the transaction from the inventory lines already stored, so Fill_Purchases_Sales_Inventory
// has to have run and committed or be visible in the same session. Missing data is answered with a
// text that does not start with "Error", so callers should compare with "OK".
std::string TProcessInventoryPS::CreatePSI_To_InventoryTransactions(const std::string& PS_Id, TDataset* read) {
  TZRKUserSession& db = session();
  const std::string tag = Tag("CreatePSI_To_InventoryTransactions");
  TQuery own("datasetPS");
  TDataset& document = read ? *read : own;
  if (!read) statements::Open(db, document, SelectDocument(), tag, PS_Id);
  if (document.IsEmpty()) return " No record found purchases_sales_master " + PS_Id;

  // Posting a document again must not move its stock twice.
  if (!document.AsString("Transaction_Id").empty()) return "OK";

  TQuery lines("datasetPS_Inventory");
  if (!IsOkResult(db.OpenDataset(lines, kSelectInventoryLines, "", PS_Id, tag)))
    return "Can not Open datasetPS_Inventory " + PS_Id;
  if (lines.IsEmpty()) return " No record found datasetPS_Inventory " + PS_Id;
  std::vector<TDocumentInventoryLine> rows;
  // The stored Type_Code is the action that the fill put there, hence it goes first, into the
  // action of the line.
  for (lines.First(); !lines.Eof(); lines.Next())
    rows.push_back({lines.AsString("Type_Code"), lines.AsString("Warehouse_Id"), lines.AsString("Item_Id"),
                    lines.AsString("Stock_Batch"), lines.AsString("Item_Serial"),
                    Number(lines.FieldByName("Quantity")), Number(lines.FieldByName("Value"))});
  // Without a list the header and lines are sent now, and a failure is thrown to the caller.
  return WriteTransaction(db, document, rows);
}

// Copies the inventory lines of one document to another under new ids, each pointing back to its
// source row through Purchases_Inventory_id. All copies are written in one unit; a source without
// lines copies nothing and answers "OK".
std::string TProcessInventoryPS::ClonePO_InventoryTransactions(const std::string& SourcePO_Id,
                                                               const std::string& TargetPO_Id) {
  TZRKUserSession& db = session();
  const std::string tag = Tag("ClonePO_InventoryTransactions");
  TQuery source("datasetSource");
  statements::Open(db, source, kSelectInventoryLines, tag, SourcePO_Id);
  TTransactionGuard unit(db);
  for (source.First(); !source.Eof(); source.Next()) {
    TFieldValues row = {{"Id", Value(db.NewId10())},
                        {"Purchases_Sales_Id", Value(TargetPO_Id)},
                        {"Purchases_Inventory_id", source.FieldByName("Id")}};
    // Columns are copied by name from whatever the read returns, so a column added to the table is
    // carried over without a change here.
    for (size_t i = 0; i < source.FieldCount(); ++i) {
      const std::string& name = source.Field(i).name;
      // These three were set above; copying them too would name a column twice and bring back the
      // values of the source.
      if (name == "Id" || name == "Purchases_Sales_Id" || name == "Purchases_Inventory_id") continue;
      if (!source.FieldByIndex(i).IsNull()) row.emplace_back(name, source.FieldByIndex(i));
    }
    statements::Insert(db, "purchases_sales_inventory", row);
  }
  unit.Commit();
  return "OK";
}

}  // namespace brulon
