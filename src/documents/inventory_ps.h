#pragma once
// The inventory side of a posted purchase or sales document: its inventory
// lines (purchases_sales_inventory) rebuilt from its detail lines, the stock
// check of its lines, and the one inventory transaction (Status 10) that the
// kardex posting applies later. Each write is one unit of work: a fill
// replaces the lines all or nothing, and a transaction is written with its
// number, header and lines together, once per document; the inventory step
// of a posting writes both as one.

#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"

namespace brulon {

class TDataset;
class TTableRows;
class TZRKUserSession;
struct TDocumentInventoryLine;  // one inventory line as a transaction takes it

class TProcessInventoryPS {
 public:
  TZRKUserSession* ZRKUserSession() const { return FZRKUserSession; }
  void SetZRKUserSession(TZRKUserSession* session) { FZRKUserSession = session; }
  // The component's name, in front of every query's reference tag.
  std::string Name;

  // Validates the document and rebuilds its inventory lines: "OK", the
  // validation's answer, or "Error: " + the reason (nothing changed then).
  std::string Fill_Purchases_Sales_Inventory(const std::string& Purchases_sales_Id);
  // "OK", or the lines whose item is missing, or (PO, PR) whose item lacks
  // its inventory account or warehouse.
  std::string Validate_Purchases_Sales_Detail(const std::string& Purchases_sales_Id);
  // "OK" or "Error: Cantidad insuficiente para la línea : " + the first short
  // line; a database failure raises.
  std::string Validatestock(const std::string& Purchases_sales_Id);
  // The stock on hand of an item in a warehouse, over every kardex row.
  TCurrency CheckKardexStock(const std::string& Item_id, const std::string& WareHouse_Id);

  // Writes the document's inventory transaction and answers "OK" (also when
  // the document has one already: nothing is written then); the texts " No
  // record found purchases_sales_master ", "Can not Open datasetPS_Inventory "
  // and " No record found datasetPS_Inventory " + the id when there is
  // nothing to write. Raises when the document or the counter cannot be read,
  // or a write fails; inside the caller's unit the writes are the caller's
  // (no savepoint), and a failure leaves that unit to be undone whole.
  // `read`: the document as DocumentRead reads it, read by the caller
  // already, so that it is not read again.
  std::string CreatePSI_To_InventoryTransactions(const std::string& PS_Id, TDataset* read = nullptr);
  // The inventory step of a posted document: the fill, and when it answers
  // "OK" the transaction from the lines it made (as the two calls above,
  // without reading the lines back), written together as one unit: the
  // counter now, the lines and the transaction's rows with the unit's
  // COMMIT (see WriteAtCommit), for nothing after the step reads them back. The answer of the
  // step that decided. `read` as above; `with_lines`: read with its lines,
  // so that they are not read again. What the document's data refuses is
  // answered before anything is written; a write that fails raises, and
  // inside the caller's unit (whose writes these are, without a savepoint)
  // leaves it to be undone whole. With `number_at_commit` the transaction's
  // number is stepped by that COMMIT too (NextNumberStepsAtCommit), for a
  // caller that runs again without it when the COMMIT fails.
  std::string PostDocumentInventory(const std::string& PS_Id, TDataset* read = nullptr, bool with_lines = false,
                                    bool number_at_commit = false);
  // The read of a document (alias m) that the inventory steps take, with
  // the caller's `more_columns` of it besides; `with_lines`: one row per
  // line of the document with what the fill takes of it (one row without a
  // line when it has none), in the lines' order.
  static std::string DocumentRead(std::string_view more_columns = {}, bool with_lines = false);
  // Copies the inventory lines of one document to another; "OK".
  std::string ClonePO_InventoryTransactions(const std::string& SourcePO_Id, const std::string& TargetPO_Id);

  // Splits every line whose Identification lists several serial numbers
  // into one line of quantity 1 per serial, new lines numbered on from the
  // count of lines: "OK", or "Error: ..." (the quantity of a line differs
  // from its number of serials, stopping there).
  std::string Split_Identification(const std::string& Purchases_sales_Id);
  // Gives the lines of a shipment the kardex positions of their item in the
  // item's receiving warehouse, oldest first, a copy of the line per further
  // position: "OK", the stock check's answer, or the message of the last
  // line that ran short (that line takes back its quantity, its copies are
  // removed).
  std::string Split_SS(const std::string& Purchases_sales_Id);
  // The number of serials of a list read with its leading comma.
  static int CountIdentificationValue(const std::string& Identification);
  // The serial at a position of a list with its leading comma: 0 gives the
  // empty text, a position after the last gives the last (trimmed).
  static std::string Identification_number(const std::string& Identification, int Position);
  // Appends a copy of a document line and answers the copy's Id.
  std::string Clone_purchases_sales_detail(const std::string& Source_Detail_Id);

 private:
  // Reads and validates the document and makes its inventory lines into
  // `inventory`, writing nothing: "OK" or what the data refuses.
  std::string FillLines(const std::string& Purchases_sales_Id, TDataset& document, bool document_read,
                        bool lines_read, std::vector<TDocumentInventoryLine>* written, TTableRows& inventory);
  std::string Tag(std::string_view operation) const { return Name + " " + std::string(operation); }
  TZRKUserSession& session() const;

  TZRKUserSession* FZRKUserSession = nullptr;
};

// The inventory action of a document type: "Ordered" (PO), "In" (PR),
// "Committed" (SO), "Out" (SS); empty for any other type.
std::string_view InventoryActionOf(std::string_view type_code);

}  // namespace brulon
